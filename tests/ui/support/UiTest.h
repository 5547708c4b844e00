#pragma once

#include "ui/ProcessSeam.h"

#include <QString>
#include <QStringList>

#include <vector>

// The process seam of window tests: records each call and starts nothing.
class RecordingProcessSeam : public ProcessSeam {
public:
    struct Call {
        QString program; // "xdg-open" for OpenAddress
        QStringList arguments;
    };

    bool StartDetached(const QString& program, const QStringList& arguments) override
    {
        calls.push_back({program, arguments});
        return succeed;
    }
    bool OpenAddress(const QString& address) override
    {
        calls.push_back({QStringLiteral("xdg-open"), {address}});
        return succeed;
    }

    std::vector<Call> calls;
    bool succeed = true;
};

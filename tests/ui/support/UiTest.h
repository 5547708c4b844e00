#pragma once

#include "filesystem/Password.h"
#include "ui/ProcessSeam.h"

#include "WaitFor.h"

#include <QString>
#include <QStringList>

#include <vector>

// The process seam of window tests: records each call and starts nothing.
class RecordingProcessSeam : public ProcessSeam {
public:
    struct Call {
        QString program; // "xdg-open" for OpenAddress
        QStringList arguments;
        QString account; // the user StartAs ran under; empty for the program's own
    };

    bool StartDetached(const QString& program, const QStringList& arguments) override
    {
        calls.push_back({program, arguments, QString()});
        return succeed;
    }
    bool OpenAddress(const QString& address) override
    {
        calls.push_back({QStringLiteral("xdg-open"), {address}, QString()});
        return succeed;
    }

    bool StartAs(const QString& program, const QStringList& arguments, TPassword& account) override
    {
        calls.push_back({program, arguments, account.GetUser()});
        return succeed;
    }

    std::vector<Call> calls;
    bool succeed = true;
};

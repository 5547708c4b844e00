#pragma once

// The report window's rows as the window tests read them.

#include "ui/Report.h"

#include <QString>
#include <QTreeWidget>

#include <gtest/gtest.h>

// The text of the report's first row: a failure of the test, not a crash,
// when the report shows no row.
inline QString FirstRow(const TfrmReport& report)
{
    const QTreeWidgetItem* first = report.tvError->topLevelItem(0);
    if (!first) {
        ADD_FAILURE() << "the report shows no row";
        return {};
    }
    return first->text(0);
}

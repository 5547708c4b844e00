// The results window's file list of an item's copies and a source's statistics.

#include "ui/SourceResultsList.h"

#include "foundation/Miscutils.h"
#include "foundation/Printxbytes.h"
#include "model/Review.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Format.h"
#include "ui/IconList.h"
#include "ui/TreeListView.h"

#include <QHeaderView>
#include <QLocale>
#include <QTreeWidget>

namespace {

// The list rows' columns.
enum ListColumn { colStatus, colProdVersion, colFileVersion, colBuild, colUpdated, colBytes, colAttrs, colFrom };

QString VersionText(uint64_t v)
{
    return Format(u"%u.%u.%u.%u", uint32_t(v >> 48), uint32_t((v >> 32) & 0xFFFF), uint32_t((v >> 16) & 0xFFFF),
                  uint32_t(v & 0xFFFF));
}

// Converts to local time and prints the date in the locale's short format, then the time always as
// 24-hour with seconds.
QString DateText(FILETIME time)
{
    const QDateTime local = FileTimeToLocalDateTime(time);
    // A time that does not convert to a valid local date and time shows as "N/A" instead of a
    // wrong date.
    if (!local.isValid())
        return QStringLiteral("N/A");
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), QStringLiteral("HH:mm:ss"));
}

QString AttrText(uint32_t attributes)
{
    QString text;
    // Always four characters in the fixed order R, S, H, A, with '-' for each cleared bit; for
    // example read-only plus archive gives "R--A".
    for (const auto& [bit, letter] : {std::pair{FILE_ATTRIBUTE_READONLY, 'R'}, std::pair{FILE_ATTRIBUTE_SYSTEM, 'S'},
                                      std::pair{FILE_ATTRIBUTE_HIDDEN, 'H'}, std::pair{FILE_ATTRIBUTE_ARCHIVE, 'A'}})
        text += (attributes & bit) ? QLatin1Char(letter) : QLatin1Char('-');
    return text;
}

void FormatStatsRow(QTreeWidgetItem* row, const SourceCounter& counter, uint32_t files, uint64_t bytes)
{
    // Column 1 holds the counter's bytes and column 2 its files, each with its share of the total
    // rounded to the nearest percent by adding half the total before dividing. For example 1 of 3
    // files gives (100 + 1) / 3 = 33. A zero count or a zero total leaves the cell empty, which
    // also keeps the division from running on zero.
    row->setText(1, counter.bytes == 0 || bytes == 0
                        ? QString()
                        : Format(u"%s (%%%u)", PrintXBytes(counter.bytes),
                                 uint32_t((counter.bytes * 100 + bytes / 2) / bytes)));
    row->setText(2, counter.files == 0 || files == 0
                        ? QString()
                        : Format(u"%u (%%%u)", counter.files,
                                 uint32_t((uint64_t(counter.files) * 100 + files / 2) / files)));
}

// Sizes the sections to their texts and captions, never below the given
// widths, so that no count or caption is ever cut.
void FitColumns(QHeaderView* header, std::initializer_list<std::pair<int, int>> minimums)
{
    // Each section is first sized to its contents and only then raised to its minimum, so the
    // wider of the two wins.
    for (const auto& [section, minimum] : minimums) {
        AutoSizeListColumn(header, section, false);
        if (header->sectionSize(section) < minimum)
            header->resizeSection(section, minimum);
    }
}

} // namespace

// Builds one row per copy of the link's item, in the item's link order, with the copy's pointer in
// the row's Data for later lookups through CopyOfItem. The passed copy's row becomes current and
// selected. Version columns are filled only for copies with version info, and date, size and
// attributes only for copies that are not missing.
void FillCopyRows(TTreeListViewTree& list, StructLink* link)
{
    // The old rows go first, so a refill never adds to the previous item's rows.
    list.ClearNodes();
    Structure* item = link->Item();
    TTreeNode* chosen = nullptr;
    for (StructLink* c = item->FirstLink(); c; c = c->Next()) {
        auto* row = AddTreeNode(&list, nullptr, QString());
        row->Data = c;
        if (c == link)
            chosen = row;
        if (c->HasVersionInfo()) {
            row->setText(colProdVersion, VersionText(c->ProductVersion()));
            row->setText(colFileVersion, VersionText(c->FileVersion()));
            switch (c->GetBuildKind()) {
            case BuildKind::Debug: row->setText(colBuild, QStringLiteral("debug")); break;
            case BuildKind::Prerelease: row->setText(colBuild, QStringLiteral("prereleased")); break;
            case BuildKind::Patched: row->setText(colBuild, QStringLiteral("patched")); break;
            default: break;
            }
        }
        if (!c->IsMissing()) {
            row->setText(colUpdated, DateText(c->Time()));
            if (!item->IsFolder())
                row->setText(colBytes, Format(u"%llu", static_cast<unsigned long long>(c->Size())));
            row->setText(colAttrs, AttrText(c->Attributes()));
        }
        row->setText(colFrom, c->GetSource()->DisplayText(40));
    }
    if (chosen)
        list.setCurrentItem(chosen, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Never narrower than the header: a cut caption reads as another one.
    QHeaderView* header = list.header();
    for (int column : {colProdVersion, colFileVersion, colBuild, colUpdated, colBytes, colAttrs})
        AutoSizeListColumn(header, column, false);
    AutoSizeListColumn(header, colFrom, true);
}

void ShowCopyImages(TTreeListViewTree& list, Structure* item)
{
    // The sync check runs before any status below is read.
    item->CheckInSync();
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        TTreeNode* row = AsTreeNode(list.topLevelItem(i));
        StructLink* link = row ? CopyOfItem(item, row->Data) : nullptr;
        // A row whose stored copy no longer belongs to the item loses its Data and all three
        // images, so later lookups through it find no copy.
        if (!link) {
            if (row) {
                row->Data = nullptr;
                row->setData(0, ImageIndexRole, QVariant());
                row->setData(0, SelectedIndexRole, QVariant());
                row->setData(0, StateIndexRole, QVariant());
            }
            continue;
        }
        // A copy with no status of its own shows its update status instead.
        SetNodeImage(row, int(link->Status() == LinkStatus::None ? link->UpdateStatus() : link->Status()));
        row->SetIndex(StateIndexRole, HandlingImage(HandlingOf(*link)));
    }
    list.viewport()->update();
}

StructLink* CopyOfItem(Structure* item, const void* p)
{
    // The pointer is matched by identity against the item's current copies and is never
    // dereferenced itself, so a row holding a dropped copy yields null.
    if (!item || !p)
        return nullptr;
    for (StructLink* link = item->FirstLink(); link; link = link->Next())
        if (link == p)
            return link;
    return nullptr;
}

void ShowSourceCounters(QTreeWidget& stats, const Source& source)
{
    // The totals add all four counters, so each row's percentages are shares of the same sum; rows
    // 0 to 3 must exist in the order Updated, Outdated, Missing, Deleting.
    const uint32_t files = source.Deleting.files + source.Outdated.files + source.Missing.files + source.Updated.files;
    const uint64_t bytes = source.Deleting.bytes + source.Outdated.bytes + source.Missing.bytes + source.Updated.bytes;
    const SourceCounter* rows[4] = {&source.Updated, &source.Outdated, &source.Missing, &source.Deleting};
    for (int i = 0; i < 4; ++i)
        FormatStatsRow(stats.topLevelItem(i), *rows[i], files, bytes);
    SourceCounter diff;
    // The fifth row counts the files of deleting, missing and outdated copies, but its bytes only
    // those of outdated and missing ones.
    diff.files = source.Deleting.files + source.Missing.files + source.Outdated.files;
    diff.bytes = source.Outdated.bytes + source.Missing.bytes;
    FormatStatsRow(stats.topLevelItem(4), diff, files, bytes);
    // Column 1 holds the byte texts and is kept at least 100 wide; column 2 holds the file counts
    // and is kept at least 70 wide.
    FitColumns(stats.header(), {{1, 100}, {2, 70}});
}

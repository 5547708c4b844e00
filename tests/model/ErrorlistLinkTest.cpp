/*
 * Checks that ErrorList::AddLink turns a copy into an entry holding the copy's source and its item
 * path, and that a null copy gives an entry with no source and an empty path. It builds a
 * two-level tree by hand, Docs holding Report.txt, each with one copy from a single source. It
 * then pops both entries in the order they were added.
 */
#include "foundation/Errorlist.h"

#include "foundation/TBinIdx.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/DirSearch.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorListAddLink, SourceAndItemPathOfTheCopy)
{
    StructTree tree;
    Source* source = Source::Create(QStringLiteral("/nonexistent/tessavine/errors/"));
    ASSERT_NE(source, nullptr);
    StructLink* link = nullptr;
    {
        TBinIdxCursor cursor;
        Structure* item = nullptr;
        for (const QString& name : {QStringLiteral("Docs"), QStringLiteral("Report.txt")}) {
            const bool folder = name == "Docs";
            // Each pass adds the item under the previous one, so Report.txt ends below Docs and
            // its path reads Docs/Report.txt.
            item = tree.AddItem(cursor, item, folder, LowerText(name), name);
            ASSERT_NE(item, nullptr);
            TSearchRec entry;
            entry.Name = name;
            entry.Kind = folder ? TSearchRec::EntryKind::Folder : TSearchRec::EntryKind::File;
            entry.Attr = folder ? 0x10 : 0;
            link = item->AddLink(source, &entry, false);
        }
    }
    ASSERT_NE(link, nullptr);

    ErrorList list;
    list.AddLink(link, QStringLiteral("[Write] disk full"));
    list.AddLink(nullptr, QStringLiteral("no copy"));
    ERRORITEM out;
    ASSERT_TRUE(list.PopFront(out));
    EXPECT_EQ(out.source, source);
    EXPECT_EQ(out.path, "Docs/Report.txt");
    EXPECT_EQ(out.message, "[Write] disk full");
    ASSERT_TRUE(list.PopFront(out));
    EXPECT_EQ(out.source, nullptr);
    EXPECT_TRUE(out.path.isEmpty());
    EXPECT_EQ(out.message, "no copy");

    tree.Clear(); // copies point at their source: the tree goes first
    DeleteAllSources();
}

} // namespace

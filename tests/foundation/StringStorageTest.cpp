/*
 * Checks TStringStorage, a history of texts kept in the INI section "Bulk.<name>" under keys made
 * by ItemKey. The fixture seeds a section as a stored history and reads the history back through
 * GetItems. Destroying a history writes it back only when it changed. The write-back keeps at most
 * 32 items, ends the list with an empty item, and lower-cases added texts except in the user-name
 * history.
 */
#include "foundation/Stringstorage.h"
#include "platform/IniFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class StringStorageTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("tessavine.ini");
    // The INI file lives in the temporary folder, so each test starts without one.
    TIniFile ini{path, 0600};

    // Writes items[i] under ItemKey(i), the layout the history reads on construction.
    void Seed(const QStringList& items, const QString& name = "Select")
    {
        for (int i = 0; i < items.size(); ++i)
            ini.WriteString("Bulk." + name, TStringStorage::ItemKey(i), items[i]);
    }

    QStringList Items(const TStringStorage& history)
    {
        // Starts non-empty so that a GetItems that appended instead of replacing would show up.
        QStringList out{"stale"};
        const int n = history.GetItems(out);
        EXPECT_EQ(n, out.size());
        return out;
    }
};

TEST_F(StringStorageTest, AnEmptyHistoryEndsItsListWhenDestroyed)
{
    {
        TStringStorage history(ini, "Select");
        EXPECT_EQ(history.SectionName(), "Bulk.Select");
        EXPECT_TRUE(Items(history).isEmpty());
    }
    // An empty history still writes Item-00 with an empty value, the mark that ends the list.
    EXPECT_TRUE(ini.ValueExists("Bulk.Select", "Item-00"));
    EXPECT_EQ(ini.ReadString("Bulk.Select", "Item-00", "missing"), "");
    // Indexes are padded to two digits; longer ones keep all their digits.
    EXPECT_EQ(TStringStorage::ItemKey(7), "Item-07");
    EXPECT_EQ(TStringStorage::ItemKey(123), "Item-123");
}

TEST_F(StringStorageTest, AddMovesTheLowerCasedTextToTheFront)
{
    const struct {
        QStringList before;
        QString add;
        QStringList after;
    } cases[] = {
        {{"*.doc", "*.txt"}, "*.TXT", {"*.txt", "*.doc"}},
        {{"*.txt", "*.doc"}, "*.doc", {"*.doc", "*.txt"}},
        {{"*.txt", "*.doc"}, "*.txt", {"*.txt", "*.doc"}},
        {{"*.txt"}, "*.Pdf", {"*.pdf", "*.txt"}},
        // Read in capitals, shown lower-cased, but a different item.
        {{"*.TXT"}, "*.txt", {"*.txt", "*.txt"}},
    };
    for (const auto& c : cases) {
        // Each case reads only its own seed.
        ini.EraseSection("Bulk.Select");
        Seed(c.before);
        {
            TStringStorage history(ini, "Select");
            history.Add(c.add);
            EXPECT_EQ(Items(history), c.after) << c.add.toStdString();
        }
        // A second history built after the first was destroyed shows that the new order was
        // written back.
        TStringStorage reread(ini, "Select");
        EXPECT_EQ(Items(reread), c.after) << c.add.toStdString();
    }
    // Only the added text is lower-cased: the last case's seeded "*.TXT" is written back as read.
    EXPECT_EQ(ini.ReadString("Bulk.Select", "Item-01", ""), "*.TXT");
}

TEST_F(StringStorageTest, AnUnchangedHistoryIsNotWrittenBack)
{
    Seed({"a", "b"});
    {
        TStringStorage history(ini, "Select");
        // Adding "*" and then an empty text counts as no change, so the destructor writes nothing.
        history.Add("*");
        history.Add("");
        // Changed behind the history's back: a write-back would undo it.
        TIniFile(path).WriteString("Bulk.Select", "Item-00", "edited");
    }
    EXPECT_EQ(ini.ReadString("Bulk.Select", "Item-00", ""), "edited");
}

TEST_F(StringStorageTest, KeepsEveryItemReadButWritesBackThirtyTwo)
{
    QStringList forty;
    // Forty items, more than the 32 that are written back.
    for (int i = 0; i < 40; ++i)
        forty << QString("item%1").arg(i);
    Seed(forty);
    {
        TStringStorage history(ini, "Select");
        EXPECT_EQ(Items(history), forty);
        history.Add("new");
    }
    // "new" comes first and the old items move down by one, so Item-31 holds item30.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(ini.ReadString("Bulk.Select", TStringStorage::ItemKey(i), ""), i == 0 ? "new" : forty[i - 1]);
    // Item-32 is emptied to end the list; Item-33 is left over from the seed, and readers stop
    // before it.
    EXPECT_EQ(ini.ReadString("Bulk.Select", "Item-32", "missing"), "");
    EXPECT_EQ(ini.ReadString("Bulk.Select", "Item-33", ""), "item33"); // left unread
    TStringStorage reread(ini, "Select");
    EXPECT_EQ(Items(reread).size(), 32);
}

TEST_F(StringStorageTest, UserNamesKeepTheirCase)
{
    // Trace: [Alice], then Add alice gives [alice, Alice], Add BOB gives [BOB, alice, Alice], and
    // Add Alice moves the seeded Alice to the front.
    Seed({"Alice"}, "SourceUsername");
    {
        TStringStorage history(ini, "SourceUsername");
        history.Add("alice");
        history.Add("BOB");
        history.Add("Alice");
        EXPECT_EQ(Items(history), (QStringList{"Alice", "BOB", "alice"}));
    }
    TStringStorage reread(ini, "SourceUsername");
    EXPECT_EQ(Items(reread), (QStringList{"Alice", "BOB", "alice"}));
}

} // namespace

// Data protection for the current user, SHA-1 and the six-bit text codec.
#include "foundation/Log.h"
#include "foundation/Sixbit.h"
#include "foundation/Tfile_qzfd.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "LogText.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies the block's bytes into a QByteArray, so that EXPECT_EQ can compare them and print them on
// failure.
QByteArray Bytes(const TVoid& block)
{
    return QByteArray(static_cast<const char*>(block.Data()), block.Size());
}

// Replaces the block's contents with the given bytes. A failed ASSERT_TRUE returns only from this
// helper, so the caller goes on with whatever the block then holds.
void Fill(TVoid& block, const QByteArray& bytes)
{
    ASSERT_TRUE(block.Assign(bytes.constData(), int32_t(bytes.size())));
}

// Returns the text written so far to the log's file.
QString LogText(TLog& log)
{
    return LogFileText(log);
}

// Each known case checks three things: the exact encoding, a decode back to the same bytes, and a
// decode that skips blanks, carriage returns, line feeds and tabs placed between the characters.
TEST(SixBit, KnownValuesRoundTripAndSkipBlanks)
{
    struct Case {
        QByteArray bytes;
        QByteArray text;
    };
    // The empty case only checks encoding. An empty text does not decode successfully, as
    // InvalidTextsFail shows.
    const Case cases[] = {
        {"abc", "X9sO"},
        {QByteArray(1, '\xFF'), "_3"},
        {QByteArray(1, '\0'), "00"},
        {"", ""},
    };
    for (const Case& c : cases) {
        TVoid block;
        Fill(block, c.bytes);
        EXPECT_EQ(EncodeSixBit(block), c.text);
        if (c.text.isEmpty())
            continue;
        TVoid back;
        EXPECT_TRUE(DecodeSixBit(&back, c.text));
        EXPECT_EQ(Bytes(back), c.bytes);
        QByteArray spaced;
        for (const char ch : c.text)
            spaced += ch + QByteArray(" \r\n\t");
        EXPECT_TRUE(DecodeSixBit(&back, spaced));
        EXPECT_EQ(Bytes(back), c.bytes);
    }

    // Every length, every byte value.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    // The step is 1 + n/8, so each length from 0 to 8 is tried, and the lengths then thin out: 8,
    // 10, 12 and so on.
    for (int n = 0; n <= 256; n += 1 + n / 8) {
        TVoid block, back;
        Fill(block, all.left(n));
        const QByteArray text = EncodeSixBit(block);
        // Six bits per character, rounded up. Three bytes are 24 bits and give 4 characters. One
        // byte gives (8 + 5) / 6 = 2 characters, which matches "_3" and "00".
        EXPECT_EQ(text.size(), (8 * n + 5) / 6);
        // Length zero encodes to empty text, which is not decodable.
        if (n > 0) {
            ASSERT_TRUE(DecodeSixBit(&back, text));
            EXPECT_EQ(Bytes(back), all.left(n));
        }
    }
}

// Two failure behaviours: an empty text leaves the output untouched, while a malformed text
// empties it.
TEST(SixBit, InvalidTextsFail)
{
    TVoid block;
    Fill(block, "keep");
    EXPECT_FALSE(DecodeSixBit(&block, ""));
    EXPECT_EQ(Bytes(block), "keep") << "an empty text leaves the block alone";

    // Each text holds a character the decoder rejects, or bytes outside ASCII. Each must fail and
    // empty the block.
    for (const QByteArray& text : {QByteArray("X9+O"), QByteArray("X9sO="), QByteArray("X9\xC3\xA9")}) {
        Fill(block, "keep");
        EXPECT_FALSE(DecodeSixBit(&block, text)) << text.constData();
        EXPECT_EQ(block.Size(), 0);
    }

    Fill(block, "keep");
    // Text made only of whitespace succeeds and gives an empty block, unlike the truly empty text
    // above.
    EXPECT_TRUE(DecodeSixBit(&block, "  \r\n "));
    EXPECT_EQ(block.Size(), 0);
}

TEST(CryptoHash, Sha1KnownValues)
{
    const TCryptoProvider provider;
    {
        TCryptoHash hash(&provider);
        TVoid value;
        // With nothing hashed, GetValue gives the digest of empty input.
        ASSERT_TRUE(hash.GetValue(&value));
        EXPECT_EQ(Bytes(value).toHex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    }
    {
        // Hashed in the order of the calls.
        TCryptoHash hash(&provider);
        EXPECT_TRUE(hash.HashData("a", 1));
        // A zero length or a null pointer is refused and adds nothing, so the digest still equals
        // that of "abc", built from "a" then "bc".
        EXPECT_FALSE(hash.HashData("x", 0));
        EXPECT_FALSE(hash.HashData(nullptr, 3));
        EXPECT_TRUE(hash.HashData("bc", 2));
        TVoid value;
        ASSERT_TRUE(hash.GetValue(&value));
        EXPECT_EQ(Bytes(value).toHex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
        EXPECT_FALSE(hash.GetValue(nullptr));
    }
    // A hash without a provider refuses data, and its GetValue fails while emptying the output
    // block, as the zero size after "old" shows.
    TCryptoHash none(nullptr);
    TVoid value;
    Fill(value, "old");
    EXPECT_FALSE(none.HashData("a", 1));
    EXPECT_FALSE(none.GetValue(&value));
    EXPECT_EQ(value.Size(), 0);
}

class DataProtection : public ::testing::Test {
protected:
    // Holds the default key path, so that the tests can inspect the file the default TCryptoApi
    // creates.
    QString keyFile_ = TCryptoApi::UserKeyFile();
};

TEST_F(DataProtection, RoundTripBindsEntropyAndKey)
{
    TLog log;
    AppLog = &log;
    // Level 1 is enough to capture the failure messages counted at the end.
    log.SetLevel(1);

    TCryptoApi api;
    TVoid entropy, clear, sealed, opened;
    Fill(entropy, "bob");
    Fill(clear, QByteArray("p\0ssword", 8));
    const QByteArray original = Bytes(clear);
    ASSERT_TRUE(api.Protect(&sealed, &clear, &entropy, false));
    // Protect consumes its clear input: the input is emptied even on success.
    EXPECT_EQ(clear.Size(), 0) << "the clear text does not outlive the call";
    // Here the blob is 29 bytes longer than the input: 8 bytes give 37. BadArgumentsFailQuietly
    // shows the same overhead for 3 bytes.
    EXPECT_EQ(sealed.Size(), original.size() + 29);
    EXPECT_FALSE(Bytes(sealed).contains("ssword"));

    ASSERT_TRUE(api.Unprotect(&opened, &sealed, &entropy));
    EXPECT_EQ(Bytes(opened), original);

    // The key file is the user's own.
    const QFileInfo key(keyFile_);
    // The first Protect created the default key file, 32 bytes long, with owner-only read and
    // write, in a folder with owner-only access.
    ASSERT_TRUE(key.exists());
    EXPECT_EQ(key.size(), 32);
    // 0x7077 keeps the owner, group and other permission bits. It drops Qt's 0x0700 bits for the
    // current user, so the result compares directly with owner-only flags.
    const auto modeBits = [](const QFileInfo& info) { return int(info.permissions() & 0x7077); };
    EXPECT_EQ(modeBits(key), int(QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_EQ(modeBits(QFileInfo(key.absolutePath())), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // Another entropy, no entropy, a changed blob, another key: all fail and
    // leave the output as it was.
    TVoid other;
    Fill(other, "alice");
    // All four failing attempts below leave "untouched" in the output; this is checked once, after
    // the last one.
    Fill(opened, "untouched");
    EXPECT_FALSE(api.Unprotect(&opened, &sealed, &other));
    EXPECT_FALSE(api.Unprotect(&opened, &sealed, nullptr));
    TVoid changed;
    Fill(changed, Bytes(sealed));
    // Flipping one bit at offset 20 of the 37-byte blob must be detected.
    static_cast<char*>(changed.Data())[20] ^= 1;
    EXPECT_FALSE(api.Unprotect(&opened, &changed, &entropy));
    QTemporaryDir elsewhere;
    // This object points into a fresh folder that holds no key, so Unprotect there fails.
    TCryptoApi otherKey(elsewhere.path() + "/Tessavine/user.key");
    EXPECT_FALSE(otherKey.Unprotect(&opened, &sealed, &entropy));
    EXPECT_FALSE(QFileInfo::exists(elsewhere.path() + "/Tessavine/user.key")) << "unprotecting creates no key";
    EXPECT_EQ(Bytes(opened), "untouched");

    // A second object reads the same key back.
    TCryptoApi again;
    // A new default object loads the key file written earlier, so the blob opens again.
    EXPECT_TRUE(again.Unprotect(&opened, &sealed, &entropy));
    EXPECT_EQ(Bytes(opened), original);

    const QString text = LogText(log);
    AppLog = nullptr;
    // Four failures were logged: three with code 13 (other entropy, no entropy, changed blob) and
    // one with another code for the missing key.
    EXPECT_EQ(text.count("+++ Cryptoapi Data Protection Failed: errCode= "), 4) << qPrintable(text);
    EXPECT_EQ(text.count("+++ Cryptoapi Data Protection Failed: errCode= 13"), 3) << "bad data; the 4th: no key";
}

TEST_F(DataProtection, BadArgumentsFailQuietly)
{
    TLog log;
    AppLog = &log;
    // Level 6 records everything, yet only the broken key is expected to log a failure. Argument
    // errors fail without logging.
    log.SetLevel(6);

    TCryptoApi api;
    TVoid empty, out;
    Fill(out, "old");
    // An empty input is refused, and the output is still cleared of "old".
    EXPECT_FALSE(api.Protect(&out, &empty, nullptr, false));
    EXPECT_EQ(out.Size(), 0);
    EXPECT_EQ(empty.Size(), 0);

    TVoid same;
    Fill(same, "same");
    // Passing the same block as input and output is refused, and the block stays intact.
    EXPECT_FALSE(api.Protect(&same, &same, nullptr, false));
    EXPECT_EQ(Bytes(same), "same");
    EXPECT_FALSE(api.Protect(nullptr, &same, nullptr, false));

    Fill(out, "old");
    // With a raw pointer, a zero length fails and clears the output, while three bytes seal to 3 +
    // 29.
    EXPECT_FALSE(api.ProtectData(&out, "abc", 0, nullptr, false));
    EXPECT_EQ(out.Size(), 0);
    EXPECT_TRUE(api.ProtectData(&out, "abc", 3, nullptr, false));
    EXPECT_EQ(out.Size(), 3 + 29);

    // A key that cannot be created: the protection fails, and the input is
    // emptied all the same.
    TCryptoApi broken("/proc/self/no-such-folder/user.key");
    TVoid input;
    Fill(input, "secret");
    Fill(out, "old");
    EXPECT_FALSE(broken.Protect(&out, &input, nullptr, false));
    EXPECT_EQ(input.Size(), 0);
    EXPECT_EQ(Bytes(out), "old");

    const QString text = LogText(log);
    AppLog = nullptr;
    EXPECT_EQ(text.count("+++ Cryptoapi Data Protection Failed"), 1) << qPrintable(text);
    // The logged text must never contain the protected data.
    EXPECT_FALSE(text.contains("secret"));
}

TEST_F(DataProtection, AKeyFileThatIsNotOursIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/user.key";
    struct Case {
        const char* what;
        QByteArray contents;
    };
    // Key files of 31 and 33 bytes are refused. The size check afterwards shows that Protect did
    // not replace them with a fresh 32-byte key.
    for (const Case& c : {Case{"too short", QByteArray(31, 'k')}, Case{"too long", QByteArray(33, 'k')}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.contents);
        f.close();
        TCryptoApi api(path);
        TVoid in, out;
        Fill(in, "x");
        EXPECT_FALSE(api.Protect(&out, &in, nullptr, false)) << c.what;
        EXPECT_EQ(QFileInfo(path).size(), c.contents.size()) << "never overwritten";
    }
    // A link is not followed.
    QFile::remove(path);
    // A symbolic link to the real, valid key is still refused.
    ASSERT_TRUE(QFile::link(keyFile_, path));
    TCryptoApi linked(path);
    TVoid in, out;
    Fill(in, "x");
    EXPECT_FALSE(linked.Protect(&out, &in, nullptr, false));
}

// A key others may read, or that sits in a folder others may enter or that
// is not ours, protects nothing: it is not used, and the log says why.
TEST_F(DataProtection, AKeyOthersCouldReadOrSwapIsNotUsed)
{
    struct Case {
        const char* what;
        unsigned fileMode, folderMode;
        bool otherFileOwner, otherFolderOwner;
        const char* message;
    };
    // %1 is filled below with the key file's path or the folder's path, depending on the case.
    const char* const kFile = "The key file %1 is not owned by this account or is open to other accounts (it must be "
                              "0600); it is not used.";
    const char* const kFolder = "The key folder %1 is not owned by this account or is open to other accounts (it "
                                "must be 0700); the key is not used.";
    const Case cases[] = {
        {"a key file readable by others", 0644, 0700, false, false, kFile},
        {"a key file writable by the group", 0620, 0700, false, false, kFile},
        {"another account's key file", 0600, 0700, true, false, kFile},
        {"a key folder others may enter", 0600, 0755, false, false, kFolder},
        {"another account's key folder", 0600, 0700, false, true, kFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The chown cases need root; any other account skips them.
        if ((c.otherFileOwner || c.otherFolderOwner) && ::geteuid() != 0)
            continue; // only root can give a file away
        TLog log;
        AppLog = &log;
        log.SetLevel(2);

        QTemporaryDir dir;
        const QString folder = dir.path() + "/Tessavine";
        const QString path = folder + "/user.key";
        TVoid sealed;
        {
            // A sound key first, sealing a secret.
            TCryptoApi api(path);
            TVoid in;
            Fill(in, "secret");
            ASSERT_TRUE(api.Protect(&sealed, &in, nullptr, false));
        }
        const QByteArray key = QFile::encodeName(path), keyFolder = QFile::encodeName(folder);
        ASSERT_EQ(::chmod(key.constData(), c.fileMode), 0);
        ASSERT_EQ(::chmod(keyFolder.constData(), c.folderMode), 0);
        if (c.otherFileOwner) {
            // Hands the file to uid and gid 65534, an owner other than the root account running
            // this branch.
            ASSERT_EQ(::chown(key.constData(), 65534, 65534), 0);
        }
        if (c.otherFolderOwner) {
            ASSERT_EQ(::chown(keyFolder.constData(), 65534, 65534), 0);
        }

        TCryptoApi api(path);
        TVoid in, out, opened;
        Fill(in, "x");
        // Protect and Unprotect both refuse, and each logs code 5 and the reason once, which gives
        // the counts of 2 below.
        EXPECT_FALSE(api.Protect(&out, &in, nullptr, false));
        EXPECT_FALSE(api.Unprotect(&opened, &sealed, nullptr));
        EXPECT_EQ(opened.Size(), 0);

        // Wrapped log lines continue after "\n  >". Removing that restores each message whole, so
        // it can be matched.
        const QString text = LogText(log).replace("\n  >", ""); // long lines joined again
        AppLog = nullptr;
        const QString message = QString::fromLatin1(c.message).arg(c.message == kFile ? path : folder);
        EXPECT_EQ(text.count("+++ Cryptoapi Data Protection Failed: errCode= 5"), 2) << qPrintable(text);
        EXPECT_EQ(text.count(message), 2) << qPrintable(text);
    }
}

} // namespace

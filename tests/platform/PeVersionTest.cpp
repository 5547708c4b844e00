// The version reader on PE images built byte by byte (PeImage.h), and on every way
// of breaking them.
#include "PeImage.h"
#include "platform/PeVersion.h"
#include "platform/RootFolder.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace peimage;

bool Parse(const QByteArray& image, VS_FIXEDFILEINFO& info)
{
    // size() gives the length the parser must stay within.
    return ParsePeFixedFileInfo(reinterpret_cast<const uint8_t*>(image.constData()), size_t(image.size()), info);
}

VS_FIXEDFILEINFO Sentinel()
{
    // Filling every byte with 0xAB lets Untouched tell whether a rejected image left any field
    // written, which a zero fill would hide for fields set to zero.
    VS_FIXEDFILEINFO info;
    memset(&info, 0xAB, sizeof info);
    return info;
}

bool Untouched(const VS_FIXEDFILEINFO& info)
{
    const VS_FIXEDFILEINFO s = Sentinel();
    return memcmp(&info, &s, sizeof info) == 0;
}

TEST(PeVersion, ReadsTheFixedRecordOfPe32AndPe32Plus)
{
    for (const bool plus : {false, true}) {
        // BuildImage fills l with where it placed each part; the edits in
        // MalformedImagesHaveNoVersion use these as offsets.
        Layout l;
        const QByteArray image = BuildImage(plus, l);
        VS_FIXEDFILEINFO info = Sentinel();
        ASSERT_TRUE(Parse(image, info)) << (plus ? "PE32+" : "PE32");
        EXPECT_EQ(info.dwSignature, VS_FFI_SIGNATURE);
        // These are the values BuildImage writes into the fixed record, and both formats must give
        // the same.
        EXPECT_EQ(info.dwFileVersionMS, 0x00010002u);
        EXPECT_EQ(info.dwFileVersionLS, 0x00030004u);
        EXPECT_EQ(info.dwProductVersionMS, 0x00050006u);
        EXPECT_EQ(info.dwFileFlags, 0x9u);
        EXPECT_EQ(info.dwFileType, 1u);

        // The same from a file.
        QTemporaryDir dir;
        const QString path = dir.path() + "/program.exe";
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image);
        f.close();
        VS_FIXEDFILEINFO fromFile = Sentinel();
        ASSERT_TRUE(ReadPeFixedFileInfo(path, fromFile));
        // Reading from a file must give the very bytes the in-memory parse gave.
        EXPECT_EQ(memcmp(&fromFile, &info, sizeof info), 0);

        VS_FIXEDFILEINFO none = Sentinel();
        EXPECT_FALSE(ReadPeFixedFileInfo(dir.path(), none)) << "a folder";
        EXPECT_FALSE(ReadPeFixedFileInfo(dir.path() + "/missing.exe", none));
        // Both failures must leave the record as it was.
        EXPECT_TRUE(Untouched(none));

        // Beneath a source's root: read as it is, never through a link.
        const std::shared_ptr<RootFolder> root = RootFolder::Open(dir.path());
        ASSERT_TRUE(root);
        VS_FIXEDFILEINFO beneath = Sentinel();
        // With the root given, a plain file directly beneath it reads as before.
        ASSERT_TRUE(ReadPeFixedFileInfo(path, beneath, root.get()));
        EXPECT_EQ(memcmp(&beneath, &info, sizeof info), 0);
        // program.exe moves into real/, then folder links to real/ and link.exe to the moved file,
        // giving one linked folder and one linked file to try.
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/real"));
        ASSERT_TRUE(QFile::rename(path, dir.path() + "/real/program.exe"));
        ASSERT_TRUE(QFile::link(dir.path() + "/real", dir.path() + "/folder"));
        ASSERT_TRUE(QFile::link(dir.path() + "/real/program.exe", dir.path() + "/link.exe"));
        // This successful read writes none, so it is filled again before the rooted failures are
        // checked for leaving it alone.
        EXPECT_TRUE(ReadPeFixedFileInfo(dir.path() + "/folder/program.exe", none)) << "without a root, as given";
        none = Sentinel();
        EXPECT_FALSE(ReadPeFixedFileInfo(dir.path() + "/folder/program.exe", none, root.get()));
        EXPECT_FALSE(ReadPeFixedFileInfo(dir.path() + "/link.exe", none, root.get()));
        EXPECT_TRUE(Untouched(none));
    }
}

TEST(PeVersion, EveryTruncationHasNoVersion)
{
    for (const bool plus : {false, true}) {
        Layout l;
        const QByteArray image = BuildImage(plus, l);
        // Each prefix from empty up to one byte short of the image is tried; the whole image
        // parses in ReadsTheFixedRecordOfPe32AndPe32Plus, so every shorter one must fail without
        // writing.
        for (qsizetype n = 0; n < image.size(); ++n) {
            VS_FIXEDFILEINFO info = Sentinel();
            EXPECT_FALSE(Parse(image.left(n), info)) << n;
            EXPECT_TRUE(Untouched(info)) << n;
        }
    }
    VS_FIXEDFILEINFO info = Sentinel();
    // A null pointer is refused even with a size that claims 1000 bytes.
    EXPECT_FALSE(ParsePeFixedFileInfo(nullptr, 1000, info));
}

TEST(PeVersion, MalformedImagesHaveNoVersion)
{
    using Edit = std::function<void(QByteArray&, const Layout&)>;
    struct Case {
        const char* what;
        Edit edit;
    };
    // Offset 0x3C of the DOS header holds the PE header's offset; counted from the PE signature,
    // +6 is the section count and +20 the optional header's size. Setting that size to
    // resourceEntry - optional makes the optional header end just where the resource directory
    // entry starts. 0x80000000 | 16 keeps the type number but sets the bit that marks an entry as
    // named.
    const Case cases[] = {
        {"no MZ", [](QByteArray& b, const Layout&) { b[0] = 'X'; }},
        {"PE header beyond the end", [](QByteArray& b, const Layout&) { Put32(b, 0x3C, 0xFFFFFFF0u); }},
        {"no PE signature", [](QByteArray& b, const Layout& l) { b[l.peOffset + 1] = 'X'; }},
        {"unknown optional magic", [](QByteArray& b, const Layout& l) { Put16(b, l.optional, 0x107); }},
        {"no resource directory", [](QByteArray& b, const Layout& l) { Put32(b, l.directoryCount, 2); }},
        {"optional header too small for it",
         [](QByteArray& b, const Layout& l) { Put16(b, l.peOffset + 20, uint32_t(l.resourceEntry - l.optional)); }},
        {"no sections", [](QByteArray& b, const Layout& l) { Put16(b, l.peOffset + 6, 0); }},
        {"too many sections", [](QByteArray& b, const Layout& l) { Put16(b, l.peOffset + 6, 0xFFFF); }},
        {"resources outside every section",
         [](QByteArray& b, const Layout& l) { Put32(b, l.resourceEntry, kSectionRva + 0x100000); }},
        {"raw data beyond the end", [](QByteArray& b, const Layout& l) { Put32(b, l.section + 20, 0xFFFFFF00u); }},
        {"entry counts beyond the section", [](QByteArray& b, const Layout& l) { Put16(b, l.raw + 12, 0xFFFF); }},
        {"no version type", [](QByteArray& b, const Layout& l) { Put32(b, l.raw + 16, 3); }},
        {"version type as a named entry",
         [](QByteArray& b, const Layout& l) { Put32(b, l.raw + 16, 0x80000000u | 16); }},
        {"version type not a folder", [](QByteArray& b, const Layout& l) { Put32(b, l.raw + 20, 0x18); }},
        {"subfolder offset wraps", [](QByteArray& b, const Layout& l) { Put32(b, l.raw + 20, 0xFFFFFFFFu); }},
        {"no version 1", [](QByteArray& b, const Layout& l) { Put32(b, l.raw + 0x18 + 16, 2); }},
        {"language is a folder",
         [](QByteArray& b, const Layout& l) { Put32(b, l.raw + 0x30 + 20, 0x80000000u | 0x30); }},
        {"data outside the section", [](QByteArray& b, const Layout& l) { Put32(b, l.raw + 0x48, 0xFFFFFFF0u); }},
        {"data too small", [](QByteArray& b, const Layout& l) { Put32(b, l.raw + 0x48 + 4, 91); }},
        {"block longer than the data", [](QByteArray& b, const Layout& l) { Put16(b, l.version, 93); }},
        {"value too small", [](QByteArray& b, const Layout& l) { Put16(b, l.version + 2, 51); }},
        {"wrong key", [](QByteArray& b, const Layout& l) { Put16(b, l.version + 6 + 2 * 14, u'X'); }},
        {"wrong signature", [](QByteArray& b, const Layout& l) { Put32(b, l.fixed, 0xFEEF04BC); }},
    };
    // Every case runs on both formats, each on a newly built image, so one edit never carries into
    // the next.
    for (const bool plus : {false, true}) {
        for (const Case& c : cases) {
            Layout l;
            QByteArray image = BuildImage(plus, l);
            c.edit(image, l);
            VS_FIXEDFILEINFO info = Sentinel();
            EXPECT_FALSE(Parse(image, info)) << c.what << (plus ? " (PE32+)" : " (PE32)");
            EXPECT_TRUE(Untouched(info)) << c.what;
        }
    }
}

TEST(PeVersion, RandomDamageNeverCrashes)
{
    Layout l;
    const QByteArray good = BuildImage(false, l);
    // A fixed seed makes any failing round repeatable; each of the 20000 rounds writes 1 to 4
    // random bytes at random places in a copy of the good PE32 image.
    QRandomGenerator random(12345);
    for (int round = 0; round < 20000; ++round) {
        QByteArray image = good;
        const int edits = 1 + int(random.bounded(4));
        for (int e = 0; e < edits; ++e)
            image[int(random.bounded(int(image.size())))] = char(random.bounded(256));
        VS_FIXEDFILEINFO info = Sentinel();
        // An accepted image must still carry the fixed record's signature; a rejected one must not
        // have been written.
        if (Parse(image, info))
            EXPECT_EQ(info.dwSignature, VS_FFI_SIGNATURE);
        else
            EXPECT_TRUE(Untouched(info));
    }
}

} // namespace

#pragma once

// PE images built byte by byte, with a version resource, for the version
// reader's tests.

#include "platform/PeVersion.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>

namespace peimage {

inline void Put16(QByteArray& b, int at, uint32_t v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

inline void Put32(QByteArray& b, int at, uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// Where the parts of the built image lie, for the malformation cases.
struct Layout {
    int peOffset = 0x80;
    int optional = 0;
    int optionalSize = 0;
    int directoryCount = 0; // NumberOfRvaAndSizes
    int resourceEntry = 0;  // data directory 2
    int section = 0;        // the one section header
    int raw = 0x200;        // its raw data: the resource tree
    int version = 0;        // VS_VERSIONINFO
    int fixed = 0;          // VS_FIXEDFILEINFO
};

constexpr uint32_t kSectionRva = 0x3000;

// A minimal image: DOS header, PE header, optional header (PE32 or PE32+),
// one ".rsrc" section holding type 16 / name 1 / language 0x409 and the
// version block right after the tree.
inline QByteArray BuildImage(bool pe32plus, Layout& l)
{
    l.optional = l.peOffset + 4 + 20;
    l.optionalSize = pe32plus ? 112 + 16 * 8 : 96 + 16 * 8;
    l.directoryCount = l.optional + (pe32plus ? 108 : 92);
    l.resourceEntry = l.directoryCount + 4 + 2 * 8;
    l.section = l.optional + l.optionalSize;
    l.version = l.raw + 0x58;
    l.fixed = l.version + 40;
    const int versionSize = 40 + 52;
    const int rawSize = 0x58 + versionSize;

    QByteArray b(l.raw + rawSize, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, uint32_t(l.peOffset));
    memcpy(b.data() + l.peOffset, "PE\0\0", 4);
    Put16(b, l.peOffset + 4, pe32plus ? 0x8664 : 0x14C);
    Put16(b, l.peOffset + 6, 1); // sections
    Put16(b, l.peOffset + 20, uint32_t(l.optionalSize));
    Put16(b, l.optional, pe32plus ? 0x20B : 0x10B);
    Put32(b, l.directoryCount, 16);
    Put32(b, l.resourceEntry, kSectionRva);
    Put32(b, l.resourceEntry + 4, uint32_t(rawSize));

    memcpy(b.data() + l.section, ".rsrc\0\0\0", 8);
    Put32(b, l.section + 8, uint32_t(rawSize));
    Put32(b, l.section + 12, kSectionRva);
    Put32(b, l.section + 16, uint32_t(rawSize));
    Put32(b, l.section + 20, uint32_t(l.raw));

    // Three directory levels of one id entry each, then the data entry.
    const int r = l.raw;
    Put16(b, r + 14, 1);
    Put32(b, r + 16, 16);
    Put32(b, r + 20, 0x80000000u | 0x18);
    Put16(b, r + 0x18 + 14, 1);
    Put32(b, r + 0x18 + 16, 1);
    Put32(b, r + 0x18 + 20, 0x80000000u | 0x30);
    Put16(b, r + 0x30 + 14, 1);
    Put32(b, r + 0x30 + 16, 0x409);
    Put32(b, r + 0x30 + 20, 0x48);
    Put32(b, r + 0x48, kSectionRva + 0x58);
    Put32(b, r + 0x48 + 4, uint32_t(versionSize));

    Put16(b, l.version, uint32_t(versionSize));
    Put16(b, l.version + 2, 52);
    const char16_t key[] = u"VS_VERSION_INFO";
    for (int i = 0; i < 16; ++i)
        Put16(b, l.version + 6 + 2 * i, key[i]);
    const uint32_t fields[13] = {VS_FFI_SIGNATURE, 0x10000, 0x00010002, 0x00030004, 0x00050006, 0x00070008,
                                 0x3F,             0x9,     0x40004,    1,          0,          0, 0};
    for (int i = 0; i < 13; ++i)
        Put32(b, l.fixed + 4 * i, fields[i]);
    return b;
}

} // namespace peimage

#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

class RootFolder;

// The fixed file-version record of a version resource, in its published
// 52-byte layout.
struct VS_FIXEDFILEINFO {
    uint32_t dwSignature;
    uint32_t dwStrucVersion;
    uint32_t dwFileVersionMS;
    uint32_t dwFileVersionLS;
    uint32_t dwProductVersionMS;
    uint32_t dwProductVersionLS;
    uint32_t dwFileFlagsMask;
    uint32_t dwFileFlags;
    uint32_t dwFileOS;
    uint32_t dwFileType;
    uint32_t dwFileSubtype;
    uint32_t dwFileDateMS;
    uint32_t dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

constexpr uint32_t VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr uint32_t VS_FF_DEBUG = 0x1;
constexpr uint32_t VS_FF_PRERELEASE = 0x2;
constexpr uint32_t VS_FF_PRIVATEBUILD = 0x8;
constexpr uint32_t VS_FF_SPECIALBUILD = 0x20;

// Our own reader of the version resource of a PE file (PE32 and PE32+): the
// VS_FIXEDFILEINFO of the first language of version resource 1. The input is
// untrusted: every offset and size is checked, and anything that is not a
// well-formed PE image with such a resource simply has none (false, record
// untouched).
// With a root, the file is opened beneath it and never through a link.
bool ReadPeFixedFileInfo(const QString& path, VS_FIXEDFILEINFO& info, const RootFolder* root = nullptr);
// The same over an image in memory (also the fuzzing entry).
bool ParsePeFixedFileInfo(const uint8_t* data, size_t size, VS_FIXEDFILEINFO& info);

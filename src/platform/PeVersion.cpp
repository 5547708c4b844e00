/*
 * Reads the fixed version record out of a PE image's resources. Image gives bounds-checked
 * little-endian reads over memory or an open file. PeParser first reads the headers to find the
 * resource directory's RVA and keeps up to 96 section headers. It then walks the resource tree by
 * type, name and language, turning each RVA into a file offset through those sections. Finally it
 * checks the version block's lengths, key and signature before copying the record, so any failure
 * leaves info untouched.
 */
#include "platform/PeVersion.h"

#include "platform/RootFolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Byte access to an image, every read checked against its size. Offsets are
// 64-bit so that no sum of 32-bit fields can wrap.
class Image {
public:
    virtual ~Image() = default;
    virtual uint64_t Size() const = 0;
    // False unless all n bytes at offset exist and were read.
    virtual bool Read(uint64_t offset, void* out, size_t n) const = 0;

    // Bytes are combined little-endian by hand, so results do not depend on the host's byte order.
    bool U16(uint64_t offset, uint32_t& v) const
    {
        uint8_t b[2];
        if (!Read(offset, b, 2))
            return false;
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8;
        return true;
    }
    bool U32(uint64_t offset, uint32_t& v) const
    {
        uint8_t b[4];
        if (!Read(offset, b, 4))
            return false;
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
};

class MemoryImage final : public Image {
public:
    MemoryImage(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void* out, size_t n) const override
    {
        // offset is compared first so size_ - offset cannot underflow. With size 10 and offset 8,
        // a read of n 4 fails because 4 > 2.
        if (!data_ || offset > size_ || n > size_ - offset)
            return false;
        memcpy(out, data_ + offset, n);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

class FileImage final : public Image {
public:
    FileImage(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void* out, size_t n) const override
    {
        if (offset > size_ || n > size_ - offset)
            return false;
        auto* p = static_cast<uint8_t*>(out);
        // pread may return fewer bytes than asked, so the loop continues. A return of 0 means the
        // file ended before its recorded size, and the read fails.
        while (n > 0) {
            const ssize_t got = ::pread(fd_, p, n, off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got;
            offset += uint64_t(got);
            n -= size_t(got);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_;
};

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVersionInfoId = 1;
// The high bit of an entry's target marks a subdirectory, and the same bit on its name field marks
// a named entry.
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr uint32_t kNamedEntryBit = 0x80000000u;
// Sizes sections_; ReadHeaders rejects larger counts, so the table loop cannot overrun the array.
constexpr uint32_t kMaxSections = 96;

struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawSize;
    uint32_t rawPointer;
};

class PeParser {
public:
    explicit PeParser(const Image& image) : image_(image) {}

    // ReadHeaders must run first, because it fills the section table that every MapRva call
    // depends on.
    bool Parse(VS_FIXEDFILEINFO& info)
    {
        uint32_t resourceRva = 0;
        return ReadHeaders(resourceRva) && FindVersion(resourceRva, info);
    }

private:
    bool ReadHeaders(uint32_t& resourceRva)
    {
        uint32_t magic = 0, peOffset = 0, signature = 0;
        // The 32-bit value at 0x3C gives where the signature sits.
        if (!image_.U16(0, magic) || magic != 0x5A4D || !image_.U32(0x3C, peOffset))
            return false;
        if (!image_.U32(peOffset, signature) || signature != 0x00004550)
            return false;
        // The file header follows the 4-byte signature: the section count is at +2, the optional
        // header's size at +16, and the optional header itself at +20.
        const uint64_t coff = uint64_t(peOffset) + 4;
        uint32_t sectionCount = 0, optionalSize = 0;
        if (!image_.U16(coff + 2, sectionCount) || !image_.U16(coff + 16, optionalSize))
            return false;
        if (sectionCount == 0 || sectionCount > kMaxSections)
            return false;

        const uint64_t optional = coff + 20;
        uint32_t optionalMagic = 0;
        if (!image_.U16(optional, optionalMagic))
            return false;
        uint64_t directoryCountAt = 0;
        // The data-directory count sits at a different place for each format, and the directory
        // array follows right after it.
        if (optionalMagic == 0x10B)
            directoryCountAt = 92; // PE32
        else if (optionalMagic == 0x20B)
            directoryCountAt = 108; // PE32+
        else
            return false;
        uint32_t directoryCount = 0;
        // Entry 2 exists only when there are at least three entries.
        if (!image_.U32(optional + directoryCountAt, directoryCount) || directoryCount <= 2)
            return false;
        // The resource directory is entry 2 of 8-byte entries; it must lie
        // inside the optional header the file declares.
        const uint64_t resourceEntry = directoryCountAt + 4 + 2 * 8;
        // For PE32, 92 + 4 + 16 = 112, so optionalSize must be at least 120.
        if (resourceEntry + 8 > optionalSize)
            return false;
        uint32_t resourceSize = 0;
        if (!image_.U32(optional + resourceEntry, resourceRva) ||
            !image_.U32(optional + resourceEntry + 4, resourceSize) || resourceRva == 0 || resourceSize == 0)
            return false;

        // The section table starts at the declared end of the optional header, with 40 bytes per
        // section.
        const uint64_t table = optional + optionalSize;
        sectionCount_ = 0;
        for (uint32_t i = 0; i < sectionCount; ++i) {
            const uint64_t at = table + uint64_t(i) * 40;
            Section& s = sections_[sectionCount_];
            if (!image_.U32(at + 8, s.virtualSize) || !image_.U32(at + 12, s.virtualAddress) ||
                !image_.U32(at + 16, s.rawSize) || !image_.U32(at + 20, s.rawPointer))
                return false;
            ++sectionCount_;
        }
        return true;
    }

    // The file offset of n bytes at rva, all inside one section's raw data.
    bool MapRva(uint32_t rva, uint64_t n, uint64_t& offset) const
    {
        for (uint32_t i = 0; i < sectionCount_; ++i) {
            const Section& s = sections_[i];
            // The usable extent is the smaller of the raw size and a nonzero virtual size. With
            // virtualAddress 0x1000, raw 0x200 and virtual 0x180, rva 0x1100 with n 16 maps to
            // rawPointer + 0x100, while rva 0x1180 fails.
            uint64_t extent = s.rawSize;
            if (s.virtualSize != 0 && s.virtualSize < extent)
                extent = s.virtualSize;
            if (rva < s.virtualAddress)
                continue;
            const uint64_t into = uint64_t(rva) - s.virtualAddress;
            if (into >= extent || n > extent - into)
                continue;
            offset = uint64_t(s.rawPointer) + into;
            // The first section that contains the range decides. rawPointer is taken from the
            // file, so the result is still checked against the image size.
            return offset <= image_.Size() && n <= image_.Size() - offset;
        }
        return false;
    }

    // Looks id up among the id entries of the resource directory at rva
    // (any entry when id is 0); gives the entry's target field.
    bool FindEntry(uint32_t directoryRva, uint32_t id, uint32_t& target) const
    {
        // The 16-byte directory header holds the named and id entry counts at +12 and +14, and its
        // 8-byte entries follow it.
        uint64_t at = 0;
        if (!MapRva(directoryRva, 16, at))
            return false;
        uint32_t named = 0, ids = 0;
        if (!image_.U16(at + 12, named) || !image_.U16(at + 14, ids))
            return false;
        const uint32_t total = named + ids;
        uint64_t entries = 0;
        if (total == 0 || !MapRva(directoryRva + 16, uint64_t(total) * 8, entries))
            return false;
        for (uint32_t i = 0; i < total; ++i) {
            uint32_t name = 0;
            if (!image_.U32(entries + uint64_t(i) * 8, name))
                return false;
            // With id 0, the first entry is taken whatever its kind, named entries included.
            if (id != 0 && ((name & kNamedEntryBit) || name != id))
                continue;
            return image_.U32(entries + uint64_t(i) * 8 + 4, target);
        }
        return false;
    }

    // Follows a subdirectory target to its rva; offsets are relative to the
    // start of the resource section.
    bool Subdirectory(uint32_t root, uint32_t target, uint32_t& rva) const
    {
        // A leaf target is refused here. The offset is relative to the resource root, and the sum
        // must not pass 32 bits.
        if (!(target & kSubdirectoryBit))
            return false;
        const uint64_t sum = uint64_t(root) + (target & ~kSubdirectoryBit);
        if (sum > 0xFFFFFFFFu)
            return false;
        rva = uint32_t(sum);
        return true;
    }

    bool FindVersion(uint32_t root, VS_FIXEDFILEINFO& info) const
    {
        // Type RT_VERSION, name 1, then the first language.
        uint32_t target = 0, names = 0, languages = 0;
        if (!FindEntry(root, kRtVersion, target) || !Subdirectory(root, target, names))
            return false;
        if (!FindEntry(names, kVersionInfoId, target) || !Subdirectory(root, target, languages))
            return false;
        // The language level must end in a leaf, a data entry whose offset is also relative to the
        // root.
        if (!FindEntry(languages, 0, target) || (target & kSubdirectoryBit))
            return false;
        const uint64_t dataEntryRva = uint64_t(root) + target;
        if (dataEntryRva > 0xFFFFFFFFu)
            return false;
        uint64_t dataEntry = 0;
        uint32_t dataRva = 0, dataSize = 0;
        // The data entry holds the RVA of the data itself, which is not relative to the root, and
        // its size.
        if (!MapRva(uint32_t(dataEntryRva), 16, dataEntry) || !image_.U32(dataEntry, dataRva) ||
            !image_.U32(dataEntry + 4, dataSize))
            return false;

        // VS_VERSIONINFO: length, value length, type, "VS_VERSION_INFO",
        // padding to 32 bits, then the fixed record as its value.
        constexpr uint64_t kKeyOffset = 6;
        constexpr char16_t kKey[] = u"VS_VERSION_INFO";
        constexpr uint64_t kKeyBytes = sizeof kKey; // with the terminator
        // kKey is 16 UTF-16 units, 32 bytes, so the value starts at (6 + 32 + 3) & ~3 = 40, and
        // kNeeded is 40 + 52 = 92.
        constexpr uint64_t kValueOffset = (kKeyOffset + kKeyBytes + 3) & ~uint64_t(3);
        constexpr uint64_t kNeeded = kValueOffset + sizeof(VS_FIXEDFILEINFO);
        if (dataSize < kNeeded)
            return false;
        uint64_t block = 0;
        if (!MapRva(dataRva, kNeeded, block))
            return false;
        uint32_t length = 0, valueLength = 0;
        if (!image_.U16(block, length) || !image_.U16(block + 2, valueLength))
            return false;
        // The block's own length must cover the record and fit inside the resource, and its value
        // must be at least as large as the record.
        if (length < kNeeded || length > dataSize || valueLength < sizeof(VS_FIXEDFILEINFO))
            return false;
        // The key is compared unit by unit, its terminator included.
        for (uint64_t i = 0; i < kKeyBytes / 2; ++i) {
            uint32_t unit = 0;
            if (!image_.U16(block + kKeyOffset + 2 * i, unit) || unit != kKey[i])
                return false;
        }
        // The fields are read one by one through U32, and info is written only after the signature
        // has matched.
        uint32_t fields[13];
        for (uint64_t i = 0; i < 13; ++i)
            if (!image_.U32(block + kValueOffset + 4 * i, fields[i]))
                return false;
        if (fields[0] != VS_FFI_SIGNATURE)
            return false;
        memcpy(&info, fields, sizeof info);
        return true;
    }

    const Image& image_;
    Section sections_[kMaxSections];
    // The number of valid entries in sections_.
    uint32_t sectionCount_ = 0;
};

} // namespace

bool ParsePeFixedFileInfo(const uint8_t* data, size_t size, VS_FIXEDFILEINFO& info)
{
    // MemoryImage refuses every read when data is null, so a null buffer simply yields false.
    const MemoryImage image(data, size);
    return PeParser(image).Parse(info);
}

bool ReadPeFixedFileInfo(const QString& path, VS_FIXEDFILEINFO& info, const RootFolder* root)
{
    // Non-blocking, so that a FIFO never stalls the open; only regular files
    // are read. Beneath a root no link is followed.
    BeneathParent at;
    if (!at.Resolve(QFile::encodeName(path), root))
        return false;
    const int fd = at.OpenName(O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (root ? O_NOFOLLOW : 0));
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = false;
    // Only regular files are parsed, and the size from fstat bounds every read the parser makes.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const FileImage image(fd, uint64_t(st.st_size));
        ok = PeParser(image).Parse(info);
    }
    ::close(fd);
    return ok;
}

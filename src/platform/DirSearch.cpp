#include "platform/DirSearch.h"

#include "platform/RootFolder.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

// One open listing: the folder's names read at once and sorted, so the
// order never depends on readdir; entries are described one by one as the
// search reaches them, relative to the folder's descriptor. A listing read
// ahead has every entry described already and no folder open.
struct DirListing {
    // What lstat said of an entry, kept for a listing read ahead.
    struct Described {
        uint32_t mode = 0; // st_mode; 0: not described (see err)
        int64_t size = 0;
        FILETIME time = 0;
        FileIdentity id;
        bool mountRoot = false;
        int err = 0; // errno of a failed lstat: ENOENT, the entry was gone
    };

    int fd = -1;
    std::vector<char> names;      // NUL-terminated names back to back
    std::vector<uint32_t> order;  // offsets into names, in name order
    std::vector<Described> ahead; // by position in order, for a listing read ahead
    size_t next = 0;
    uint32_t exclude = 0;
    uint32_t code = 0; // a listing read ahead: what opening it gave

    ~DirListing()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void DirListingDeleter::operator()(DirListing* listing) const
{
    delete listing;
}

TSearchRec::TSearchRec() = default;
TSearchRec::~TSearchRec() = default;
TSearchRec::TSearchRec(TSearchRec&&) noexcept = default;
TSearchRec& TSearchRec::operator=(TSearchRec&&) noexcept = default;

namespace {

constexpr uint32_t kMaskable = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | 0x8 | FILE_ATTRIBUTE_DIRECTORY;

// Strict UTF-8 to UTF-16 into out, reusing its buffer (no allocation for a
// name that fits). False for anything that would not survive the way back:
// bad sequences, overlong forms, surrogates, code points above U+10FFFF.
bool DecodeName(const char* s, size_t n, QString& out)
{
    out.resize(qsizetype(n)); // UTF-16 never needs more units than UTF-8 bytes
    QChar* d = out.data();
    qsizetype o = 0;
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            d[o++] = QChar(c);
            ++i;
            continue;
        }
        size_t extra;
        char32_t cp;
        char32_t least;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (n - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            d[o++] = QChar(QChar::highSurrogate(cp));
            d[o++] = QChar(QChar::lowSurrogate(cp));
        } else {
            d[o++] = QChar(char16_t(cp));
        }
        i += extra + 1;
    }
    out.resize(o);
    return true;
}

void Describe(TSearchRec& rec, const char* name, size_t length, const DirListing::Described& st)
{
    rec.NameValid = DecodeName(name, length, rec.Name);
    if (!rec.NameValid)
        rec.Name = QString::fromUtf8(name, qsizetype(length));
    rec.Time = st.time;
    rec.Mode = st.mode & 07777;
    rec.Identity = st.id;
    rec.MountRoot = st.mountRoot;
    rec.Size = 0;
    uint32_t attr = 0;
    if (S_ISREG(st.mode)) {
        rec.Kind = TSearchRec::EntryKind::File;
        rec.Size = st.size;
        if ((st.mode & S_IWUSR) == 0)
            attr |= FILE_ATTRIBUTE_READONLY;
    } else if (S_ISDIR(st.mode)) {
        rec.Kind = TSearchRec::EntryKind::Folder;
        attr |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISLNK(st.mode)) {
        rec.Kind = TSearchRec::EntryKind::Link;
        attr |= FILE_ATTRIBUTE_REPARSE_POINT;
    } else {
        rec.Kind = TSearchRec::EntryKind::Special;
    }
    if (length > 0 && name[0] == '.')
        attr |= FILE_ATTRIBUTE_HIDDEN;
    rec.Attr = attr;
}

uint32_t Finish(uint32_t code)
{
    SetLastError(code);
    return code;
}

// What lstat says of the entry, and whether a mount has its root there: the
// one statx tells both, so a walk learns of every bind mount at no cost.
DirListing::Described DescribeEntry(int dir, const char* name)
{
    constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_INO;
    struct statx sx {};
    DirListing::Described d;
    // An automount point is described as lstat does, never mounted.
    if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kWanted, &sx) != 0) {
        d.err = errno;
        return d;
    }
    d.mode = sx.stx_mode;
    d.size = int64_t(sx.stx_size);
    d.time = FileTimeFromTimespec(timespec{sx.stx_mtime.tv_sec, long(sx.stx_mtime.tv_nsec)});
    d.id = {uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)), uint64_t(sx.stx_ino)};
    // A kernel that cannot tell (before 5.8): any entry may be one.
    d.mountRoot =
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 || (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return d;
}

// The next entry of the listing that passes the mask. An entry gone since
// the folder was read is passed over; one that cannot be described (a folder
// the account may read but not search) ends the search with its code: an
// error of the folder, never an entry that is not there.
uint32_t Advance(TSearchRec& rec, DirListing& l)
{
    while (l.next < l.order.size()) {
        const size_t i = l.next++;
        const char* name = l.names.data() + l.order[i];
        const DirListing::Described st = l.ahead.empty() ? DescribeEntry(l.fd, name) : l.ahead[i];
        if (st.err == ENOENT)
            continue;
        if (st.err != 0) {
            l.next = l.order.size();
            return SetLastErrno(st.err, Win32CodeFromErrno(st.err));
        }
        Describe(rec, name, std::strlen(name), st);
        if ((rec.Attr & l.exclude) == 0)
            return Finish(0);
    }
    return Finish(Win32::ERROR_NO_MORE_FILES);
}

bool IsListingPattern(QStringView last)
{
    return last == u"*" || last == u"*.*";
}

uint32_t LookUp(TSearchRec& rec, const QString& path, uint32_t exclude, const RootFolder* root)
{
    QByteArray p = QFile::encodeName(path);
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1); // "folder/" names the folder itself, never a link's target
    if (p.isEmpty()) {
        errno = ENOENT;
        return CaptureLastError();
    }
    BeneathParent at;
    if (!at.Resolve(p, root))
        return GetLastError();
    const DirListing::Described st = DescribeEntry(at.Dir(), at.Name());
    if (st.err != 0) {
        errno = st.err;
        at.Fail();
        return GetLastError();
    }
    const qsizetype slash = p.lastIndexOf('/');
    const QByteArray name = slash < 0 || p.size() == 1 ? p : p.mid(slash + 1);
    Describe(rec, name.constData(), size_t(name.size()), st);
    if ((rec.Attr & exclude) != 0)
        return Finish(Win32::ERROR_FILE_NOT_FOUND);
    return Finish(0);
}

} // namespace

uint32_t LookUpEntry(TSearchRec& rec, const QString& path, const RootFolder* root)
{
    FindClose(rec);
    return LookUp(rec, path, 0, root);
}

namespace {

// Opens and reads the folder of a listing pattern into l: 0, or the code
// FindFirst gives for it.
uint32_t OpenListing(DirListing& l, const QString& path, const RootFolder* root)
{
    const QByteArray pattern = QFile::encodeName(path);
    // An index into the bytes, never into the text: each character beyond
    // ASCII takes more than one byte.
    const qsizetype slash = pattern.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/")
                                                                              : pattern.left(slash);
    BeneathParent at;
    if (!at.Resolve(folder, root)) {
        const uint32_t code = GetLastError();
        return code == Win32::ERROR_FILE_NOT_FOUND ? Finish(Win32::ERROR_PATH_NOT_FOUND) : code;
    }
    // Beneath a root the folder itself must not be a link either: a folder
    // swapped for one since it was listed is refused, never entered.
    const int fd = at.OpenName(O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // The folder to list is missing: path not found, never "no entry".
        if (err == ENOENT)
            return Finish(Win32::ERROR_PATH_NOT_FOUND);
        at.Fail();
        return GetLastError();
    }
    l.fd = fd;
    // getdents64 itself rather than readdir: the C library turns the kernel's
    // ENOENT for a folder removed while open into a plain end of listing.
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            // The folder was removed since it was opened: it is not there.
            if (err == ENOENT)
                return SetLastErrno(err, Win32::ERROR_PATH_NOT_FOUND);
            return CaptureLastError(pattern.constData());
        }
        for (ssize_t pos = 0; pos < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + pos);
            pos += e->d_reclen;
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            l.order.push_back(uint32_t(l.names.size()));
            l.names.insert(l.names.end(), n, n + std::strlen(n) + 1);
        }
    }
    const char* base = l.names.data();
    std::sort(l.order.begin(), l.order.end(), [base](uint32_t a, uint32_t b) { return std::strcmp(base + a, base + b) < 0; });
    return 0;
}

} // namespace

uint32_t FindFirst(TSearchRec& rec, const QString& path, uint32_t attr, const RootFolder* root)
{
    FindClose(rec);
    const uint32_t exclude = ~attr & kMaskable;
    const qsizetype slash = path.lastIndexOf(u'/');
    if (!IsListingPattern(QStringView(path).mid(slash + 1)))
        return LookUp(rec, path, exclude, root);
    ListingAhead listing(new DirListing);
    listing->exclude = exclude;
    listing->code = OpenListing(*listing, path, root);
    return FindFirst(rec, std::move(listing));
}

ListingAhead ReadListingAhead(const QString& pattern, uint32_t attr, const RootFolder* root)
{
    ListingAhead listing(new DirListing);
    listing->exclude = ~attr & kMaskable;
    const qsizetype slash = pattern.lastIndexOf(u'/');
    if (!IsListingPattern(QStringView(pattern).mid(slash + 1))) {
        listing->code = Win32::ERROR_INVALID_NAME;
        return listing;
    }
    listing->code = OpenListing(*listing, pattern, root);
    if (listing->code == 0) {
        listing->ahead.reserve(listing->order.size());
        for (const uint32_t name : listing->order)
            listing->ahead.push_back(DescribeEntry(listing->fd, listing->names.data() + name));
    }
    // Many listings may wait for their search: none holds a descriptor.
    if (listing->fd >= 0) {
        ::close(listing->fd);
        listing->fd = -1;
    }
    return listing;
}

std::vector<QByteArray> SubfoldersOf(const DirListing& listing)
{
    std::vector<QByteArray> folders;
    for (size_t i = 0; i < listing.ahead.size(); ++i) {
        if (S_ISDIR(listing.ahead[i].mode))
            folders.emplace_back(listing.names.data() + listing.order[i]);
    }
    return folders;
}

uint32_t FindFirst(TSearchRec& rec, ListingAhead listing)
{
    FindClose(rec);
    if (!listing)
        return Finish(Win32::ERROR_PATH_NOT_FOUND);
    if (listing->code != 0)
        return Finish(listing->code);
    rec.listing_ = std::move(listing);
    const uint32_t code = Advance(rec, *rec.listing_);
    if (code == 0)
        return 0;
    FindClose(rec);
    // An existing folder with nothing to report, as FindFirstFile says it.
    return Finish(code == Win32::ERROR_NO_MORE_FILES ? Win32::ERROR_FILE_NOT_FOUND : code);
}

uint32_t FindNext(TSearchRec& rec)
{
    if (!rec.listing_)
        return Finish(Win32::ERROR_NO_MORE_FILES);
    return Advance(rec, *rec.listing_);
}

void FindClose(TSearchRec& rec)
{
    rec.listing_.reset();
}

#pragma once

#include "platform/FileTime.h"
#include "platform/OsError.h"
#include "platform/PosixFile.h"
#include "platform/RootFolder.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Win32 {
// A search that has handed out its last entry.
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
// A name that cannot be an item (see TSearchRec::NameValid).
constexpr uint32_t ERROR_INVALID_NAME = 123;
} // namespace Win32

struct DirListing;
struct DirListingDeleter {
    void operator()(DirListing* listing) const;
};
// A folder's listing read whole, every entry described, ahead of its search:
// what FindFirst on its pattern would have found at that moment.
using ListingAhead = std::unique_ptr<DirListing, DirListingDeleter>;

// The directory-search record: one entry, and the open search behind it.
//
// A search is started on a path (FindFirst). When the last component of the
// path is "*" or "*.*" the folder before it is listed: every entry except "."
// and "..", in name order (byte order of the names, so the order never depends
// on readdir); an existing empty folder gives 2, a missing one 3 (also one
// removed after it was opened). Any other
// path is looked up itself (a link is reported as the link, never followed).
// Entries are read with lstat: links and special files are reported as such
// and never as the file or folder they point at.
class TSearchRec {
public:
    enum class EntryKind : uint8_t { File, Folder, Link, Special };

    QString Name;         // as found; a lossy form when NameValid is false
    uint32_t Attr = 0;    // FILE_ATTRIBUTE_*: read-only, hidden, directory; a link has REPARSE_POINT
    int64_t Size = 0;     // bytes; 0 for anything but a file
    FILETIME Time = 0;    // last-write time
    uint32_t Mode = 0;    // permission bits, mode & 07777
    FileIdentity Identity; // device and inode, as lstat gave them (a folder mounted there: the mounted one)
    bool MountRoot = false; // a mount has its root here (a volume or a bind mount); true when the kernel cannot say
    EntryKind Kind = EntryKind::File;
    bool NameValid = true; // false when the name is not valid UTF-8 (it cannot round-trip)

    TSearchRec();
    ~TSearchRec();
    TSearchRec(TSearchRec&&) noexcept;
    TSearchRec& operator=(TSearchRec&&) noexcept;
    TSearchRec(const TSearchRec&) = delete;
    TSearchRec& operator=(const TSearchRec&) = delete;

    bool IsFolder() const { return Kind == EntryKind::Folder; }

private:
    friend uint32_t FindFirst(TSearchRec&, ListingAhead);
    friend uint32_t LookUpEntry(TSearchRec&, const QString&, const RootFolder*);
    friend uint32_t FindNext(TSearchRec&);
    friend void FindClose(TSearchRec&);
    std::unique_ptr<DirListing, DirListingDeleter> listing_;
};

// Starts a search; 0 when an entry was found (the record holds it and the
// search stays open until FindClose), else the Win32 code, also left as the
// thread's last error. The attribute mask works as the component library's:
// entries with hidden (0x2), system (0x4) or directory (0x10) bits missing
// from the mask are passed over. With a root, the path is resolved beneath it
// (see BeneathParent): a folder to list that is a link is refused (1921).
uint32_t FindFirst(TSearchRec& rec, const QString& path, uint32_t attr, const RootFolder* root = nullptr);
// The mask of a search that passes no entry over: read-only, hidden, system,
// folder, archive.
constexpr uint32_t kListEveryEntry = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;
// The entry of exactly that name, whatever it holds ("*" is a name here, never
// a pattern): 0 and the record filled, or the Win32 code (2 for nothing of
// that name, 3 for a missing folder above it), also left as the last error.
// Never a listing: nothing stays open.
uint32_t LookUpEntry(TSearchRec& rec, const QString& path, const RootFolder* root = nullptr);
// Lists the folder of a listing pattern ("folder/*" or "folder/*.*") now,
// with every entry described and nothing left open; never null. Its search
// is started later, on any thread, by FindFirst (rec, listing).
ListingAhead ReadListingAhead(const QString& pattern, uint32_t attr, const RootFolder* root = nullptr);
// The names (as bytes) of the folders a listing read ahead holds, in name
// order; links are not folders here.
std::vector<QByteArray> SubfoldersOf(const DirListing& listing);
// Starts the search of a listing read ahead: the result FindFirst had given.
uint32_t FindFirst(TSearchRec& rec, ListingAhead listing);
// The next entry: 0, or the code that ends the search: 18 at the end; an
// entry that cannot be described (for another reason than being gone) ends it
// with its own code, an error of the folder.
uint32_t FindNext(TSearchRec& rec);
// Ends the search; harmless on a record without one.
void FindClose(TSearchRec& rec);

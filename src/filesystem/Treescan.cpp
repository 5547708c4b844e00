#include "filesystem/Treescan.h"

#include "filesystem/Ifilesys.h"
#include "filesystem/Password.h"
#include "foundation/Log.h"
#include "platform/DriveInfo.h"
#include "platform/Folders.h"

#include <QFile>

#include <optional>
#include <utility>

namespace {

// A name holding a backslash or U+FFFF would collide with the item key's
// markers; one holding a line break would add lines to the lists of paths the
// program writes (the deleted-items list, the report).
bool CannotBeItem(const QString& name)
{
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == 0xFFFF || u == u'\r' || u == u'\n')
            return true;
    }
    return false;
}

// The name as an error list may show it: on one line.
QString OneLine(QString name)
{
    name.replace(u'\r', QChar(QChar::ReplacementCharacter));
    name.replace(u'\n', QChar(QChar::ReplacementCharacter));
    return name;
}

} // namespace

int ClampFolderLevel(int n)
{
    return n < 0 ? 0 : n > 64 ? 64 : n;
}

TreeScan::TreeScan(IFILESYS* fs, const QString& root, int maxLevel) : fs_(fs), path_(root)
{
    SetMaxLevel(maxLevel);
    if (!path_.endsWith(PathDelim))
        path_ += PathDelim;
}

TreeScan::~TreeScan() = default;

bool TreeScan::Run()
{
    // Also after a hook's exception: no listing open, the path the root again.
    struct Reset {
        TreeScan& scan;
        qsizetype rootLength;
        ~Reset()
        {
            scan.level_ = 0;
            scan.path_.truncate(rootLength);
        }
    } reset{*this, path_.size()};
    level_ = 0;
    return Scan() != 0;
}

QString TreeScan::FullPath(QStringView name) const
{
    QString full;
    full.reserve(path_.size() + name.size());
    full.append(path_);
    full.append(name);
    return full;
}

qsizetype TreeScan::PathPush(QStringView text)
{
    const qsizetype length = path_.size();
    path_.append(text);
    return length;
}

int TreeScan::Scan()
{
    const int depth = level_;
    ++level_;
    const qsizetype length = PathPush(u"*.*");
    OnEnter(path_);
    TSearchRec rec; // the search of this level; its destructor closes it on any way out
    ListingAhead listed = ahead_ ? ahead_->Take(path_) : nullptr;
    const uint32_t e = listed ? ::FindFirst(rec, std::move(listed)) : fs_->FindFirst(rec, path_, kListEveryEntry);
    PathPop(length);

    int r = 0;
    if (e == Win32::ERROR_FILE_NOT_FOUND) {
        // An existing empty folder: nothing to report.
    } else if (e != 0) {
        lastError_ = e;
        OnError(path_, e);
        r = -1;
    } else {
        uint32_t next = 0;
        do {
            if (!Admit(rec, depth))
                continue;
            if (!rec.IsFolder()) {
                r = OnItem(rec, depth);
            } else if (IsSkipped(rec)) {
                // The volume's own folder holds the name here.
                if (rec.Name != u"." && rec.Name != u"..")
                    OnNonItem(rec, depth);
            } else {
                r = OnItem(rec, depth);
                if (r > 0) {
                    if (depth < maxLevel_) {
                        const qsizetype before = PathPush(rec.Name);
                        path_ += PathDelim;
                        r = Scan();
                        PathPop(before);
                    }
                    if (r >= 0)
                        r = OnFolderDone(rec, depth);
                }
            }
        } while (r >= 0 && (next = fs_->FindNext(rec)) == 0);
        fs_->FindClose(rec);
        // An entry that could not be described: the folder's listing failed.
        if (r >= 0 && next != 0 && next != Win32::ERROR_NO_MORE_FILES) {
            lastError_ = next;
            OnError(path_, next);
            r = -1;
        }
    }
    --level_;
    return OnLeave(r);
}

bool TreeScan::Admit(const TSearchRec& rec, int depth)
{
    const bool item = rec.Kind == TSearchRec::EntryKind::File || rec.Kind == TSearchRec::EntryKind::Folder;
    // Never descend into a link: links, devices, FIFOs and sockets are not items.
    if (!item && !passLinks_) {
        if (LogEnabled(5))
            AppLog->Write(5, Format(u"TreeScan: skipped \"%s\" (not a file or folder)", FullPath(rec.Name)));
        OnNonItem(rec, depth);
        return false;
    }
    if (!rec.NameValid || CannotBeItem(rec.Name)) {
        OnError(FullPath(OneLine(rec.Name)), Win32::ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

bool TreeScan::IsSkipped(const TSearchRec& rec) const
{
    if (rec.Name == u"." || rec.Name == u"..")
        return true;
    return IsVolumeOwnFolder(path_, rec.Name);
}

bool TreeScan::IsVolumeOwnFolder(const QString& folder, QStringView name)
{
    // A mounted Windows volume shows the first two at its root, an ext2/3/4
    // volume the last (root's alone, refilled by fsck); their hidden and
    // system bits cannot be seen here, so the name and the place decide.
    // Elsewhere each is an ordinary folder.
    if (name != u"$RECYCLE.BIN" && name != u"System Volume Information" && name != u"lost+found")
        return false;
    return IsMountPoint(folder);
}

void TreeScan::OnEnter(const QString&)
{
}

int TreeScan::OnLeave(int r)
{
    return r;
}

void TreeScan::OnError(const QString&, uint32_t)
{
}

int TreeScan::OnFolderDone(const TSearchRec&, int)
{
    return 1;
}

int TreeScan::OnItem(const TSearchRec&, int)
{
    return 1;
}

void TreeScan::OnNonItem(const TSearchRec&, int)
{
}

// ---------------------------------------------------------------- TreeReadAhead

TreeReadAhead::TreeReadAhead(const QString& root, int maxLevel, std::shared_ptr<const RootFolder> folder,
                             TPassword* account)
    : root_(root.endsWith(PathDelim) ? root : root + PathDelim),
      maxLevel_(ClampFolderLevel(maxLevel)),
      folder_(std::move(folder))
{
    pending_.emplace(Place(), Folder{root_, 0});
    running_ = kThreads;
    threads_.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i)
        threads_.emplace_back([this, account] { Run(account); });
}

TreeReadAhead::~TreeReadAhead()
{
    {
        const std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

bool TreeReadAhead::PlaceOf(const QString& pattern, Place& place) const
{
    if (!pattern.startsWith(root_) || !pattern.endsWith(QLatin1String("*.*")))
        return false;
    const QByteArray below = QFile::encodeName(pattern.mid(root_.size(), pattern.size() - root_.size() - 3));
    place.assign(below.constData(), size_t(below.size()));
    for (char& c : place) {
        if (c == '/')
            c = '\0';
    }
    return place.empty() || place.back() == '\0';
}

bool TreeReadAhead::MayList() const
{
    if (pending_.empty())
        return false;
    // The folder the walk needs next is listed whatever waits.
    return ready_.size() < kMaxWaiting || ready_.empty() || pending_.begin()->first < ready_.begin()->first;
}

ListingAhead TreeReadAhead::Take(const QString& pattern)
{
    Place place;
    if (!PlaceOf(pattern, place))
        return nullptr;
    std::unique_lock<std::mutex> guard(lock_);
    // The walk goes on in order: what lies before this place it passed over.
    taken_ = place;
    ready_.erase(ready_.begin(), ready_.lower_bound(place));
    pending_.erase(pending_.begin(), pending_.lower_bound(place));
    changed_.notify_all();
    for (;;) {
        const auto ready = ready_.find(place);
        if (ready != ready_.end()) {
            ListingAhead listing = std::move(ready->second);
            ready_.erase(ready);
            changed_.notify_all();
            return listing;
        }
        if (running_ == 0 || (!pending_.count(place) && !listing_.count(place)))
            return nullptr;
        changed_.wait(guard);
    }
}

void TreeReadAhead::Run(TPassword* account)
{
    std::optional<TPasswordScope> scope;
    if (account)
        scope.emplace(*account);
    std::unique_lock<std::mutex> guard(lock_);
    // Without the account nothing is read: the walk lists every folder itself.
    while (!stop_ && (!scope || scope->Active())) {
        changed_.wait(guard, [this] { return stop_ || MayList() || (pending_.empty() && listing_.empty()); });
        if (stop_ || !MayList())
            break;
        const auto next = pending_.begin();
        const Place place = next->first;
        const Folder folder = next->second;
        pending_.erase(next);
        listing_.insert(place);
        guard.unlock();

        ListingAhead listing = ReadListingAhead(folder.path + QStringLiteral("*.*"), kListEveryEntry, folder_.get());
        std::vector<std::pair<Place, Folder>> found;
        if (folder.depth < maxLevel_) {
            for (const QByteArray& name : SubfoldersOf(*listing)) {
                const QString decoded = QFile::decodeName(name);
                // A name that does not survive the way back is never entered by the walk.
                if (QFile::encodeName(decoded) != name || TreeScan::IsVolumeOwnFolder(folder.path, decoded))
                    continue;
                Place below = place;
                below.append(name.constData(), size_t(name.size()));
                below.push_back('\0');
                found.emplace_back(std::move(below), Folder{folder.path + decoded + PathDelim, folder.depth + 1});
            }
        }

        guard.lock();
        listing_.erase(place);
        // Passed over while it was read: neither it nor its folders are wanted.
        if (place >= taken_) {
            ready_.emplace(place, std::move(listing));
            for (auto& f : found)
                pending_.emplace(std::move(f));
        }
        changed_.notify_all();
    }
    --running_;
    changed_.notify_all();
}

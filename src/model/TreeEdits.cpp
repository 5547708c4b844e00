// The tree's edits that keep the newest-copy rule: copies added and removed,
// marks for deletion, a source attached after its scan or detached, and the
// evaluation at the end of an analysis.

#include "model/Structure.h"

#include "filesystem/Fsi.h"
#include "filesystem/TargetFile.h"
#include "foundation/Log.h"
#include "foundation/TBinIdx.h"
#include "model/Errorlist.h"
#include "model/Sources.h"

#include <algorithm>

namespace {

// Whether a name held on a source (its path there) is a target an
// interrupted synchronisation set aside.
bool IsSetAside(const QString& path)
{
    return !TargetFile::AsideOriginal(QStringView(path).mid(path.lastIndexOf(u'/') + 1)).isEmpty();
}

} // namespace

Structure* Structure::NextWithin(const Structure* root, const Structure* s)
{
    if (s->FirstChild())
        return s->FirstChild();
    for (; s != root; s = s->Parent()) {
        if (s->Next())
            return s->Next();
    }
    return nullptr;
}

StructLink* Structure::AddLink(Source* source, const TSearchRec* entry, bool readVersion)
{
    if (!WithinLevel(source))
        return nullptr;
    if (StructLink* existing = FindLink(source)) {
        if (!entry || !existing->IsMissing())
            return existing;
        // A copy recorded as missing before this source was read: the entry
        // found now replaces it, so that an existing file is never taken for
        // one to create.
        existing->UpdateCounters(Counting::Subtract);
        DestroyLink(existing);
    }
    StructLink* link = Tree()->NewLink(this, source, entry);
    if (!link)
        return nullptr;
    if (readVersion || (link->CanRead() && source->Has(SourceOptions::VerInfoUse)))
        link->ReadVersionInfo();
    InsertLink(link);
    return link;
}


void Structure::MarkForDeletion(bool mark)
{
    if (IsDeleteMarked() == mark)
        return;
    // Taking a mark off also takes off the marks of the folders above and
    // of all they hold: the ghost rules' marks among them are noted.
    Structure* top = this;
    uint16_t up = 0;
    for (; !mark && top->parent_ && top->parent_->IsDeleteMarked(); ++up)
        top = top->parent_;
    std::vector<Structure*> ghosts;
    for (Structure* s = top; !mark && s; s = NextWithin(top, s))
        if (s->IsGhostMarked())
            ghosts.push_back(s);
    ApplyMark(mark);
    if (IsDeleteMarked() != mark)
        return; // it holds case twins
    StructTree& tree = *Tree();
    const uint64_t order = ++tree.markClock_;
    if (!mark) {
        tree.NoteUnmark(*this, *top, up, ghosts, order);
        return;
    }
    // A mark covers the item and all it holds, each as it is now, and
    // replaces every earlier mark or unmark there for good.
    for (Structure* s = this; s; s = NextWithin(this, s)) {
        StructTree::Choice& choice = tree.ChoiceFor(StructTree::MarkKey(s));
        choice.mark = StructTree::Choice::Mark::Marked;
        choice.markSeen = StructTree::SeenNow(*s);
        choice.markOrder = order;
        choice.extentUp = 0;
    }
}


void Structure::ApplyMark(bool mark)
{
    if (IsDeleteMarked() == mark)
        return;
    // Deleting it would delete case twins, of which one is unknown to the tree.
    if (mark && HoldsCaseTwins())
        return;
    AccountLinks(Counting::Subtract);
    StructTree& tree = *Tree();
    if (mark)
        tree.userMarks_ = true;
    constexpr uint8_t kMarks = uint8_t(ItemFlags::DeleteMarked) | uint8_t(ItemFlags::GhostMarked);
    flags_ = mark ? uint8_t(flags_ | uint8_t(ItemFlags::DeleteMarked)) : uint8_t(flags_ & ~kMarks);

    if (!mark) {
        if (parent_ && parent_->IsDeleteMarked())
            parent_->ApplyMark(false);
        // Only a source whose copies are in the tree can lack the item: one
        // not read yet may hold it, and a create there would overwrite it.
        for (Source* source = NextSource(nullptr); source; source = NextSource(source)) {
            if (source->IsFilled())
                AddMissingLink(source);
        }
    }
    if (IsFolder()) {
        for (Structure* child = firstChild_; child; child = child->next_)
            child->ApplyMark(mark);
    }
    if (mark) {
        for (StructLink* link = firstLink_; link; link = link->Next()) {
            if (link->IsMissing())
                link->DeleteNode();
        }
        for (;;) {
            StructLink* missing = firstLink_;
            while (missing && !missing->IsMissing())
                missing = missing->Next();
            if (!missing)
                break;
            RemoveLink(missing->GetSource());
        }
    }
    UpdateStatuses(WithImages::Yes);
    AccountLinks(Counting::Add);
}


StructLink* Structure::AddMissingLink(Source* source)
{
    if (IsDeleteMarked() || source->Has(SourceState::Disabled) || source->Has(SourceState::Unreachable))
        return nullptr;
    // Nothing is created for a name with case twins.
    if (IsLeftForTwins())
        return nullptr;
    if (!WithinLevel(source))
        return nullptr;
    if (parent_ && !parent_->FindLink(source))
        return nullptr;
    if (!MasksAccept(source))
        return nullptr;
    // Also where the user takes a mark off: the name is held otherwise there.
    if (Tree()->NonItemAt(*source, this))
        return nullptr;
    return AddLink(source, nullptr, false);
}


bool Structure::LackedBy(const Source* source) const
{
    const StructLink* link = FindLink(source);
    return (!link || link->IsMissing()) && WithinLevel(source) && MasksAccept(source);
}


bool Structure::RemoveLink(const Source* source, bool* newestRemoved)
{
    StructLink* link = FindLink(source);
    if (!link) {
        if (newestRemoved)
            *newestRemoved = false;
        return false;
    }
    const bool wasNewest = link->IsNewest();
    DestroyLink(link);
    if (wasNewest) {
        // Every caller has taken the item out of the counters already:
        // choosing again must not take it out a second time.
        if (!SetNewest(nullptr, WithCounters::No)) {
            for (StructLink* missing = firstLink_; missing;) {
                StructLink* next = missing->Next();
                if (missing->IsMissing())
                    DestroyLink(missing);
                missing = next;
            }
        }
    }
    if (newestRemoved)
        *newestRemoved = wasNewest;
    return true;
}


void StructTree::Clear()
{
    index_->Clear();
    scans_.clear(); // before the items: nothing of them to forget there
    while (firstRoot_)
        DeleteItem(firstRoot_);
    choices_.clear();
    choicePaths_.clear();
    BeginAnalysis();
    copiesDeleted_ = false;
    ghostMarks_ = false;
    userMarks_ = false;
}


void StructTree::BeginAnalysis()
{
    attachBegun_ = false;
    choicesBeforeAttach_.clear();
    choicePathsBeforeAttach_.clear();
}


void StructTree::RestoreChoicesBeforeAttach()
{
    if (attachBegun_) {
        choices_ = std::move(choicesBeforeAttach_);
        choicePaths_ = std::move(choicePathsBeforeAttach_);
    }
    BeginAnalysis();
}


void StructTree::DropAllCopies()
{
    auto choices = std::move(choices_);
    auto paths = std::move(choicePaths_);
    Clear();
    choices_ = std::move(choices);
    choicePaths_ = std::move(paths);
}


bool StructTree::DeleteItem(Structure* item)
{
    if (!item)
        return true;
    // The subtree's copies leave the counters before any of it goes.
    for (Structure* s = item; s; s = Structure::NextWithin(item, s))
        s->AccountLinks(Counting::Subtract);
    FreeItem(item);
    return true;
}


QString StructTree::MarkKey(const Structure* item)
{
    QString key = item->LowerName();
    for (const Structure* p = item->Parent(); p; p = p->Parent())
        key.prepend(p->LowerName() + u'/');
    return key;
}


void StructTree::BeginAttach(const std::vector<const Source*>& readNow)
{
    // What a synchronisation deleted everywhere is no item any more.
    if (copiesDeleted_) {
        copiesDeleted_ = false;
        for (Structure* item = firstRoot_; item;) {
            bool anyPresent = false;
            for (const StructLink* link = item->firstLink_; link && !anyPresent; link = link->Next())
                anyPresent = !link->IsMissing();
            if (anyPresent) {
                item = Next(item, AllLevels);
                continue;
            }
            Structure* next = Next(item, SkipBelow);
            DeleteItem(item);
            item = next;
        }
    }
    choicesBeforeAttach_ = choices_;
    choicePathsBeforeAttach_ = choicePaths_;
    attachBegun_ = true;
    if (!choices_.isEmpty())
        DropChangedChoices(readNow);
    // The ghost rules mark apart from the user's marks, which the
    // evaluation applies again on top.
    ClearMarks();
}


void StructTree::ClearMarks()
{
    if (!ghostMarks_ && !userMarks_)
        return;
    ghostMarks_ = false;
    userMarks_ = false;
    constexpr uint8_t kMarks = uint8_t(ItemFlags::DeleteMarked) | uint8_t(ItemFlags::GhostMarked);
    for (Structure* item = Next(nullptr, AllLevels); item; item = Next(item, AllLevels))
        item->flags_ = uint8_t(item->flags_ & ~kMarks);
}


bool StructTree::MarksGhostsNow(const Source& source) const
{
    if (!source.MarksGhosts() || source.Has(SourceState::BadCredentials))
        return false;
    const auto scan = scans_.find(&source);
    return scan != scans_.end() && scan->second.complete && !scan->second.noFile;
}


bool StructTree::AttachSource(Source* source, const SourceScan* scan, ErrorList* errors)
{
    if (source->Has(SourceState::Disabled) || source->Has(SourceState::Unreachable))
        return false;
    // Only a complete scan lets a source in: one read in part would mark
    // everything it did not reach for deletion on every source. What the
    // scan saw stays for the runs that do not read the source again: its
    // ghost rule applies then as well, to what other sources bring.
    if (scan) {
        if (!scan->complete)
            return false;
        scans_[source] = *scan;
        if (source->MarksGhosts() && scan->noFile) {
            // A folder holding no file may stand where a volume is not
            // mounted: its ghosts would be everything every other source holds.
            LogWrite(3, QStringLiteral("ERROR: no ghost marks from the folder holding no file ") +
                            source->GetPath(PathRoot::Folder));
            if (errors)
                errors->Add(source, QString(), QStringLiteral("the folder holds no file: is its volume mounted?"));
        }
    } else if (!source->IsFilled()) {
        return false;
    } else if (const auto kept = scans_.find(source); kept != scans_.end()) {
        // A synchronisation may have filled or emptied it since its scan.
        kept->second.noFile = !HoldsAFile(*source);
    }
    const auto kept = scans_.find(source);
    // Names held as links were reported when the source was read.
    AttachCopies(*source, MarksGhostsNow(*source), kept != scans_.end() ? &kept->second : nullptr,
                 scan ? errors : nullptr);
    source->Set(SourceState::Filled, true);
    return true;
}


void StructTree::AttachCopies(Source& source, bool ghosts, const SourceScan* scan, ErrorList* errors)
{
    if (!source.CanCreate() || (scan && scan->rootBlocked))
        return;
    const int32_t limit = source.MaxFolderLevel;
    for (Structure* item = Next(nullptr, limit); item;) {
        // Below a blocked folder the source's contents are unknown: nothing
        // is added or marked there.
        bool skipBelow = scan && scan->blocked.count(item) != 0;
        // A missing copy from before (a mark the user took off) lacks the
        // item all the same.
        const StructLink* own = item->FindLink(&source);
        if (!item->IsDeleteMarked() && (!own || own->IsMissing())) {
            if (const QString* nonItem = NonItemAt(source, item)) {
                // A link, a special file or the volume's own folder holds the
                // name here: nothing is copied or deleted for it (nor below
                // it) on this source.
                skipBelow = true;
                if (errors && !nonItem->isEmpty() && item->MasksAccept(&source))
                    errors->Add(&source, *nonItem, IsSetAside(*nonItem) ? TargetFile::SetAsideText() : NotAnItemText());
            } else if (ghosts && item->LackedBy(&source)) {
                // An item the source's masks refuse was never looked for there.
                MarkGhost(item, source);
                skipBelow = true;
            } else if (!own) {
                item->AddMissingLink(&source);
            }
        }
        item = Next(item, skipBelow ? SkipBelow : limit);
    }
}


const QString* StructTree::NonItemAt(const Source& source, const Structure* item) const
{
    const auto kept = scans_.find(&source);
    if (kept == scans_.end() || kept->second.nonItems.isEmpty())
        return nullptr;
    const NonItemNames& names = kept->second.nonItems;
    const auto found = names.constFind({item->Parent(), item->LowerName()});
    return found != names.cend() ? &*found : nullptr;
}


std::vector<QString> StructTree::SetAsideOn(const Source& source) const
{
    std::vector<QString> paths;
    const auto kept = scans_.find(&source);
    if (kept == scans_.end())
        return paths;
    for (const QString& path : kept->second.nonItems)
        if (!path.isEmpty() && IsSetAside(path))
            paths.push_back(path);
    return paths;
}


bool StructTree::MarkGhost(Structure* item, const Source& source)
{
    // The subtree stays out of the counters (and the view) while it is
    // marked: the analysis's evaluation counts every copy once, afterwards.
    for (Structure* s = item; s; s = Structure::NextWithin(item, s))
        s->LockCounters(CounterLock::Raise);
    const auto mark = [&source](const auto& self, Structure* s) -> bool {
        if (s->IsFolder()) {
            // What the source's masks refuse inside, or what lies below its
            // depth limit, was never looked for there: it stays, and so does
            // the folder that holds it.
            bool keeps = false;
            for (Structure* child = s->FirstChild(); child; child = child->Next()) {
                if (child->IsDeleteMarked())
                    continue;
                if (!child->LackedBy(&source) || !self(self, child))
                    keeps = true;
            }
            if (keeps)
                return false;
        }
        s->ApplyMark(true);
        if (!s->IsDeleteMarked())
            return false; // it holds case twins
        s->flags_ = uint8_t(s->flags_ | uint8_t(ItemFlags::GhostMarked));
        return true;
    };
    const bool marked = mark(mark, item);
    ghostMarks_ = ghostMarks_ || marked;
    for (Structure* s = item; s; s = Structure::NextWithin(item, s))
        s->LockCounters(CounterLock::Lower);
    return marked;
}


KeptMarks::KeptMarks(const StructTree& tree, const std::vector<const Source*>& absent)
{
    std::vector<const Source*> ghosts;
    for (const Source* source : absent)
        if (source->MarksGhosts())
            ghosts.push_back(source);
    if (ghosts.empty())
        return;
    for (const Structure* item = tree.Next(nullptr, StructTree::AllLevels); item;
         item = tree.Next(item, StructTree::AllLevels)) {
        if (!item->IsDeleteMarked() ||
            std::none_of(ghosts.begin(), ghosts.end(), [item](const Source* s) { return item->LackedBy(s); }))
            continue;
        // With every marked folder above it: the climb stops at one kept
        // already, or at the unmarked folder that holds the marked subtree.
        for (const Structure* s = item; s && s->IsDeleteMarked() && kept_.insert(s).second; s = s->Parent()) {
        }
    }
}


bool StructTree::DetachSource(Source* source)
{
    const bool filled = source->IsFilled();
    Structure* item = firstRoot_;
    while (item) {
        item->AccountLinks(Counting::Subtract);
        item->LockCounters(CounterLock::Raise);
        bool newestRemoved = false;
        item->RemoveLink(source, &newestRemoved);

        bool anyPresent = false;
        for (const StructLink* link = item->firstLink_; link && !anyPresent; link = link->Next())
            anyPresent = !link->IsMissing();
        if (!anyPresent) {
            // Its subtree's copies leave the counters in their destructors.
            Structure* next = Next(item, StructTree::SkipBelow);
            DeleteItem(item);
            item = next;
            continue;
        }
        if (newestRemoved)
            item->SetNewest(nullptr, WithCounters::No);
        item->LockCounters(CounterLock::Lower);
        item->UpdateStatuses(WithImages::No);
        item->AccountLinks(Counting::Add);
        item = Next(item, StructTree::AllLevels);
    }
    source->Set(SourceState::Changed, false);
    source->Set(SourceState::Filled, false);
    // What its walk met goes with what it found.
    source->SetLastWalk({});
    scans_.erase(source);
    if (filled)
        RenewGhostMarks();
    return true;
}

void StructTree::RenewGhostMarks()
{
    bool anyRule = false;
    for (const Source* s = NextSource(nullptr); s && !anyRule; s = NextSource(s))
        anyRule = s->IsFilled() && s->MarksGhosts();
    if (!ghostMarks_ && !anyRule && choices_.isEmpty())
        return;
    // The marks of the sources still filled, made as an analysis makes
    // them, with every copy out of the counters meanwhile; then the
    // evaluation, with the user's choices.
    for (Structure* item = Next(nullptr, AllLevels); item; item = Next(item, AllLevels)) {
        item->AccountLinks(Counting::Subtract);
        item->LockCounters(CounterLock::Raise);
    }
    ClearMarks();
    for (Source* s = NextSource(nullptr); s; s = NextSource(s)) {
        if (!s->IsFilled() || s->Has(SourceState::Disabled) || s->Has(SourceState::Unreachable))
            continue;
        const auto kept = scans_.find(s);
        if (kept != scans_.end())
            kept->second.noFile = !HoldsAFile(*s);
        AttachCopies(*s, MarksGhostsNow(*s), kept != scans_.end() ? &kept->second : nullptr, nullptr);
    }
    for (Structure* item = Next(nullptr, AllLevels); item; item = Next(item, AllLevels))
        item->LockCounters(CounterLock::Lower);
    Evaluate();
}


bool StructTree::HoldsAFile(const Source& source) const
{
    for (const Structure* item = Next(nullptr, AllLevels); item; item = Next(item, AllLevels))
        if (!item->IsFolder())
            if (const StructLink* link = item->FindLink(&source); link && !link->IsMissing())
                return true;
    return false;
}

void StructTree::ForgetSource(const Source* source)
{
    scans_.erase(source);
    const auto notOf = [source](SeenCopies& seen) {
        std::erase_if(seen, [source](const Seen& s) { return s.source == source; });
    };
    std::vector<QString> emptied;
    for (auto c = choices_.begin(); c != choices_.end(); ++c) {
        Choice& choice = *c;
        notOf(choice.markSeen);
        notOf(choice.ghostSeen);
        notOf(choice.newestSeen);
        std::erase_if(choice.overwrite, [source](const auto& o) { return o.source == source; });
        std::erase_if(choice.handling, [source](const auto& h) { return h.source == source; });
        for (auto& o : choice.overwrite)
            notOf(o.seen);
        for (auto& h : choice.handling)
            notOf(h.seen);
        if (choice.newest == source)
            choice.newest = nullptr;
        if (choice.IsEmpty())
            emptied.push_back(c.key());
    }
    for (const QString& key : emptied)
        DropChoice(key);
}

StructTree::~StructTree()
{
    Clear();
}

void StructTree::Evaluate()
{
    // What earlier analyses left on names found since to have case twins:
    // marks for deletion and missing copies go (before the counters start
    // afresh). A subtree without twins is passed over whole.
    for (Structure* item = Next(nullptr, StructTree::AllLevels); item;) {
        if (!item->HoldsCaseTwins()) {
            item = Next(item, StructTree::SkipBelow);
            continue;
        }
        item->ApplyMark(false);
        // Nor does the user's mark on it, or on a folder holding it, stand.
        if (!choices_.isEmpty())
            DropMarksFrom(MarkKey(item));
        if (item->IsLeftForTwins()) {
            for (StructLink* link = item->FirstLink(); link;) {
                StructLink* next = link->Next();
                if (link->IsMissing()) {
                    link->DeleteNode();
                    item->RemoveLink(link->GetSource());
                }
                link = next;
            }
        }
        item = Next(item, StructTree::AllLevels);
    }
    MarkedAt marked;
    if (!choices_.isEmpty())
        marked = ApplyChosenMarks();
    // Only newest copies and overwrite marks chosen need a pass of their own.
    const bool chosen = std::any_of(choices_.cbegin(), choices_.cend(), [](const Choice& c) {
        return c.newest || !c.overwrite.empty();
    });
    for (Source* s = NextSource(nullptr); s; s = NextSource(s))
        s->ResetCounters();
    // Every item's newest afresh; the user's choices then on top.
    for (Structure* item = Next(nullptr, StructTree::AllLevels); item; item = Next(item, StructTree::AllLevels)) {
        for (StructLink* link = item->FirstLink(); link; link = link->Next())
            link->Set(LinkFlags::Overwrite, false);
        item->SetNewest(nullptr, WithCounters::No);
        if (!chosen) {
            item->UpdateStatuses(WithImages::No);
            item->AccountLinks(Counting::Add);
        }
    }
    if (!chosen)
        return;
    ApplyChosenNewest(marked);
    for (Structure* item = Next(nullptr, StructTree::AllLevels); item; item = Next(item, StructTree::AllLevels)) {
        item->UpdateStatuses(WithImages::No);
        item->AccountLinks(Counting::Add);
    }
}

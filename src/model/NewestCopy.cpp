// The newest-copy rule: the order of an item's copies, which one is newest,
// each copy's status and its share of its source's counters.

#include "model/Structure.h"

#include "model/Sources.h"
#include "platform/FileTime.h"

#include <algorithm>

// Gives a positive result when a ranks above b, a negative one when it ranks below, and zero when
// they rank equal. Missing copies rank below present ones. When both copies carry version
// information, the product version decides first, then the file version, then the build kind. When
// only one copy carries it, that copy wins only if its own source has VerInfoNull. Otherwise the
// time decides, then the size.
int StructLink::Compare(const StructLink* a, const StructLink* b)
{
    // A null b, as when an item has no newest copy, ranks below everything, so UpdateStatus then
    // sees 1.
    if (!b)
        return 1;
    if (a == b)
        return 0;
    if (a->IsMissing())
        return b->IsMissing() ? 0 : -1;
    if (b->IsMissing())
        return 1;

    const bool av = a->Has(LinkState::HasVersionInfo);
    const bool bv = b->Has(LinkState::HasVersionInfo);
    if (av && bv) {
        // A copy flagged with version information but holding no rare data compares as a
        // default-constructed Rare.
        static const Rare kNone;
        const Rare* ra = a->RareData();
        const Rare* rb = b->RareData();
        const Rare& va = ra ? *ra : kNone;
        const Rare& vb = rb ? *rb : kNone;
        if (va.productVersion != vb.productVersion)
            return va.productVersion > vb.productVersion ? 1 : -1;
        if (va.fileVersion != vb.fileVersion)
            return va.fileVersion > vb.fileVersion ? 1 : -1;
        if (va.buildKind != vb.buildKind)
            return int32_t(va.buildKind) > int32_t(vb.buildKind) ? 1 : -1;
        // Only a's source is asked here. Without VerInfoUseTS, equal versions and equal sizes are
        // final. With it, or with differing sizes, the time and size tests below still run.
        if (!a->GetSource()->Has(SourceOptions::VerInfoUseTS) && a->size_ == b->size_)
            return 0;
    } else if (av && a->GetSource()->Has(SourceOptions::VerInfoNull)) {
        return 1;
    } else if (bv && b->GetSource()->Has(SourceOptions::VerInfoNull)) {
        return -1;
    }

    if (const int byTime = CompareTimes(a->time_, b->time_))
        return byTime;
    if (a->size_ != b->size_)
        return a->size_ > b->size_ ? 1 : -1;
    return 0;
}

int StructLink::CompareTimes(FILETIME a, FILETIME b)
{
    const int64_t d = FileTimeDifference(a, b);
    // The bounds are exclusive. A difference of exactly kTimeTolerance still counts as equal; one
    // unit more makes a the later copy.
    if (d > int64_t(kTimeTolerance))
        return 1;
    if (d < -int64_t(kTimeTolerance))
        return -1;
    return 0;
}

FILETIME Structure::OldestTime() const
{
    // This is the largest FILETIME. An item with no present copy returns it unchanged.
    FILETIME oldest = ~FILETIME(0);
    for (const StructLink* link = firstLink_; link; link = link->Next())
        if (!link->IsMissing())
            oldest = std::min(oldest, link->Time());
    return oldest;
}

// The newest copy can act when it is present and readable; any other copy can act only when it can
// receive a copy. An item with no newest copy gives no copy any action.
bool StructLink::CanAct() const
{
    const StructLink* newest = Item()->Newest();
    if (!newest)
        return false;
    if (newest == this)
        return !IsMissing() && CanRead();
    return CanReceiveCopy();
}

LinkStatus StructLink::UpdateStatus()
{
    const bool overwrite = IsOverwriteMarked();
    const StructLink* newest = Item()->Newest();
    const int a = Compare(this, newest);

    LinkStatus status;
    if (Item()->IsFolder()) {
        static constexpr LinkStatus kFolder[6] = {
            LinkStatus::FolderPresent,  LinkStatus::FolderPresentOpen,  LinkStatus::FolderMissing,
            LinkStatus::FolderMissingOpen, LinkStatus::FolderDeleting, LinkStatus::FolderDeletingOpen};
        // k selects present (0), missing (1) or deleting (2), and e selects open. For example, a
        // deleting copy shown open gives kFolder[2*2+1], FolderDeletingOpen; a missing closed one
        // gives kFolder[2], FolderMissing.
        const int k = Item()->IsDeleteMarked() && CanWrite() ? 2 : IsMissing() ? 1 : 0;
        const LinkViewHooks* view = ShownIn();
        const int e = view && view->isOpen && view->isOpen(*this) ? 1 : 0;
        status = kFolder[2 * k + e];
    } else if (!CanAct()) {
        // With no newest copy, a is 1, so every file copy here gets FileNoAction.
        status = IsMissing() || a != 0 ? LinkStatus::FileNoAction
                 : overwrite          ? LinkStatus::FileOverwriteMarked
                                      : LinkStatus::FileUpToDate;
    } else if (Item()->IsDeleteMarked() && CanWrite()) {
        status = LinkStatus::FileDelete;
    } else if (newest == this) {
        status = LinkStatus::FileNewest;
    } else if (a == 0 || a == 1) {
        status = overwrite ? LinkStatus::FileOverwriteMarked : LinkStatus::FileUpToDate;
    } else if (IsMissing() && CanCreate()) {
        status = LinkStatus::FileCreate;
    } else {
        status = LinkStatus::FileOutdated;
    }

    status_ = int8_t(status);
    // The overwrite mark is cleared on copies that are created, deleted, newest or outdated; every
    // other status keeps it.
    switch (status) {
    case LinkStatus::FileCreate:
    case LinkStatus::FileDelete:
    case LinkStatus::FileNewest:
    case LinkStatus::FileOutdated:
        Set(LinkFlags::Overwrite, false);
        break;
    default:
        break;
    }
    return status;
}

// Maps each status to the counter of the copy's own source. Folder and file statuses of the same
// kind share a counter.
SourceCounter* StructLink::CounterOf(LinkStatus status) const
{
    Source* source = GetSource();
    switch (status) {
    case LinkStatus::FolderMissing:
    case LinkStatus::FolderMissingOpen:
    case LinkStatus::FileCreate:
        return &source->Missing;
    case LinkStatus::FolderPresent:
    case LinkStatus::FolderPresentOpen:
    case LinkStatus::FileNewest:
    case LinkStatus::FileUpToDate:
        return &source->Updated;
    case LinkStatus::FolderDeleting:
    case LinkStatus::FolderDeletingOpen:
    case LinkStatus::FileDelete:
        return &source->Deleting;
    case LinkStatus::FileOverwriteMarked:
    case LinkStatus::FileOutdated:
        return &source->Outdated;
    default:
        return nullptr; // not computed yet, or no action possible
    }
}

// The amounts must match between Subtract and Add: callers subtract under the old status before
// changing anything and add under the new one afterwards, as SetOverwrite does.
void StructLink::UpdateCounters(Counting counting)
{
    SourceCounter* counter = CounterOf(Status());
    if (!counter)
        return;
    uint64_t size = size_;
    // A copy still to be created counts the newest copy's size, the bytes it will receive, not its
    // own.
    if (Status() == LinkStatus::FileCreate) {
        if (const StructLink* newest = Item()->Newest())
            size = newest->size_;
    }
    if (counting == Counting::Subtract) {
        counter->files -= 1;
        counter->bytes -= size;
    } else {
        counter->files += 1;
        counter->bytes += size;
    }
}

bool StructLink::NeedsWriter() const
{
    // A copy needs writing when it is not the newest and is either out of step or marked for
    // overwrite.
    return !IsNewest() && (!IsInSync() || IsOverwriteMarked());
}

bool StructLink::NeedsDeletion() const
{
    return !IsMissing() && CanWrite() && Item()->IsDeleteMarked();
}

void StructLink::SetOverwrite(bool on)
{
    // Only a copy in sync can carry the mark. Asking to mark an out-of-step copy clears the mark
    // instead.
    const bool wanted = on && IsInSync();
    if (wanted == IsOverwriteMarked())
        return;
    UpdateCounters(Counting::Subtract);
    Set(LinkFlags::Overwrite, wanted);
    UpdateStatus();
    UpdateCounters(Counting::Add);
}

// Newest first; among equal copies the higher drive class first, a later
// source's copy before an earlier one's of the same class. Placed by
// insertion, once: the comparison is not transitive, so the list is never
// sorted.
void Structure::InsertLink(StructLink* link)
{
    const Source* source = link->GetSource();
    const int32_t cls = int32_t(source->GetDriveClass());
    StructLink* before = nullptr;
    StructLink* at = firstLink_;
    // The walk ends at the first copy that ranks below the new one. Example: if source 2's copy is
    // equal in rank and class to source 5's new copy, 2 <= 5 ends the walk, so source 5's copy
    // goes before source 2's.
    for (; at; before = at, at = at->Next()) {
        const int c = StructLink::Compare(at, link);
        if (c < 0)
            break;
        if (c == 0) {
            // Among equals of one class the later source (display numbers
            // follow the list) comes first, as when all are read in order:
            // a source read again alone finds the same newest copy.
            const Source* other = at->GetSource();
            const int32_t atCls = int32_t(other->GetDriveClass());
            if (atCls < cls || (atCls == cls && other->DisplayNumber() <= source->DisplayNumber()))
                break;
        }
    }
    link->SetNext(at);
    // With no predecessor, the new copy becomes the head of the chain.
    if (before)
        before->SetNext(link);
    else
        firstLink_ = link;
}

// Rebuilds every item's chain by inserting its copies again in a fixed order. The newest marks,
// statuses and counters are left as they are.
void StructTree::PlaceLinksInSourceOrder()
{
    std::vector<StructLink*> links;
    for (Structure* item = Next(nullptr, AllLevels); item; item = Next(item, AllLevels)) {
        links.clear();
        for (StructLink* link = item->firstLink_; link; link = link->Next())
            links.push_back(link);
        if (links.size() < 2)
            continue;
        // As an analysis adds them: present copies source by source, then
        // the missing ones.
        std::sort(links.begin(), links.end(), [](const StructLink* a, const StructLink* b) {
            if (a->IsMissing() != b->IsMissing())
                return b->IsMissing();
            return a->GetSource()->DisplayNumber() < b->GetSource()->DisplayNumber();
        });
        item->firstLink_ = nullptr;
        for (StructLink* link : links) {
            // Clears the link so that InsertLink receives it detached from the old chain.
            link->SetNext(nullptr);
            item->InsertLink(link);
        }
    }
}

// Raises nest, and each needs a matching Lower. The count stops at UINT16_MAX and at zero. While
// it is above zero, UpdateStatuses and AccountLinks do nothing.
void Structure::LockCounters(CounterLock lock)
{
    if (lock == CounterLock::Raise) {
        if (counterLock_ < UINT16_MAX)
            ++counterLock_;
    }
    else if (counterLock_ > 0)
        --counterLock_;
}

bool Structure::SetNewest(StructLink* link, WithCounters counters)
{
    // A given link that is foreign to this item, unreadable or missing returns false with nothing
    // changed. A null link takes the first readable present copy in chain order, which InsertLink
    // keeps newest first. The result tells whether the item now has a newest copy.
    if (IsLeftForTwins()) {
        // No copy of a name with case twins is read: nothing is copied for it.
        link = nullptr;
    } else if (link) {
        // A missing copy cannot be read from: it is never the newest.
        if (link->Item() != this || !link->CanRead() || link->IsMissing())
            return false;
        if (link->IsNewest())
            return true;
    } else {
        for (link = firstLink_; link && (!link->CanRead() || link->IsMissing()); link = link->Next()) {
        }
    }
    const auto choose = [this, link] {
        for (StructLink* l = firstLink_; l; l = l->Next())
            l->flags_ = l == link ? uint8_t(l->flags_ | StructLink::kNewest) : uint8_t(l->flags_ & ~StructLink::kNewest);
    };
    // Counters come off under the old statuses and go back under the new ones. While counters are
    // locked, only the marks change.
    if (counters == WithCounters::Yes) {
        AccountLinks(Counting::Subtract);
        choose();
        UpdateStatuses(WithImages::No);
        AccountLinks(Counting::Add);
    } else {
        choose();
    }
    return link != nullptr;
}

void Structure::UpdateStatuses(WithImages images)
{
    // While counters are locked, statuses stay as they were, which keeps them matching the counts
    // already taken.
    if (counterLock_ > 0)
        return;
    for (StructLink* link = firstLink_; link; link = link->Next()) {
        const LinkStatus status = link->UpdateStatus();
        if (images == WithImages::Yes) {
            if (const LinkViewHooks* view = link->ShownIn(); view && view->showStatus)
                view->showStatus(*link, status);
        }
    }
}

void Structure::AccountLinks(Counting counting)
{
    if (counterLock_ > 0)
        return;
    for (StructLink* link = firstLink_; link; link = link->Next())
        link->UpdateCounters(counting);
}

// Sets each copy's InSync state and the item's kInSync flag, and returns true when no copy needs
// work. Example: a file item with no newest copy touches no copy's state and returns true.
bool Structure::CheckInSync()
{
    bool result = true;
    const auto examine = [&result](StructLink* link, bool outOfStep) {
        link->Set(LinkState::InSync, !outOfStep);
        if (outOfStep)
            result = false;
    };
    if (IsLeftForTwins()) {
        for (StructLink* link = firstLink_; link; link = link->Next())
            examine(link, false);
    } else if (IsDeleteMarked()) {
        for (StructLink* link = firstLink_; link; link = link->Next())
            examine(link, !link->IsMissing() && link->CanWrite());
    } else if (IsFolder()) {
        for (StructLink* link = firstLink_; link; link = link->Next())
            examine(link, link->IsMissing() && link->CanCreate());
    } else if (const StructLink* newest = Newest()) {
        for (StructLink* link = firstLink_; link; link = link->Next()) {
            if (link == newest)
                examine(link, false);
            else if (link->IsMissing())
                examine(link, link->CanCreate());
            else
                examine(link, link->CanWrite() &&
                                  (link->IsOverwriteMarked() || StructLink::Compare(link, newest) < 0));
        }
    }
    flags_ = result ? uint8_t(flags_ | kInSync) : uint8_t(flags_ & ~kInSync);
    return result;
}

void StructLink::SetCanRead(bool on)
{
    if (CanRead() == on)
        return;
    Set(LinkFlags::Read, on);
    // The newest copy must be readable, so any change of readability chooses it again with
    // counters.
    Item()->SetNewest(nullptr, WithCounters::Yes);
}

bool StructLink::UpdateStateImage(ChooseNewest choose)
{
    // Returns false, doing nothing, for a copy that is not shown. Otherwise the permission hook
    // runs first, then the newest copy may be chosen again.
    const LinkViewHooks* view = ShownIn();
    if (!view)
        return false;
    if (view->showPermissions)
        view->showPermissions(*this);
    if (choose == ChooseNewest::Yes)
        Item()->SetNewest(nullptr, WithCounters::Yes);
    return true;
}

// The user's choices in the review, kept apart from what the analysis
// computes: each stays on its item until a source read again holds a copy
// of it that is new or changed, and is applied again on top of every
// analysis and every detach.

#include "model/Structure.h"

#include "model/Sources.h"

#include <QSet>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

uint8_t FlagsOf(bool create, bool read, bool write)
{
    return uint8_t((create ? HandlingFlags::Create : 0) | (read ? HandlingFlags::Read : 0) |
                   (write ? HandlingFlags::Write : 0));
}

// The key of the folder holding key's item; empty at level 0.
QString ParentKey(const QString& key)
{
    const qsizetype slash = key.lastIndexOf(u'/');
    return slash < 0 ? QString() : key.left(slash);
}

} // namespace

bool StructTree::ChangedSince(const Structure& item, const SeenCopies& seen, const std::vector<const Source*>& readNow)
{
    for (const Source* source : readNow) {
        const StructLink* link = item.FindLink(source);
        if (!link || link->IsMissing())
            continue;
        const auto was = std::find_if(seen.begin(), seen.end(),
                                      [source](const Seen& s) { return s.source == source; });
        // A folder's own time tells nothing: what it holds does.
        if (was == seen.end() || (!item.IsFolder() && (was->time != link->Time() || was->size != link->Size())))
            return true;
    }
    return false;
}

void StructTree::NoteCopy(SeenCopies& seen, const StructLink& link)
{
    const Source* source = link.GetSource();
    std::erase_if(seen, [source](const Seen& s) { return s.source == source; });
    seen.push_back({source, link.Time(), link.Size()});
}

void StructTree::ForgetCopy(SeenCopies& seen, const Source* source)
{
    std::erase_if(seen, [source](const Seen& s) { return s.source == source; });
}

StructTree::SeenCopies StructTree::SeenNow(const Structure& item)
{
    SeenCopies seen;
    for (const StructLink* link = item.FirstLink(); link; link = link->Next())
        if (!link->IsMissing())
            seen.push_back({link->GetSource(), link->Time(), link->Size()});
    return seen;
}

StructTree::Choice& StructTree::ChoiceFor(const QString& key)
{
    auto found = choices_.find(key);
    if (found == choices_.end()) {
        found = choices_.insert(key, Choice{});
        for (QString up = ParentKey(key); !up.isEmpty(); up = ParentKey(up))
            ++choicePaths_[up];
    }
    return *found;
}

void StructTree::DropChoice(const QString& key)
{
    const auto found = choices_.find(key);
    if (found == choices_.end() || !found->IsEmpty())
        return;
    choices_.erase(found);
    for (QString up = ParentKey(key); !up.isEmpty(); up = ParentKey(up)) {
        const auto path = choicePaths_.find(up);
        if (path != choicePaths_.end() && --*path <= 0)
            choicePaths_.erase(path);
    }
}

void StructTree::VisitChosen(const std::function<void(Structure&, const QString&, Choice*)>& visit)
{
    std::vector<QString> keys;
    std::vector<char> marked; // by level: the folder there is one the user marked
    for (Structure* item = firstRoot_; item;) {
        const size_t level = size_t(item->Level());
        keys.resize(level + 1);
        marked.resize(level + 1);
        keys[level] = level ? keys[level - 1] + u'/' + item->LowerName() : item->LowerName();
        const QString& key = keys[level];
        auto found = choices_.find(key);
        if (found != choices_.end() || (level && marked[level - 1]))
            visit(*item, key, found != choices_.end() ? &*found : nullptr);
        found = choices_.find(key);
        marked[level] = item->IsFolder() && found != choices_.end() && found->mark == Choice::Mark::Marked;
        item = Next(item, marked[level] || choicePaths_.contains(key) ? AllLevels : SkipBelow);
    }
}

void StructTree::DropChangedChoices(const std::vector<const Source*>& readNow)
{
    // The marks and unmarks that go, by the click that made them: a mark
    // on a folder covers all it held, so a change below it undoes it, and
    // the marks above a changed item go with it.
    std::unordered_set<uint64_t> undone;
    // The marks on folders above key made after `since` did not see its
    // item (they would have noted it): it is new to them. An unmark rests
    // on its own item only.
    const auto undoAbove = [this, &undone](const QString& key, uint64_t since) {
        for (QString up = ParentKey(key); !up.isEmpty(); up = ParentKey(up))
            if (const auto found = choices_.constFind(up);
                found != choices_.cend() && found->mark == Choice::Mark::Marked && found->markOrder > since)
                undone.insert(found->markOrder);
    };
    std::vector<QString> emptied;
    VisitChosen([&](Structure& item, const QString& key, Choice* choice) {
        if (!choice || choice->mark == Choice::Mark::None) {
            // An item the user never saw beneath the folder marked (or
            // unmarked).
            undoAbove(key, 0);
        } else if (ChangedSince(item, choice->markSeen, readNow)) {
            undone.insert(choice->markOrder);
            undoAbove(key, 0);
        } else {
            undoAbove(key, choice->markOrder);
        }
        if (!choice)
            return;
        // A ghost's folder changes only when new to every source.
        if (choice->ghostOffOrder &&
            (item.IsFolder() ? choice->ghostSeen.empty() && !SeenNow(item).empty()
                             : ChangedSince(item, choice->ghostSeen, readNow))) {
            choice->ghostOffOrder = 0;
            choice->ghostSeen.clear();
        }
        // The overwrite marks made with a newest chosen go with it.
        if (choice->newest && ChangedSince(item, choice->newestSeen, readNow)) {
            choice->newest = nullptr;
            choice->newestSeen.clear();
            std::erase_if(choice->overwrite, [](const Choice::Overwrite& o) { return o.withNewest; });
        }
        std::erase_if(choice->overwrite,
                      [&](const Choice::Overwrite& o) { return ChangedSince(item, o.seen, readNow); });
        // Flags given up: the copy's are its source's again.
        std::erase_if(choice->handling, [&](const Choice::Handling& h) {
            if (!ChangedSince(item, h.seen, readNow))
                return false;
            if (StructLink* link = item.FindLink(h.source)) {
                link->Set(LinkFlags::Create, h.source->CanCreate());
                link->Set(LinkFlags::Read, h.source->CanRead());
                link->Set(LinkFlags::Write, h.source->CanWrite());
            }
            return true;
        });
        if (choice->IsEmpty())
            emptied.push_back(key);
    });
    if (!undone.empty()) {
        // A folder's mark that goes takes every mark on it and below along.
        QSet<QString> swept;
        for (auto c = choices_.cbegin(); c != choices_.cend(); ++c)
            if (c->mark == Choice::Mark::Marked && undone.count(c->markOrder))
                swept.insert(c.key());
        const auto sweptAt = [&swept](const QString& key) {
            for (QString k = key; !k.isEmpty(); k = ParentKey(k))
                if (swept.contains(k))
                    return true;
            return false;
        };
        DropMarksWhere([&](const QString& key, const Choice& c) { return undone.count(c.markOrder) || sweptAt(key); });
    }
    // The ghost marks kept off by unmarks that went are the rule's again.
    std::unordered_set<uint64_t> unmarks;
    for (const Choice& c : std::as_const(choices_))
        if (c.mark == Choice::Mark::Unmarked)
            unmarks.insert(c.markOrder);
    for (auto c = choices_.begin(); c != choices_.end(); ++c) {
        if (c->ghostOffOrder && !unmarks.count(c->ghostOffOrder)) {
            c->ghostOffOrder = 0;
            c->ghostSeen.clear();
        }
        if (c->IsEmpty())
            emptied.push_back(c.key());
    }
    std::sort(emptied.begin(), emptied.end());
    emptied.erase(std::unique(emptied.begin(), emptied.end()), emptied.end());
    for (const QString& key : emptied)
        DropChoice(key);
}

void StructTree::NoteUnmark(Structure& item, Structure& top, uint16_t up, const std::vector<Structure*>& ghosts,
                            uint64_t order)
{
    const QString topKey = MarkKey(&top);
    const QString below = topKey + u'/';
    DropMarksWhere([&](const QString& key, const Choice&) { return key == topKey || key.startsWith(below); });
    for (Structure* ghost : ghosts) {
        Choice& choice = ChoiceFor(MarkKey(ghost));
        choice.ghostOffOrder = order;
        choice.ghostSeen = SeenNow(*ghost);
    }
    Choice& choice = ChoiceFor(MarkKey(&item));
    choice.mark = Choice::Mark::Unmarked;
    choice.markSeen = SeenNow(item);
    choice.markOrder = order;
    choice.extentUp = up;
}

Structure* StructTree::ItemAt(const QString& key) const
{
    Structure* item = nullptr;
    for (const QString& name : key.split(u'/')) {
        Structure* child = item ? item->FirstChild() : firstRoot_;
        while (child && child->LowerName() != name)
            child = child->Next();
        if (!child)
            return nullptr;
        item = child;
    }
    return item;
}

void StructTree::DropMarksFrom(const QString& key)
{
    const QString below = key + u'/';
    std::unordered_set<uint64_t> made;
    for (auto c = choices_.cbegin(); c != choices_.cend(); ++c)
        if (c->mark != Choice::Mark::None && (c.key() == key || c.key().startsWith(below)))
            made.insert(c->markOrder);
    if (!made.empty())
        DropMarksWhere([&made](const QString&, const Choice& c) { return made.count(c.markOrder) != 0; });
}

void StructTree::DropMarksWhere(const std::function<bool(const QString&, const Choice&)>& which)
{
    std::vector<QString> emptied;
    for (auto c = choices_.begin(); c != choices_.end(); ++c) {
        if (c->mark == Choice::Mark::None || !which(c.key(), *c))
            continue;
        c->mark = Choice::Mark::None;
        c->markSeen.clear();
        c->extentUp = 0;
        if (c->IsEmpty())
            emptied.push_back(c.key());
    }
    for (const QString& key : emptied)
        DropChoice(key);
}

StructTree::MarkedAt StructTree::ApplyChosenMarks()
{
    struct Made {
        uint64_t order;
        Structure* item;
        bool mark;
        // An unmark: the top of the marks it took off, and what the ghost
        // rules mark there now.
        Structure* top = nullptr;
        std::vector<Structure*> ruled;
    };
    std::vector<Made> marks;
    std::vector<std::pair<Structure*, const Choice*>> flagged;
    // By the unmark that keeps them off, the ghosts that stay unmarked and
    // the folders holding one.
    std::unordered_map<uint64_t, QSet<QString>> holding;
    VisitChosen([&](Structure& item, const QString& key, Choice* choice) {
        if (!choice)
            return;
        if (!choice->handling.empty())
            flagged.emplace_back(&item, choice);
        if (choice->ghostOffOrder) {
            QSet<QString>& keys = holding[choice->ghostOffOrder];
            for (QString k = key; !k.isEmpty() && !keys.contains(k); k = ParentKey(k))
                keys.insert(k);
        }
        if (choice->mark == Choice::Mark::Marked)
            marks.push_back({choice->markOrder, &item, true});
    });
    // An unmark holds also where its item is gone, for the marks it took
    // off above it.
    for (auto c = choices_.cbegin(); c != choices_.cend(); ++c) {
        if (c->mark != Choice::Mark::Unmarked)
            continue;
        Structure* item = ItemAt(c.key());
        Structure* top = item;
        for (uint16_t up = 0; top && up < c->extentUp; ++up)
            top = top->Parent();
        if (!item) {
            QString topKey = c.key();
            for (uint16_t up = 0; up < c->extentUp; ++up)
                topKey = ParentKey(topKey);
            top = item = topKey.isEmpty() ? nullptr : ItemAt(topKey);
        }
        if (!item)
            continue;
        Made made{c->markOrder, item, false, top};
        // Before any choice applies, every mark is a ghost rule's.
        for (Structure* s = top; top && s; s = Structure::NextWithin(top, s))
            if (s->IsDeleteMarked())
                made.ruled.push_back(s);
        marks.push_back(std::move(made));
    }
    // As the user made them: a mark taken off takes off the marks of the
    // folders above and of all they hold, a later mark inside marks again.
    std::stable_sort(marks.begin(), marks.end(), [](const Made& a, const Made& b) { return a.order < b.order; });
    MarkedAt marked;
    for (const Made& m : marks) {
        if (m.top)
            m.top->ApplyMark(true);
        m.item->ApplyMark(m.mark);
        if (Structure* root = m.mark ? m.item : m.top)
            marked[root] = m.order;
    }
    // What the ghost rules mark there now, they mark again, but the ghosts
    // an unmark took off that are as they were (and folders holding one).
    for (const Made& m : marks) {
        if (m.ruled.empty())
            continue;
        const auto kept = holding.find(m.order);
        for (Structure* s : m.ruled) {
            if (s->IsDeleteMarked() || (kept != holding.end() && kept->second.contains(MarkKey(s))))
                continue;
            s->ApplyMark(true);
            ghostMarks_ = true;
            for (Structure* g = s; g; g = Structure::NextWithin(s, g))
                if (g->IsDeleteMarked())
                    g->flags_ = uint8_t(g->flags_ | uint8_t(ItemFlags::GhostMarked));
        }
    }
    // Then the flags, also of the missing copies a mark taken off brought.
    for (const auto& [item, choice] : flagged)
        for (const Choice::Handling& h : choice->handling)
            if (StructLink* link = item->FindLink(h.source)) {
                link->Set(LinkFlags::Create, (h.flags & HandlingFlags::Create) != 0);
                link->Set(LinkFlags::Read, (h.flags & HandlingFlags::Read) != 0);
                link->Set(LinkFlags::Write, (h.flags & HandlingFlags::Write) != 0);
            }
    return marked;
}

void StructTree::ApplyChosenNewest(const MarkedAt& marked)
{
    VisitChosen([&marked](Structure& item, const QString&, Choice* choice) {
        if (!choice || item.IsFolder())
            return;
        // The overwrite marks made with a newest copy that cannot be chosen
        // now (its source not read, or without that copy) wait with it.
        bool newestApplied = false;
        if (StructLink* link = choice->newest ? item.FindLink(choice->newest) : nullptr)
            newestApplied = item.SetNewest(link, WithCounters::No) && link->IsNewest();
        // Without a newest copy there is nothing to overwrite with.
        if (choice->overwrite.empty() || item.IsLeftForTwins() || !item.Newest())
            return;
        item.CheckInSync();
        // A mark for deletion made later took the overwrite marks off the
        // copies it deletes, and they stay off once it is taken off again.
        uint64_t markedLater = 0;
        for (const Structure* s = &item; s && !marked.empty(); s = s->Parent())
            if (const auto at = marked.find(s); at != marked.end())
                markedLater = std::max(markedLater, at->second);
        for (const Choice::Overwrite& o : choice->overwrite)
            if (StructLink* link = item.FindLink(o.source);
                link && (newestApplied || !o.withNewest) &&
                (o.order > markedLater || !link->CanAct() || !link->CanWrite()) && !link->IsMissing() &&
                !link->IsNewest() && link->IsInSync())
                link->Set(LinkFlags::Overwrite, true);
    });
}

void StructTree::ChooseNewest(Structure& item, const StructLink* newest)
{
    const QString key = MarkKey(&item);
    Choice& choice = ChoiceFor(key);
    // It replaces the one chosen before; the rule's, for none.
    choice.newest = newest ? newest->GetSource() : nullptr;
    choice.newestSeen = newest ? SeenNow(item) : SeenCopies{};
    // The marks made with it replace every earlier one.
    choice.overwrite.clear();
    for (const StructLink* link = item.FirstLink(); link; link = link->Next())
        if (link->IsOverwriteMarked())
            choice.overwrite.push_back({link->GetSource(), newest != nullptr, SeenNow(item), ++markClock_});
    DropChoice(key);
}

std::vector<const Source*> StructTree::OverwriteMarked(const Structure& item)
{
    std::vector<const Source*> marked;
    for (const StructLink* link = item.FirstLink(); link; link = link->Next())
        if (link->IsOverwriteMarked())
            marked.push_back(link->GetSource());
    return marked;
}

void StructTree::NoteOverwriteMarks(Structure& item, const std::vector<const Source*>& before)
{
    const QString key = MarkKey(&item);
    Choice& choice = ChoiceFor(key);
    // Only what the command changed: a mark that could not apply now (its
    // copy out of step, its source not read) stays for when it can.
    for (const StructLink* link = item.FirstLink(); link; link = link->Next()) {
        const Source* source = link->GetSource();
        const bool was = std::find(before.begin(), before.end(), source) != before.end();
        if (was == link->IsOverwriteMarked())
            continue;
        std::erase_if(choice.overwrite, [source](const Choice::Overwrite& o) { return o.source == source; });
        if (!was)
            choice.overwrite.push_back({source, false, SeenNow(item), ++markClock_});
    }
    DropChoice(key);
}

void StructTree::NoteHandling(const StructLink& link)
{
    const Source* source = link.GetSource();
    const QString key = MarkKey(link.Item());
    Choice& choice = ChoiceFor(key);
    Choice::Handling made;
    made.source = source;
    made.flags = FlagsOf(link.CanCreate(), link.CanRead(), link.CanWrite());
    made.seen = SeenNow(*link.Item());
    const auto was = std::find_if(choice.handling.begin(), choice.handling.end(),
                                  [source](const Choice::Handling& h) { return h.source == source; });
    // It replaces the flags chosen before; the source's need no record.
    if (was != choice.handling.end())
        choice.handling.erase(was);
    if (made.flags != FlagsOf(source->CanCreate(), source->CanRead(), source->CanWrite()))
        choice.handling.push_back(std::move(made));
    DropChoice(key);
}

void StructTree::ChooseNewestAgain(Structure& item)
{
    if (item.IsFolder())
        return;
    if (!choices_.isEmpty())
        if (const auto found = choices_.constFind(MarkKey(&item)); found != choices_.cend() && found->newest)
            if (StructLink* link = item.FindLink(found->newest); link && item.SetNewest(link, WithCounters::Yes))
                return;
    item.SetNewest(nullptr, WithCounters::Yes);
}

void StructTree::NoteWritten(const StructLink& link)
{
    if (choices_.isEmpty())
        return;
    const QString key = MarkKey(link.Item());
    const auto found = choices_.find(key);
    if (found == choices_.end())
        return;
    Choice& choice = *found;
    // What a synchronisation wrote is no change to any part.
    if (choice.mark != Choice::Mark::None)
        NoteCopy(choice.markSeen, link);
    if (choice.ghostOffOrder)
        NoteCopy(choice.ghostSeen, link);
    if (choice.newest)
        NoteCopy(choice.newestSeen, link);
    for (Choice::Handling& h : choice.handling)
        NoteCopy(h.seen, link);
    // An overwrite mark is carried out once written.
    const Source* source = link.GetSource();
    std::erase_if(choice.overwrite, [source](const Choice::Overwrite& o) { return o.source == source; });
    for (Choice::Overwrite& o : choice.overwrite)
        NoteCopy(o.seen, link);
    DropChoice(key);
}

void StructTree::NoteDeleted(const Structure& item, const Source* source)
{
    copiesDeleted_ = true;
    if (choices_.isEmpty())
        return;
    const auto found = choices_.find(MarkKey(&item));
    if (found == choices_.end())
        return;
    Choice& choice = *found;
    // A file made there later is a new one.
    ForgetCopy(choice.markSeen, source);
    ForgetCopy(choice.ghostSeen, source);
    ForgetCopy(choice.newestSeen, source);
    for (Choice::Overwrite& o : choice.overwrite)
        ForgetCopy(o.seen, source);
    for (Choice::Handling& h : choice.handling)
        ForgetCopy(h.seen, source);
}

void StructTree::NoteSynchronising()
{
    VisitChosen([](Structure& item, const QString&, Choice* choice) {
        if (!choice)
            return;
        for (Choice::Overwrite& o : choice->overwrite) {
            const StructLink* link = item.FindLink(o.source);
            o.standing = link && link->IsOverwriteMarked();
        }
    });
}

void StructTree::NoteSynchronised()
{
    std::vector<QString> emptied;
    VisitChosen([&emptied](Structure& item, const QString& key, Choice* choice) {
        if (!choice || choice->overwrite.empty())
            return;
        // One that did not stand waits for its copy to be in step again.
        std::erase_if(choice->overwrite, [&item](const Choice::Overwrite& o) {
            const StructLink* link = item.FindLink(o.source);
            return o.standing && (!link || !link->IsOverwriteMarked());
        });
        for (Choice::Overwrite& o : choice->overwrite)
            o.standing = false;
        if (choice->IsEmpty())
            emptied.push_back(key);
    });
    for (const QString& key : emptied)
        DropChoice(key);
}

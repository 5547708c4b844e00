// The user's choices in the review, kept apart from what the analysis
// computes: each stays on its item until a source read again holds a copy
// of it that is new or changed, and is applied again on top of every
// analysis and every detach.

#include "model/Structure.h"

#include "model/Sources.h"

#include <algorithm>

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

StructTree::Choice& StructTree::ChoiceFor(const Structure& item, const QString& key)
{
    auto found = choices_.find(key);
    if (found == choices_.end()) {
        found = choices_.insert(key, Choice{});
        for (QString up = ParentKey(key); !up.isEmpty(); up = ParentKey(up))
            ++choicePaths_[up];
    }
    Choice& choice = *found;
    // The copies as they are now; a source not filled keeps what it held
    // when a choice was made before, since it has not been read since.
    std::vector<Choice::Seen> seen;
    for (const StructLink* link = item.FirstLink(); link; link = link->Next())
        if (!link->IsMissing())
            seen.push_back({link->GetSource(), link->Time(), link->Size()});
    for (const Choice::Seen& old : choice.seen)
        if (!old.source->IsFilled() && !item.FindLink(old.source))
            seen.push_back(old);
    choice.seen = std::move(seen);
    return choice;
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
    std::vector<std::pair<Structure*, QString>> changed;
    std::vector<QString> regions; // items whose marked region goes
    VisitChosen([&](Structure& item, const QString& key, Choice* choice) {
        if (!choice) {
            // An item the user never saw beneath the folder marked.
            regions.push_back(key);
            return;
        }
        for (const Source* source : readNow) {
            const StructLink* link = item.FindLink(source);
            if (!link || link->IsMissing())
                continue;
            const auto seen = std::find_if(choice->seen.begin(), choice->seen.end(),
                                           [source](const Choice::Seen& s) { return s.source == source; });
            // A folder's own time tells nothing: what it holds does.
            if (seen == choice->seen.end() ||
                (!item.IsFolder() && (seen->time != link->Time() || seen->size != link->Size()))) {
                changed.emplace_back(&item, key);
                if (choice->mark == Choice::Mark::Marked)
                    regions.push_back(key);
                return;
            }
        }
    });
    // A mark on a folder goes with every mark made on it and below.
    for (const QString& key : regions) {
        QString top = key;
        for (QString up = ParentKey(top); !up.isEmpty(); up = ParentKey(up)) {
            const auto found = choices_.constFind(up);
            if (found == choices_.cend() || found->mark != Choice::Mark::Marked)
                break;
            top = up;
        }
        const QString below = top + u'/';
        std::vector<QString> emptied;
        for (auto c = choices_.begin(); c != choices_.end(); ++c)
            if (c->mark != Choice::Mark::None && (c.key() == top || c.key().startsWith(below))) {
                c->mark = Choice::Mark::None;
                emptied.push_back(c.key());
            }
        for (const QString& k : emptied)
            DropChoice(k);
    }
    // The whole choice goes where a copy changed: the copies' flags come
    // from their sources again.
    for (auto& [item, key] : changed) {
        const auto found = choices_.find(key);
        if (found == choices_.end())
            continue;
        for (const auto& [source, flags] : found->handling)
            if (StructLink* link = item->FindLink(source)) {
                link->Set(LinkFlags::Create, source->CanCreate());
                link->Set(LinkFlags::Read, source->CanRead());
                link->Set(LinkFlags::Write, source->CanWrite());
            }
        *found = Choice{};
        DropChoice(key);
    }
}

void StructTree::ApplyChosenMarks()
{
    VisitChosen([](Structure& item, const QString&, Choice* choice) {
        if (!choice)
            return;
        for (const auto& [source, flags] : choice->handling)
            if (StructLink* link = item.FindLink(source)) {
                link->Set(LinkFlags::Create, (flags & HandlingFlags::Create) != 0);
                link->Set(LinkFlags::Read, (flags & HandlingFlags::Read) != 0);
                link->Set(LinkFlags::Write, (flags & HandlingFlags::Write) != 0);
            }
        if (choice->mark == Choice::Mark::Marked)
            item.ApplyMark(true);
        else if (choice->mark == Choice::Mark::Unmarked)
            item.ApplyMark(false);
    });
}

void StructTree::ApplyChosenNewest()
{
    VisitChosen([](Structure& item, const QString&, Choice* choice) {
        if (!choice || item.IsFolder())
            return;
        if (choice->newest)
            if (StructLink* link = item.FindLink(choice->newest))
                item.SetNewest(link, WithCounters::No);
        if (choice->overwrite.empty() || item.IsLeftForTwins())
            return;
        item.CheckInSync();
        for (const Source* source : choice->overwrite)
            if (StructLink* link = item.FindLink(source);
                link && !link->IsMissing() && !link->IsNewest() && link->IsInSync() && link->CanWrite())
                link->Set(LinkFlags::Overwrite, true);
    });
}

void StructTree::ChooseNewest(Structure& item, const StructLink* newest)
{
    const QString key = MarkKey(&item);
    ChoiceFor(item, key).newest = newest ? newest->GetSource() : nullptr;
    NoteOverwriteMarks(item);
}

void StructTree::NoteOverwriteMarks(Structure& item)
{
    const QString key = MarkKey(&item);
    Choice& choice = ChoiceFor(item, key);
    choice.overwrite.clear();
    for (const StructLink* link = item.FirstLink(); link; link = link->Next())
        if (link->IsOverwriteMarked())
            choice.overwrite.push_back(link->GetSource());
    DropChoice(key);
}

void StructTree::NoteHandling(const StructLink& link)
{
    const Source* source = link.GetSource();
    const QString key = MarkKey(link.Item());
    Choice& choice = ChoiceFor(*link.Item(), key);
    std::erase_if(choice.handling, [source](const auto& h) { return h.first == source; });
    const uint8_t flags = FlagsOf(link.CanCreate(), link.CanRead(), link.CanWrite());
    if (flags != FlagsOf(source->CanCreate(), source->CanRead(), source->CanWrite()))
        choice.handling.emplace_back(source, flags);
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

bool StructTree::HasChosenNewest(const Structure& item) const
{
    const auto found = choices_.constFind(MarkKey(&item));
    return found != choices_.cend() && found->newest;
}

void StructTree::NoteWritten(const StructLink& link)
{
    if (choices_.isEmpty())
        return;
    const QString key = MarkKey(link.Item());
    const auto found = choices_.find(key);
    if (found == choices_.end())
        return;
    const Source* source = link.GetSource();
    std::erase_if(found->seen, [source](const Choice::Seen& s) { return s.source == source; });
    found->seen.push_back({source, link.Time(), link.Size()});
    // An overwrite mark is carried out once written.
    std::erase_if(found->overwrite, [source](const Source* s) { return s == source; });
    DropChoice(key);
}

void StructTree::NoteDeleted(const Structure& item, const Source* source)
{
    if (choices_.isEmpty())
        return;
    const QString key = MarkKey(&item);
    const auto found = choices_.find(key);
    if (found == choices_.end())
        return;
    std::erase_if(found->seen, [source](const Choice::Seen& s) { return s.source == source; });
    // Gone from every source it was seen on: a file made there again later
    // is a new one, which no earlier choice covers.
    if (found->seen.empty()) {
        *found = Choice{};
        DropChoice(key);
    }
}

#include "model/Review.h"

#include "filesystem/Password.h"
#include "model/Sources.h"
#include "model/Structure.h"

namespace {

bool Combine(FlagOperation operation, bool own, bool chosen)
{
    switch (operation) {
    case FlagOperation::And: return own && chosen;
    case FlagOperation::Or: return own || chosen;
    case FlagOperation::Xor: return own != chosen;
    case FlagOperation::Set: break;
    }
    return chosen;
}

bool ReadUnderAccount(StructLink& link)
{
    if (link.HasVersionInfo())
        return false;
    TPasswordScope account(link.GetSource()->Credentials());
    return account.Active() && link.ReadVersionInfo();
}

} // namespace

bool MayBeOverwritten(const StructLink& link)
{
    return !link.IsMissing() && !link.IsNewest() && link.IsInSync() && link.CanWrite() &&
           !link.Item()->IsLeftForTwins();
}

bool MarkOverwrite(StructLink& link, bool mark)
{
    // Whether it is in step is judged now, not by what a view last found.
    if (!link.IsOverwriteMarked())
        link.Item()->CheckInSync();
    if (!link.IsOverwriteMarked() && !MayBeOverwritten(link))
        return false;
    const auto before = StructTree::OverwriteMarked(*link.Item());
    link.SetOverwrite(mark);
    link.Item()->Tree()->NoteOverwriteMarks(*link.Item(), before);
    return true;
}

bool MayBeNewest(const StructLink& link)
{
    return !link.IsMissing() && link.CanRead() && !link.Item()->IsLeftForTwins();
}

OverwriteAnswer NextItemsAnswer(OverwriteAnswer given)
{
    return given == OverwriteAnswer::NoToAll || given == OverwriteAnswer::YesToAll ? given : OverwriteAnswer::Ask;
}

namespace {

// A choice of the newest replaces the overwrite marks made with the last.
void DropOverwriteMarks(Structure& item)
{
    for (StructLink* link = item.FirstLink(); link; link = link->Next())
        link->SetOverwrite(false);
}

} // namespace

void RestoreNewest(Structure& item)
{
    if (item.IsFolder())
        return;
    DropOverwriteMarks(item);
    item.SetNewest(nullptr, WithCounters::Yes);
    item.Tree()->ChooseNewest(item, nullptr);
}

namespace {

// Unless answer is No, the copies still in step are marked to be
// overwritten, the question asked once per item while answer is Ask.
OverwriteAnswer MarkCopiesInStep(Structure& item, const StructLink& newest, OverwriteAnswer answer,
                                 const OverwriteQuestion& ask)
{
    if (answer == OverwriteAnswer::No)
        return answer;
    item.CheckInSync();
    for (StructLink* other = item.FirstLink(); other; other = other->Next()) {
        if (other == &newest || other->IsMissing() || !other->IsInSync() || !other->CanWrite())
            continue;
        if (answer == OverwriteAnswer::Ask)
            answer = ask ? ask(item) : OverwriteAnswer::No;
        if (answer == OverwriteAnswer::No || answer == OverwriteAnswer::NoToAll)
            break;
        MarkOverwrite(*other, true);
    }
    return answer;
}

} // namespace

OverwriteAnswer ChooseAsNewest(StructLink& link, OverwriteAnswer answer, const OverwriteQuestion& ask)
{
    if (!MayBeNewest(link))
        return answer;
    Structure* item = link.Item();
    DropOverwriteMarks(*item);
    item->SetNewest(&link, WithCounters::Yes);
    answer = MarkCopiesInStep(*item, link, answer, ask);
    item->Tree()->ChooseNewest(*item, &link);
    return answer;
}

void ApplyFlags(StructLink& link, const FlagChoice& choice, ChooseNewest images)
{
    const auto before = StructTree::OverwriteMarked(*link.Item());
    link.SetCanCreate(Combine(choice.operation, link.CanCreate(), choice.flags & HandlingFlags::Create));
    link.SetCanRead(Combine(choice.operation, link.CanRead(), choice.flags & HandlingFlags::Read));
    link.SetCanWrite(Combine(choice.operation, link.CanWrite(), choice.flags & HandlingFlags::Write));
    link.UpdateStateImage(images);
    Structure* item = link.Item();
    item->Tree()->NoteHandling(link);
    // The newest stays the user's choice where one stands: flags given to
    // an older copy do not make it overwrite the newer ones.
    item->Tree()->ChooseNewestAgain(*item);
    item->Tree()->NoteOverwriteMarks(*item, before);
    // The newest may have stayed as it was while the flags changed: the
    // statuses follow the flags in any case.
    RecountStatuses(*item);
    Source* source = link.GetSource();
    for (Structure* child = item->FirstChild(); child; child = child->Next())
        if (StructLink* childLink = child->FindLink(source))
            ApplyFlags(*childLink, choice, images);
}

uint8_t HandlingOf(const StructLink& link)
{
    return uint8_t((link.CanCreate() ? HandlingFlags::Create : 0) | (link.CanRead() ? HandlingFlags::Read : 0) |
                   (link.CanWrite() ? HandlingFlags::Write : 0));
}

bool ReadVersions(StructLink& link)
{
    if (!ReadUnderAccount(link))
        return false;
    link.Item()->Tree()->ChooseNewestAgain(*link.Item());
    return true;
}

bool ReadVersions(Structure& item)
{
    bool read = false;
    for (StructLink* link = item.FirstLink(); link; link = link->Next())
        read = ReadUnderAccount(*link) || read;
    if (read)
        item.Tree()->ChooseNewestAgain(item);
    return read;
}

AllowedCommands CommandsOnCopy(const StructLink* link)
{
    AllowedCommands allowed;
    if (!link)
        return allowed;
    const Structure* item = link->Item();
    // Nothing is done for case twins: no command acts on one, nor on a
    // folder holding one (whatever it did would reach them or do nothing).
    const bool held = item->HoldsCaseTwins();
    allowed.setFlags = allowed.markDeletion = !held;
    allowed.deletionMarked = item->IsDeleteMarked();
    allowed.explore = !link->IsMissing();
    allowed.open = allowed.readVersions = allowed.explore && !item->IsFolder();
    // An older copy of a file not to be deleted may be chosen, or marked.
    const bool choosable = allowed.open && !held && !item->IsDeleteMarked() && !link->IsNewest();
    allowed.chooseNewest = choosable && MayBeNewest(*link);
    allowed.overwrite =
        choosable && link->CanWrite() && (link->IsOverwriteMarked() || MayBeOverwritten(*link));
    allowed.overwriteMarked = allowed.overwrite && link->IsOverwriteMarked();
    return allowed;
}

AllowedCommands CommandsOnSelection(const StructLink* first)
{
    AllowedCommands allowed;
    if (!first)
        return allowed;
    const Source* source = first->GetSource();
    // As on one copy: nothing acts on case twins or a folder holding them.
    const bool held = first->Item()->HoldsCaseTwins();
    allowed.markDeletion = allowed.setFlags = !held;
    allowed.deletionMarked = first->Item()->IsDeleteMarked();
    allowed.overwrite = !held && source->CanWrite();
    allowed.overwriteMarked = first->IsOverwriteMarked();
    allowed.chooseNewest = allowed.restoreNewest = !held && source->CanRead();
    allowed.readVersions = !first->Item()->IsFolder() && !first->IsMissing();
    return allowed;
}

void RecountStatuses(Structure& item)
{
    RecountStatuses(item, [&item] { item.UpdateStatuses(WithImages::No); });
}

void RecountStatuses(Structure& item, const std::function<void()>& restatus)
{
    item.AccountLinks(Counting::Subtract);
    restatus();
    item.AccountLinks(Counting::Add);
}

#include "model/Review.h"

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

} // namespace

bool MayBeOverwritten(const StructLink& link)
{
    return !link.IsMissing() && !link.IsNewest() && link.IsInSync() && link.CanWrite();
}

bool MarkOverwrite(StructLink& link, bool mark)
{
    if (!link.IsOverwriteMarked() && !MayBeOverwritten(link))
        return false;
    link.SetOverwrite(mark);
    return true;
}

bool MayBeNewest(const StructLink& link)
{
    return !link.IsMissing() && link.CanRead();
}

OverwriteAnswer ChooseAsNewest(StructLink& link, OverwriteAnswer answer, const OverwriteQuestion& ask)
{
    if (!MayBeNewest(link))
        return answer;
    Structure* item = link.Item();
    item->SetNewest(&link, WithCounters::Yes);
    if (answer == OverwriteAnswer::No)
        return answer;
    item->CheckInSync();
    for (StructLink* other = item->FirstLink(); other; other = other->Next()) {
        if (other == &link || other->IsMissing() || !other->IsInSync() || !other->CanWrite())
            continue;
        if (answer == OverwriteAnswer::Ask)
            answer = ask ? ask(*item) : OverwriteAnswer::No;
        if (answer == OverwriteAnswer::No || answer == OverwriteAnswer::NoToAll)
            break;
        MarkOverwrite(*other, true);
    }
    return answer;
}

void ApplyFlags(StructLink& link, const FlagChoice& choice, ChooseNewest images)
{
    link.SetCanCreate(Combine(choice.operation, link.CanCreate(), choice.flags & HandlingFlags::Create));
    link.SetCanRead(Combine(choice.operation, link.CanRead(), choice.flags & HandlingFlags::Read));
    link.SetCanWrite(Combine(choice.operation, link.CanWrite(), choice.flags & HandlingFlags::Write));
    link.UpdateStateImage(images);
    Structure* item = link.Item();
    if (!item->SetNewest(&link, WithCounters::Yes))
        item->SetNewest(nullptr, WithCounters::Yes);
    // The newest may have stayed as it was while the flags changed: the
    // statuses follow the flags in any case.
    RecountStatuses(*item);
    Source* source = link.GetSource();
    for (Structure* child = item->FirstChild(); child; child = child->Next())
        if (StructLink* childLink = child->FindLink(source))
            ApplyFlags(*childLink, choice, images);
}

void RecountStatuses(Structure& item)
{
    item.AccountLinks(Counting::Subtract);
    item.UpdateStatuses(WithImages::No);
    item.AccountLinks(Counting::Add);
}

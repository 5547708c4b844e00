// ErrorList::AddLink lives with the model: the foundation's error list only
// forward-declares StructLink.
#include "foundation/Errorlist.h"

#include "model/Structure.h"

void ErrorList::AddLink(const StructLink* link, const QString& message)
{
    if (!link) {
        Add(nullptr, QString(), message);
        return;
    }
    Add(link->GetSource(), link->Item()->GetPath(), message);
}

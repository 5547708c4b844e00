/*
 * Errors go in at the back of a deque and come out at the front. After every change, the atomic
 * count is set to the deque's size. AddLink turns a link into its source and its item's path
 * before adding.
 */
#include "model/Errorlist.h"

#include "model/Structure.h"

#include <utility>

void ErrorList::Add(Source* source, const QString& path, const QString& message)
{
    items_.push_back(ERRORITEM{source, path, message});
    count_.store(int32_t(items_.size()), std::memory_order_relaxed);
}

bool ErrorList::PopFront(ERRORITEM& out)
{
    if (items_.empty())
        return false;
    out = std::move(items_.front());
    items_.pop_front();
    count_.store(int32_t(items_.size()), std::memory_order_relaxed);
    return true;
}

void ErrorList::AddLink(const StructLink* link, const QString& message)
{
    if (!link) {
        Add(nullptr, QString(), message);
        return;
    }
    Add(link->GetSource(), link->Item()->GetPath(), message);
}

#pragma once

#include "model/Structure.h"

#include <QString>

// The item of a relative path in the merged tree, or null; creates nothing.
inline Structure* FindItem(const StructTree& tree, const QString& path)
{
    for (Structure* item = tree.Next(nullptr, StructTree::AllLevels); item;
         item = tree.Next(item, StructTree::AllLevels)) {
        if (item->GetPath() == path)
            return item;
    }
    return nullptr;
}

#pragma once

#include "foundation/TBinIdx.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/DirSearch.h"
#include "platform/Text.h"

#include <QString>
#include <QStringList>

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

// A source's copies of a '/'-separated path and its folders, as a scan finds
// them (names in the source's own case); a trailing '/' makes the last one a
// folder. The last copy, or null when an item could not be made.
inline StructLink* PutCopies(StructTree& tree, Source* source, const QString& path, FILETIME time, uint64_t size)
{
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    TBinIdxCursor cursor;
    Structure* item = nullptr;
    StructLink* link = nullptr;
    for (int i = 0; i < parts.size(); ++i) {
        const bool folder = i + 1 < parts.size() || path.endsWith('/');
        item = tree.AddItem(cursor, item, folder, LowerText(parts[i]), parts[i]);
        if (!item)
            return nullptr;
        TSearchRec entry;
        entry.Name = parts[i];
        entry.Kind = folder ? TSearchRec::EntryKind::Folder : TSearchRec::EntryKind::File;
        entry.Attr = folder ? 0x10 : 0;
        entry.Size = folder ? 0 : int64_t(size);
        entry.Time = time;
        link = item->AddLink(source, &entry, false);
    }
    return link;
}

// What the analysis does after every source was read completely.
inline void EvaluateTree(StructTree& tree)
{
    SourceScan complete;
    complete.complete = true;
    for (Source* s = NextSource(nullptr); s; s = NextSource(s)) {
        s->ResetCounters();
        tree.AttachSource(s, &complete, nullptr);
    }
    tree.Evaluate();
}

#include "engine/Sritems.h"

#include "engine/CopyShared.h"
#include "filesystem/Isrcfs.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "platform/Format.h"

const QString& StepText(Step step)
{
    static const QString texts[] = {
        QStringLiteral("in: Opening file"),
        QStringLiteral("in: Reading file"),
        QStringLiteral("out: Creating File"),
        QStringLiteral("out: Writing File"),
    };
    return texts[int(step)];
}

QString ChangedText()
{
    return QStringLiteral("The file has changed since the analysis.");
}

IFILESYS& FileSystemOf(const StructLink* link)
{
    return link->GetSource()->FileSystem();
}

QString FormatStepError(const QString& message, const QString& step)
{
    return Format(u"[%s] %s", step, message);
}

bool AsAnalysed(const StructLink& link, uint64_t size, FILETIME time)
{
    return !link.IsMissing() && size == link.Size() && time == link.Time();
}

bool AsAnalysed(const StructLink& link, const SEARCHENTRY* found)
{
    if (link.IsMissing() || !found)
        return link.IsMissing() && !found;
    // A link or special entry is neither a file nor a folder of the tree.
    constexpr uint32_t kFolder = 0x10, kLink = 0x400;
    if (found->attributes & kLink)
        return false;
    if (link.Item()->IsFolder())
        return (found->attributes & kFolder) != 0;
    return (found->attributes & kFolder) == 0 && AsAnalysed(link, found->size, found->time);
}

// ---------------------------------------------------------------- SRItem

SRItem::SRItem(StructLink* link) : link_(link)
{
}

QString SRItem::SetError(const QString& message, const QString& step, bool error)
{
    error_.store(error, std::memory_order_relaxed);
    return FormatStepError(message, step);
}

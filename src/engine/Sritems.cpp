/*
 * Shared helpers for the copy pipeline: step labels, "[step] message" formatting, the error log, a
 * snapshot of what the analysis recorded of a copy, and the AsAnalysed checks that compare that
 * snapshot with an open file or a found entry.
 */
#include "engine/Sritems.h"

#include "engine/CopyShared.h"
#include "filesystem/Isrcfs.h"
#include "model/Sources.h"
#include "model/Structure.h"
#include "foundation/Log.h"
#include "platform/Format.h"

const QString& StepText(Step step)
{
    static const QString texts[] = {
        QStringLiteral("in: Opening file"),
        QStringLiteral("in: Reading file"),
        QStringLiteral("out: Creating File"),
        QStringLiteral("out: Writing File"),
    };
    // int(step) indexes the array directly, so Step's values must follow the order of these texts,
    // starting from zero.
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
    // For example, step "in: Reading file" and message "x" give "[in: Reading file] x".
    return Format(u"[%s] %s", step, message);
}

AnalysedCopy AnalysedCopy::Of(const StructLink& link)
{
    return {link.IsMissing(), link.Item()->IsFolder(), link.Size(), link.Time()};
}

bool AsAnalysed(const AnalysedCopy& copy, uint64_t size, FILETIME time)
{
    // A copy recorded as missing never matches a size and time.
    return !copy.missing && size == copy.size && time == copy.time;
}

bool AsAnalysed(const StructLink& link, uint64_t size, FILETIME time)
{
    return AsAnalysed(AnalysedCopy::Of(link), size, time);
}

bool AsAnalysed(const AnalysedCopy& copy, const SEARCHENTRY* found)
{
    if (copy.missing || !found)
        return copy.missing && !found;
    // A link or special entry is neither a file nor a folder of the tree.
    if (found->attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return false;
    if (copy.folder)
        return (found->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A file matches only a non-folder entry of the same size and time.
    return (found->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && AsAnalysed(copy, found->size, found->time);
}

bool AsAnalysed(const StructLink& link, const SEARCHENTRY* found)
{
    return AsAnalysed(AnalysedCopy::Of(link), found);
}

void LogCopyError(const QString& readerPath, const QString& text)
{
    // The message is built only when level 2 is logged.
    if (LogEnabled(2))
        AppLog->Write(2, Format(u"\"%s\" is sending the following error:\n\n%s", readerPath, text));
}

// ---------------------------------------------------------------- SRItem

SRItem::SRItem(StructLink* link) : link_(link)
{
}

QString SRItem::SetError(const QString& message, const QString& step, bool error)
{
    // Only the flag is stored; the formatted text goes back to the caller.
    error_.store(error, std::memory_order_relaxed);
    return FormatStepError(message, step);
}

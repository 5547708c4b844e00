#pragma once

// What the copy pipeline's reader and writers share: the steps their
// errors name, the texts they report and a copy's file system. Only the
// pipeline's own files include this.

#include <QString>

#include <cstdint>

class IFILESYS;
class StructLink;

// The steps a copy's errors name.
enum class Step { Open, Read, Create, Write };

const QString& StepText(Step step);

// The source is no longer what the analysis recorded: copying it would give
// the target new content under the recorded time and size.
QString ChangedText();

IFILESYS& FileSystemOf(const StructLink* link);

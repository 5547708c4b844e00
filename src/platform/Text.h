#pragma once

#include <QString>

// The system's lower-case mapping, one UTF-16 code unit at a time: simple
// mapping, surrogates unchanged, so the length never changes (keys and index
// arithmetic depend on that; QString::toLower can lengthen a text).
char16_t LowerCharUnit(char16_t unit);
QString LowerText(QStringView text);
void LowerTextInPlace(QString& text);

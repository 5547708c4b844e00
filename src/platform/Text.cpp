/*
 * Lowers UTF-16 text one code unit at a time, so LowerText and LowerTextInPlace keep the length
 * and every index of their input.
 */
#include "platform/Text.h"

char16_t LowerCharUnit(char16_t unit)
{
    // ASCII is mapped by arithmetic: 'A' (0x41) plus 0x20 gives 'a' (0x61).
    if (unit < 0x80)
        return (unit >= u'A' && unit <= u'Z') ? char16_t(unit + 0x20) : unit;
    if (QChar::isSurrogate(unit))
        return unit;
    const char32_t lower = QChar::toLower(char32_t(unit));
    return lower <= 0xFFFF ? char16_t(lower) : unit; // one unit stays one unit
}

QString LowerText(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < text.size(); ++i)
        dst[i] = LowerCharUnit(text[i].unicode());
    return out;
}

void LowerTextInPlace(QString& text)
{
    char16_t* p = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < text.size(); ++i)
        p[i] = LowerCharUnit(p[i]);
}

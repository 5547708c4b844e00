/*
 * Converts the wrapped arguments and walks a printf-style format, building a plain C spec for each
 * conversion and passing numbers to snprintf. FormatList hands out arguments through one cursor,
 * so a "*" width or precision uses up an argument before the value it applies to. Integers first
 * take the width C would read and then go to snprintf as 64-bit long long. "%s" and "%c" are
 * padded here instead, so UTF-16 text is never narrowed to bytes.
 */
#include "platform/Format.h"

#include <QByteArray>
#include <QVarLengthArray>

#include <cstdio>

int64_t FormatArg::AsSigned() const
{
    switch (kind_) {
    case Kind::Signed: return i_;
    case Kind::Unsigned:
    case Kind::Char: return int64_t(u_);
    case Kind::Double: return int64_t(d_);
    default: return 0;
    }
}

uint64_t FormatArg::AsUnsigned() const
{
    switch (kind_) {
    case Kind::Signed: return uint64_t(i_);
    case Kind::Unsigned:
    case Kind::Char: return u_;
    case Kind::Double: return uint64_t(d_);
    default: return 0;
    }
}

// Keeps the low width bits and sign-extends them: width 8 and value 0x1FF give low 0xFF, 0xFF ^
// 0x80 = 0x7F, and 0x7F - 0x80 = -1; an unsigned 0xFFFFFFFF read at 32 bits likewise becomes -1.
int64_t FormatArg::AsSigned(int bits) const
{
    if (kind_ == Kind::Double)
        return AsSigned();
    const int width = bits > 0 ? bits : bits_;
    const uint64_t value = AsUnsigned();
    if (width >= 64)
        return int64_t(value);
    // Sign-extend the low width bits.
    const uint64_t sign = uint64_t(1) << (width - 1);
    const uint64_t low = value & ((uint64_t(1) << width) - 1);
    return int64_t(low ^ sign) - int64_t(sign);
}

uint64_t FormatArg::AsUnsigned(int bits) const
{
    if (kind_ == Kind::Double)
        return AsUnsigned();
    const int width = bits > 0 ? bits : bits_;
    const uint64_t value = AsUnsigned();
    // A signed 32-bit -1 is masked to 0xFFFFFFFF (4294967295), while a 64-bit argument keeps all
    // its bits.
    return width >= 64 ? value : value & ((uint64_t(1) << width) - 1);
}

double FormatArg::AsDouble() const
{
    switch (kind_) {
    case Kind::Double: return d_;
    case Kind::Signed: return double(i_);
    case Kind::Unsigned:
    case Kind::Char: return double(u_);
    default: return 0.0;
    }
}

const QString& FormatArg::AsText() const
{
    static const QString empty;
    // An argument that is not text has no s_ and reads as an empty string; the function-local
    // static outlives every returned reference.
    return s_ ? *s_ : empty;
}

namespace {

// Pads text to width the way printf does for "%s" and "%c".
void AppendPadded(QString& out, QStringView text, int width, bool left)
{
    // Text longer than width is never cut; pad is then zero.
    const qsizetype pad = width > text.size() ? width - text.size() : 0;
    if (!left)
        out.append(QString(pad, QLatin1Char(' ')));
    out.append(text);
    if (left)
        out.append(QString(pad, QLatin1Char(' ')));
}

template <typename T>
void AppendC(QString& out, const QByteArray& spec, T value)
{
    char buf[128];
    // snprintf reports the full length even when it truncates, so a result of 128 bytes or more is
    // formatted again into a buffer of exactly n + 1 bytes; a negative return appends nothing.
    const int n = std::snprintf(buf, sizeof buf, spec.constData(), value);
    if (n < 0)
        return;
    if (size_t(n) < sizeof buf) {
        out.append(QLatin1String(buf, n));
        return;
    }
    QByteArray big(n + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.constData(), value);
    out.append(QLatin1String(big.constData(), n));
}

} // namespace

QString FormatList(QStringView format, std::initializer_list<const FormatArg*> args)
{
    QString out;
    out.reserve(format.size() + 16);
    auto next = args.begin();
    // Returns the arguments in order and nullptr once they run out, which is how a conversion
    // without an argument prints nothing.
    const auto take = [&]() -> const FormatArg* { return next == args.end() ? nullptr : *next++; };

    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format[i];
        // A '%' that is the last character is copied as it is.
        if (c != QLatin1Char('%') || i + 1 >= n) {
            out.append(c);
            continue;
        }
        const qsizetype start = i++;
        if (format[i] == QLatin1Char('%')) {
            out.append(QLatin1Char('%'));
            continue;
        }
        QByteArray flags;
        while (i < n && QStringView(u"-+ #0").contains(format[i]))
            flags.append(char(format[i++].unicode()));
        int width = 0;
        bool left = flags.contains('-');
        if (i < n && format[i] == QLatin1Char('*')) {
            ++i;
            const FormatArg* a = take();
            width = a ? int(a->AsSigned()) : 0;
            // A negative "*" width means left alignment, as in C: -5 gives width 5 with '-'.
            if (width < 0) {
                left = true;
                width = -width;
            }
        } else {
            while (i < n && format[i].isDigit())
                width = width * 10 + (format[i++].unicode() - '0');
        }
        int precision = -1;
        if (i < n && format[i] == QLatin1Char('.')) {
            ++i;
            precision = 0;
            if (i < n && format[i] == QLatin1Char('*')) {
                ++i;
                const FormatArg* a = take();
                // A negative "*" precision counts as no precision and is left out of the spec.
                precision = a ? int(a->AsSigned()) : -1;
            } else {
                while (i < n && format[i].isDigit())
                    precision = precision * 10 + (format[i++].unicode() - '0');
            }
        }
        // The argument's own type decides the width of the value; only "h"
        // and "hh" narrow it, as C converts to short and char.
        int narrow = 0;
        // Length modifiers are skipped; each 'h' switches narrow: one gives 16 bits, two give 8,
        // and a third goes back to 16.
        while (i < n && QStringView(u"hlzjtqLI").contains(format[i])) {
            if (format[i] == QLatin1Char('h'))
                narrow = narrow == 16 ? 8 : 16;
            ++i;
        }
        // A format that ends inside a spec is copied unchanged from its '%'.
        if (i >= n) {
            out.append(format.mid(start));
            break;
        }
        const char conv = char(format[i].unicode());
        const FormatArg* a = take();
        if (!a)
            continue;

        // The spec keeps flags, width and precision but none of the length modifiers; the cases
        // below append their own "ll", so snprintf always gets a 64-bit integer. Example: "%hd" of
        // 65535 narrows to 16 bits, giving 0xFFFF and printing -1.
        QByteArray spec = "%" + flags;
        if (left && !spec.contains('-'))
            spec.append('-');
        if (width > 0)
            spec.append(QByteArray::number(width));
        if (precision >= 0)
            spec.append('.').append(QByteArray::number(precision));

        switch (conv) {
        case 'd':
        case 'i':
            AppendC(out, spec + "lld", static_cast<long long>(a->AsSigned(narrow)));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            AppendC(out, spec + "ll" + conv, static_cast<unsigned long long>(a->AsUnsigned(narrow)));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            AppendC(out, spec + conv, a->AsDouble());
            break;
        case 'p':
            AppendC(out, spec + "p", a->AsPointer());
            break;
        case 'c': {
            // Only the low 16 bits become one UTF-16 unit; precision and the flags other than '-'
            // play no part.
            const char16_t unit = char16_t(a->AsUnsigned());
            AppendPadded(out, QStringView(&unit, 1), width, left);
            break;
        }
        case 's': {
            QStringView text = a->AsText();
            // Precision counts UTF-16 units, and the text is cut before it is padded.
            if (precision >= 0 && precision < text.size())
                text = text.left(precision);
            AppendPadded(out, text, width, left);
            break;
        }
        default:
            // The argument was already taken, yet the spec is printed exactly as written.
            out.append(format.mid(start, i - start + 1));
            break;
        }
    }
    return out;
}

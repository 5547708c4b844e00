#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <type_traits>

// printf-style formatting whose output equals what the C format prints, with
// "%s" taking text (QString, UTF-16 or UTF-8 pointers). Supports the flags
// "-+ #0", width and precision (also "*"), the length modifiers h, hh, l, ll,
// z, j, t and the conversions d i u x X o c s f F e E g G p %.
// An integer is read at its own width, as C reads an argument of the type the
// conversion names: a 32-bit (or promoted narrower) argument is a 32-bit
// value, so -1 prints as 4294967295 with "%u" and 0xFFFFFFFFu as -1 with "%d";
// a 64-bit argument is read at 64 bits whatever the length modifier ("%u" of
// a file size prints the whole size). "h" and "hh" narrow as in C.
// A conversion without a matching argument prints nothing.
class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Double, Text, Char, Pointer };

    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    FormatArg(T v) : kind_(Kind::Signed), bits_(BitsOf<T>()), i_(v) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                               !std::is_same_v<T, bool>, int> = 0>
    FormatArg(T v) : kind_(Kind::Unsigned), bits_(BitsOf<T>()), u_(v) {}
    FormatArg(bool v) : kind_(Kind::Unsigned), u_(v ? 1u : 0u) {}
    FormatArg(double v) : kind_(Kind::Double), d_(v) {}
    FormatArg(float v) : kind_(Kind::Double), d_(v) {}
    FormatArg(const QString& v) : kind_(Kind::Text), s_(&v) {}
    FormatArg(const char16_t* v) : kind_(Kind::Text), owned_(v ? QString::fromUtf16(v) : QString()) { s_ = &owned_; }
    FormatArg(const char* v) : kind_(Kind::Text), owned_(v ? QString::fromUtf8(v) : QString()) { s_ = &owned_; }
    FormatArg(QChar v) : kind_(Kind::Char), u_(v.unicode()) {}
    FormatArg(const void* v) : kind_(Kind::Pointer), p_(v) {}

    FormatArg(const FormatArg&) = delete;
    FormatArg& operator=(const FormatArg&) = delete;

    Kind kind() const { return kind_; }
    int64_t AsSigned() const;
    uint64_t AsUnsigned() const;
    // The value as C reads it at a width of bits (8, 16, 32 or 64); 0 takes
    // the argument's own width.
    int64_t AsSigned(int bits) const;
    uint64_t AsUnsigned(int bits) const;
    double AsDouble() const;
    const QString& AsText() const;
    const void* AsPointer() const { return p_; }

private:
    // Narrower integers are promoted to int, as in a call of a C function.
    template <typename T>
    static constexpr int BitsOf()
    {
        return sizeof(T) > 4 ? 64 : 32;
    }

    Kind kind_;
    int bits_ = 32; // the width an integer argument is read at
    union {
        int64_t i_;
        uint64_t u_;
        double d_;
        const void* p_;
    };
    const QString* s_ = nullptr;
    QString owned_;
};

QString FormatList(QStringView format, std::initializer_list<const FormatArg*> args);

template <typename... A>
QString Format(QStringView format, const A&... args)
{
    // Each argument is wrapped once; the wrappers live until the call returns.
    return [&](const auto&... wrapped) { return FormatList(format, {&wrapped...}); }(FormatArg(args)...);
}

template <typename... A>
QString Format(const char* format, const A&... args)
{
    return Format(QStringView(QString::fromUtf8(format)), args...);
}

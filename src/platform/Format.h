#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <type_traits>

// printf-style formatting whose output equals what the C format prints, with
// "%s" taking text (QString, UTF-16 or UTF-8 pointers). Supports the flags
// "-+ #0", width and precision (also "*"), the length modifiers h, hh, l, ll,
// z, j, t and the conversions d i u x X o c s f F e E g G p %.
// A conversion without a matching argument prints nothing.
class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Double, Text, Char, Pointer };

    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    FormatArg(T v) : kind_(Kind::Signed), i_(v) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                               !std::is_same_v<T, bool>, int> = 0>
    FormatArg(T v) : kind_(Kind::Unsigned), u_(v) {}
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
    double AsDouble() const;
    const QString& AsText() const;
    const void* AsPointer() const { return p_; }

private:
    Kind kind_;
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

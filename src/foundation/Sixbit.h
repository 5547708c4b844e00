#pragma once

#include "foundation/Tarraydata.h"

#include <QByteArray>

// The six-bit text codec: bytes as plain ASCII for an ini value. Bits are
// taken least significant first, six at a time, from the alphabet
// '0'-'9', 'A'-'Z', 'a'-'z', '@', '_'.

namespace sixbit_detail {
inline char Character(unsigned value)
{
    if (value < 10)
        return char(value + 48);
    if (value < 36)
        return char(value + 55);
    if (value < 62)
        return char(value + 61);
    return value == 62 ? '@' : '_';
}

// -1 for a character outside the alphabet.
inline int Value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - 48;
    if (c >= 'A' && c <= 'Z')
        return c - 55;
    if (c >= 'a' && c <= 'z')
        return c - 61;
    if (c == '@')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}
} // namespace sixbit_detail

// ceil(8n / 6) characters; the last group is filled up with zero bits.
inline QByteArray EncodeSixBit(const TVoid& block)
{
    QByteArray text;
    const auto* bytes = static_cast<const unsigned char*>(block.Data());
    const int32_t n = block.Size();
    text.reserve((int64_t(n) * 8 + 5) / 6);
    uint32_t bits = 0;
    int count = 0;
    for (int32_t i = 0; i < n; ++i) {
        bits |= uint32_t(bytes[i]) << count;
        count += 8;
        while (count >= 6) {
            text += sixbit_detail::Character(bits & 0x3F);
            bits >>= 6;
            count -= 6;
        }
    }
    if (count > 0)
        text += sixbit_detail::Character(bits & 0x3F);
    return text;
}

// False, the block untouched, for an empty text. Otherwise the block is
// refilled: characters 0..32 are skipped, any other character outside the
// alphabet empties the block and gives false; bits left over are dropped.
inline bool DecodeSixBit(TVoid* block, const QByteArray& text)
{
    if (text.isEmpty() || !block)
        return false;
    block->SetSize(0);
    QByteArray bytes;
    bytes.reserve(text.size() * 6 / 8 + 1);
    uint32_t bits = 0;
    int count = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 32)
            continue;
        const int v = sixbit_detail::Value(c);
        if (v < 0)
            return false;
        bits |= uint32_t(v) << count;
        count += 6;
        if (count >= 8) {
            bytes += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    }
    return block->Assign(bytes.constData(), int32_t(bytes.size()));
}

/*
 * Formats a byte count by scanning the unit rows from largest to smallest and using the first
 * whose 95% threshold the count reaches. The final bytes row has threshold 0, so every count ends
 * there at the latest.
 */
#include "foundation/Printxbytes.h"

#include "platform/Format.h"

namespace {

struct UnitRow {
    uint64_t divisor;
    uint64_t threshold; // 95% of the divisor
    const char16_t* name;
};

constexpr UnitRow Row(int shift, const char16_t* name)
{
    return {uint64_t(1) << shift, (uint64_t(1) << shift) * 95 / 100, name};
}

constexpr UnitRow kUnits[] = {
    Row(50, u"Pb"), Row(40, u"Tb"), Row(30, u"Gb"), Row(20, u"Mb"), Row(10, u"Kb"), {0, 0, u"bytes"},
};

} // namespace

QString PrintXBytes(uint64_t count)
{
    for (const UnitRow& row : kUnits) {
        if (count < row.threshold)
            continue;
        if (row.divisor == 0)
            return Format("%u %s", uint32_t(count), row.name);
        const uint64_t whole = count / row.divisor;
        // Truncated, not rounded: 1536 at the Kb row gives whole 1 and hundredths 512*100/1024 =
        // 50, so "1.50 Kb".
        const uint64_t hundredths = count % row.divisor * 100 / row.divisor;
        if (hundredths != 0)
            return Format("%u.%02u %s", uint32_t(whole), uint32_t(hundredths), row.name);
        return Format("%u %s", uint32_t(whole), row.name);
    }
    return {}; // unreachable: the last row always qualifies
}

#pragma once

#include <QString>

#include <cstdint>

// A byte count as text with the largest unit whose threshold (95% of the
// unit) it reaches: "971 bytes", "0.94 Kb", "1 Gb", "1.50 Kb".
QString PrintXBytes(uint64_t count);

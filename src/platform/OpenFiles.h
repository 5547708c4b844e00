#pragma once

#include <cstdint>

// Raises the process's soft limit of open descriptors to its hard limit, so
// that copies to many targets have room for their files in flight; the soft
// limit in force afterwards.
uint64_t RaiseOpenFileLimit();
// The soft limit of open descriptors in force now.
uint64_t OpenFileLimit();

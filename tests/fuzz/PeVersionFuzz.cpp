// Fuzzing the version reader: any input either has no version or yields a
// record with the right signature, and never reads outside the input.
#include "platform/PeVersion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VS_FIXEDFILEINFO info {};
    if (ParsePeFixedFileInfo(data, size, info) && info.dwSignature != VS_FFI_SIGNATURE)
        abort();
    return 0;
}

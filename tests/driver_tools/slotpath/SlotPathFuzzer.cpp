// cSlotPath::Parse over arbitrary texts: never past the NUL, and whatever it
// accepts formats into a text that parses back to the same path.
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver_tools/slotpath/cSlotPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    // The text fills its allocation exactly, NUL included.
    char* text = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';

    cSlotPath path;
    tStatus status;
    InitStatus(status);
    path.Parse(text, status);
    std::free(text);
    if (status.code != 0)
        return 0;

    std::string formatted;
    path.Format(formatted, status);
    cSlotPath again;
    again.Parse(formatted.c_str(), status);
    std::string twice;
    again.Format(twice, status);
    if (status.code != 0 || formatted != twice || path.Distance(again, status) != 0 ||
        path.IsProperLeadingPartOf(again))
        std::abort();
    return 0;
}

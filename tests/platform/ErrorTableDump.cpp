// The driver's error table as the driver answers it: every code between
// -1,000,000 and 1,000,000 that DescribeErrorCode names, printed as
// "value<TAB>name<TAB>sentence" in the order of value. The comparison with
// the header, the manual page and the Python module reads it.
#include <cstdio>

#include "platform/errorcodes.h"

int main()
{
    for (int32_t code = -1000000; code <= 1000000; ++code)
    {
        const tErrorDescription description = DescribeErrorCode(code);
        if (description.name || description.sentence)
            std::printf("%d\t%s\t%s\n", static_cast<int>(code), description.name ? description.name : "(null)",
                        description.sentence ? description.sentence : "(null)");
    }
    return 0;
}

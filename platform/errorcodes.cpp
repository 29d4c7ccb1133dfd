#include "platform/errorcodes.h"

tErrorDescription DescribeErrorCode(int32_t code)
{
    return {Vedovodiv_CodeName(code), Vedovodiv_CodeSentence(code)};
}

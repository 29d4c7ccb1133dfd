/* The codes of the public header as a C89 host sees them: compiled as C89
 * with pedantic errors, it prints each entry of VEDOVODIV_CODES as
 * "value<TAB>name<TAB>sentence" and fails when the header-only functions
 * answer otherwise for it, or answer anything for a code it does not list.
 * The comparison with the driver's table, the manual page and the Python
 * module reads what it prints. */
#include <stdio.h>
#include <string.h>

#include "Vedovodiv.h"

struct tCode
{
    int32_t value;
    const char* name;
    const char* sentence;
    enum Vedovodiv_Code constant;
};

#define HEADER_CODE(name, value, sentence) {value, #name, sentence, name},
static const struct tCode kCodes[] = {VEDOVODIV_CODES(HEADER_CODE){0, 0, 0, VEDOVODIV_SUCCESS}};
#undef HEADER_CODE

static int Listed(int32_t value)
{
    size_t i;
    for (i = 0; kCodes[i].name; ++i)
        if (kCodes[i].value == value)
            return 1;
    return 0;
}

int main(void)
{
    static const int32_t kUnlisted[] = {0, 1, -1, -52001, -52004, -313001, -313013, -313313, -313332, 313301};
    int failures = 0;
    size_t i, j;
    for (i = 0; kCodes[i].name; ++i)
    {
        const struct tCode* c = &kCodes[i];
        const char* name = Vedovodiv_CodeName(c->value);
        const char* sentence = Vedovodiv_CodeSentence(c->value);
        printf("%ld\t%s\t%s\n", (long)c->value, c->name, c->sentence);
        if ((int32_t)c->constant != c->value || !name || strcmp(name, c->name) != 0 || !sentence ||
            strcmp(sentence, c->sentence) != 0)
        {
            fprintf(stderr, "%ld: the functions answer %s, %s\n", (long)c->value, name ? name : "(null)",
                    sentence ? sentence : "(null)");
            ++failures;
        }
        for (j = 0; j < i; ++j)
            if (kCodes[j].value == c->value || strcmp(kCodes[j].name, c->name) == 0)
            {
                fprintf(stderr, "%s (%ld) is listed twice\n", c->name, (long)c->value);
                ++failures;
            }
    }
    for (i = 0; i < sizeof kUnlisted / sizeof kUnlisted[0]; ++i)
        if (!Listed(kUnlisted[i]) && (Vedovodiv_CodeName(kUnlisted[i]) || Vedovodiv_CodeSentence(kUnlisted[i])))
        {
            fprintf(stderr, "%ld is not listed, yet has a name or a sentence\n", (long)kUnlisted[i]);
            ++failures;
        }
    if (VEDOVODIV_SUCCESS != 0)
        ++failures;
    return failures ? 1 : 0;
}

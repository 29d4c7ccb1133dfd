// How the bridge libraries quote texts from outside in their reasons: shown
// escaped, and cut at a character's boundary, never inside one.
#include "bridge_libraries/tree/LastError.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(LastError, ShownTextIsCutAtACharactersBoundary)
{
    const struct
    {
        std::string text;
        std::size_t limit;
        const char* shown;
    } cases[] = {
        {"0x1a2g\n", 16, "0x1a2g\\x0a"},
        {"abcdef", 6, "abcdef"},
        {"abcdef", 4, "abcd..."},
        // "\xE2\x82\xAC" is one character: a limit inside it keeps none of it.
        {"ab\xE2\x82\xAC"
         "cd",
         3, "ab..."},
        {"ab\xE2\x82\xAC"
         "cd",
         4, "ab..."},
        {"ab\xE2\x82\xAC"
         "cd",
         5, "ab\xE2\x82\xAC..."},
        // A byte that is no character's is cut like any other.
        {"ab\xFF\xFF", 3, "ab\\xff..."},
        {"back\\slash", 64, "back\\\\slash"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, qmtree::ShownText(c.text, c.limit)) << c.shown;
}
} // namespace

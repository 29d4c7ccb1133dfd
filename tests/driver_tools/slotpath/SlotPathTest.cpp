#include "driver_tools/slotpath/cSlotPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "tests/support/FreshStatus.h"

namespace
{
std::vector<uint8_t> Elements(const cSlotPath& path)
{
    std::vector<uint8_t> elements;
    for (size_t i = 0; i < path.ElementCount(); ++i)
        elements.push_back(path.Element(i));
    return elements;
}

cSlotPath Parsed(const char* text)
{
    cSlotPath path;
    tStatus status = FreshStatus();
    path.Parse(text, status);
    EXPECT_EQ(0, status.code) << text;
    return path;
}

std::string Formatted(const cSlotPath& path)
{
    std::string text = "stale";
    tStatus status = FreshStatus();
    path.Format(text, status);
    EXPECT_EQ(0, status.code);
    return text;
}

struct tParseCase
{
    const char* text;
    int32_t code;
    uint8_t kind;
    std::vector<uint8_t> elements;
    const char* formatted; // null: not checked
};

TEST(SlotPath, ParseAndFormat)
{
    const tParseCase cases[] = {
        {"MR00:1C,00", 0, 0x00, {0x1C, 0x00}, "MR00:1C,00"},
        {"MR0A:00,1F,03", 0, 0x0A, {0x00, 0x1F, 0x03}, "MR0A:00,1F,03"},
        {"MR00:", 0, 0x00, {}, "MR00:"},
        {"MR10:", 0, 0x10, {}, "MR10:"},
        {"mr0a:1c", qmhwdberr_invalidText, 0x00, {}, nullptr}, // "mr" is neither kind nor element
        {"MRff:1c,0a", 0, 0xFF, {0x1C, 0x0A}, "MRFF:1C,0A"},
        {"", 0, 0x00, {}, "MR00:"},
        {"3:02,0A", 0, 0x03, {0x02, 0x0A}, "MR03:02,0A"},
        {"255:01", 0, 0xFF, {0x01}, "MRFF:01"},
        {"1C,00", 0, 0x00, {0x1C, 0x00}, "MR00:1C,00"},
        {"MR00:1,2", 0, 0x00, {0x01}, "MR00:01"}, // a one-digit element ends the list
        {"MR00:1C,00;junk", 0, 0x00, {0x1C, 0x00}, nullptr},
        {"MR00:1C,", 0, 0x00, {0x1C}, nullptr},
        {"MR00: 1C, 2", 0, 0x00, {0x1C}, nullptr}, // white space before an element is skipped
        {"MR00:1C,ZZ", qmhwdberr_invalidText, 0x00, {0x1C}, nullptr},
        {"MR00:,1C", qmhwdberr_invalidText, 0x00, {}, nullptr},
        {"MR00:1C,,", qmhwdberr_invalidText, 0x00, {0x1C}, nullptr},
        {"ZZ", qmhwdberr_invalidText, 0x00, {}, nullptr},
        // "MR" and a number without ":" as the fifth character is no slot path.
        {"MR1C", qmhwdberr_invalidText, 0x00, {}, nullptr},
        {"MR1:", qmhwdberr_invalidText, 0x00, {}, nullptr},
        {"MR1", qmhwdberr_invalidText, 0x00, {}, nullptr},
        {"MR00", qmhwdberr_invalidText, 0x00, {}, nullptr},
        {"MR001C", qmhwdberr_invalidText, 0x00, {}, nullptr},
        // Numbers are read as sscanf reads them: white space before one is
        // skipped and a sign belongs to it; "MR" and ":" match as they stand.
        {" 3:02,0A", 0, 0x03, {0x02, 0x0A}, "MR03:02,0A"},
        {"\t12:1C", 0, 0x0C, {0x1C}, "MR0C:1C"},
        {"+3:02", 0, 0x03, {0x02}, "MR03:02"},
        {"3 :02", 0, 0x00, {0x03}, "MR00:03"}, // no ":" right after the number: elements from the start
        {"MR 1:", 0, 0x01, {}, "MR01:"},
        {"MR 1:1C,00", 0, 0x01, {0x1C, 0x00}, "MR01:1C,00"},
        {"MR+A:1C", 0, 0x0A, {0x1C}, "MR0A:1C"},
        {"MR  1:", qmhwdberr_invalidText, 0x00, {}, nullptr}, // the ":" is the sixth character
        {"MR 1C:", qmhwdberr_invalidText, 0x00, {}, nullptr},
        {" MR00:1C", qmhwdberr_invalidText, 0x00, {}, nullptr},
        {"MR00:+1,+F", 0, 0x00, {0x01, 0x0F}, "MR00:01,0F"},
        {"MR00:1C,+", qmhwdberr_invalidText, 0x00, {0x1C}, nullptr},
        // Where sscanf's result is undefined or strays from the C rules: a
        // number an 8-bit field cannot hold is none, nor is "0x" without a
        // digit within the two characters.
        {"-3:02", qmhwdberr_invalidText, 0x00, {}, nullptr},
        {"-0:02", 0, 0x00, {0x02}, "MR00:02"},
        {"256:01", 0, 0x00, {0x25}, "MR00:25"},
        {"MR-1:", qmhwdberr_invalidText, 0x00, {}, nullptr},
        {"MR0x:", qmhwdberr_invalidText, 0x00, {}, nullptr},
        {"MR00:1C,0x", qmhwdberr_invalidText, 0x00, {0x1C}, nullptr},
        {"MR00:-1", qmhwdberr_invalidText, 0x00, {}, nullptr},
    };
    // A path parsed again, longer or shorter, after a failure or not, holds
    // what a new one would: one object is read through the whole table
    // (starting with more elements than any case), as discovery reuses one.
    cSlotPath reused = Parsed("MR00:01,02,03,04,05,06,07");
    for (const tParseCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        cSlotPath path;
        tStatus status = FreshStatus();
        path.Parse(c.text, status);
        EXPECT_EQ(c.code, status.code);
        EXPECT_EQ(c.kind, path.Kind());
        EXPECT_EQ(c.elements, Elements(path));
        if (c.formatted)
        {
            EXPECT_EQ(c.formatted, Formatted(path));
        }
        tStatus again = FreshStatus();
        reused.Parse(c.text, again);
        EXPECT_EQ(c.code, again.code);
        EXPECT_EQ(c.kind, reused.Kind());
        EXPECT_EQ(c.elements, Elements(reused));
    }
}

// The parse written with the C library's own scans: "MR%02X:" ending at the
// fifth character, else "%hhu%c" with ":", then "%02X" for each element.
struct tScanned
{
    int32_t code;
    uint8_t kind;
    std::vector<uint8_t> elements;
};

tScanned ScanWithTheLibrary(const char* text)
{
    tScanned result{0, 0, {}};
    const char* p = text;
    unsigned hexKind = 0;
    unsigned char decimalKind = 0;
    char after = 0;
    int end = -1;
    if (std::strncmp(text, "MR", 2) == 0)
    {
        if (std::sscanf(text, "MR%02X:%n", &hexKind, &end) != 1 || end != 5)
            return {qmhwdberr_invalidText, 0, {}};
        result.kind = static_cast<uint8_t>(hexKind);
        p = text + 5;
    }
    else if (std::sscanf(text, "%hhu%c%n", &decimalKind, &after, &end) == 2 && after == ':')
    {
        result.kind = decimalKind;
        p = text + end;
    }
    while (*p != '\0')
    {
        unsigned element = 0;
        if (std::sscanf(p, "%02X", &element) != 1)
        {
            result.code = qmhwdberr_invalidText;
            break;
        }
        result.elements.push_back(static_cast<uint8_t>(element));
        if (p[0] == '\0' || p[1] == '\0' || p[2] != ',')
            break;
        p += 3;
    }
    return result;
}

TEST(SlotPath, ParseReadsNumbersAsTheLibrarysFormattedInput)
{
    // Texts on which the library's result is defined: no negative number,
    // none above 255, no "0x" without a digit.
    const char* const texts[] = {
        "MR00:1C,00", "MR0A:00,1F,03", "MRff:1c,0a", "MR00:",     "",        "3:02,0A",   "255:01",
        "1C,00",      "MR00:1,2",      "MR00:1C,ZZ", "MR00:,1C",  "MR1C",    "MR1:",      "ZZ",
        " 3:02,0A",   "\t12:1C",       "\n\v\f\r7:", "3 :02",     "+3:02",   " +7:01,02", "0003:1C",
        "MR 1:",      "MR 1:1C,00",    "MR\t5:0A",   "MR\n1:",    "MR+1:1C", "MR  1:",    "MR 1C:",
        " MR00:1C",   "MR00: 1C, 2",   "MR00:+1,+F", "MR00:1C,+", " 1C,00",  "1C, 00",    "+0x:01",
    };
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        const tScanned expected = ScanWithTheLibrary(text);
        cSlotPath path;
        tStatus status = FreshStatus();
        path.Parse(text, status);
        EXPECT_EQ(expected.code, status.code);
        EXPECT_EQ(expected.kind, path.Kind());
        EXPECT_EQ(expected.elements, Elements(path));
    }
}

TEST(SlotPath, ParseReplacesThePathAndReadsNothingPastTheText)
{
    cSlotPath path = Parsed("MR05:01,02,03");
    tStatus status = FreshStatus();
    // Each text sits at the very end of its own buffer, so reading past its
    // NUL would leave the allocation (AddressSanitizer reports it).
    for (const char* text : {"MR1C", "MR1:", "MR1", "M", "MR00:1", "MR00:1C,0", "1:", "12"})
    {
        const std::string copy(text);
        std::vector<char> exact(copy.begin(), copy.end());
        exact.push_back('\0');
        InitStatus(status);
        path.Parse(exact.data(), status);
    }
    path.Parse("12", status = FreshStatus());
    EXPECT_EQ(0, status.code);
    EXPECT_EQ(0, path.Kind());
    EXPECT_EQ(std::vector<uint8_t>{0x12}, Elements(path));
}

TEST(SlotPath, OperationsDoNothingAfterAnError)
{
    cSlotPath path = Parsed("MR01:02");
    tStatus failed = FreshStatus();
    SetStatus(failed, -7, "Vedovodiv", "earlier.cpp", 1);
    path.Parse("MR00:1C,00", failed);
    EXPECT_EQ(std::vector<uint8_t>{0x02}, Elements(path));
    std::string text = "unchanged";
    path.Format(text, failed);
    EXPECT_EQ("unchanged", text);
    EXPECT_EQ(255, path.Distance(Parsed("MR01:02"), failed));
    EXPECT_EQ(-7, failed.code);
    EXPECT_STREQ("earlier.cpp", failed.file);
}

TEST(SlotPath, OutOfMemoryForAnElementKeepsTheOnesBefore)
{
    cSlotPath path;
    tStatus status = FreshStatus();
    SetAllocationFailureAt(3);
    path.Parse("MR00:01,02,03,04", status);
    SetAllocationFailureAt(0);
    EXPECT_EQ(qmapalerr_memoryFull, status.code);
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x02}), Elements(path));
}

TEST(SlotPath, FailedCopyMakesThePathUnusable)
{
    const cSlotPath source = Parsed("MR02:01,02,03");
    cSlotPath copy;
    tStatus status = FreshStatus();
    SetAllocationFailureAt(2);
    copy.CopyFrom(source, status);
    SetAllocationFailureAt(0);
    EXPECT_EQ(qmapalerr_memoryFull, status.code);
    EXPECT_EQ(qmapalerr_memoryFull, copy.Status().code);

    // Every later operation passes the path's own error on.
    for (int operation = 0; operation < 3; ++operation)
    {
        tStatus later = FreshStatus();
        std::string text;
        if (operation == 0)
            copy.Parse("MR00:1C", later);
        else if (operation == 1)
            copy.Format(text, later);
        else
        {
            EXPECT_EQ(255, copy.Distance(source, later));
        }
        EXPECT_EQ(qmapalerr_memoryFull, later.code) << "operation " << operation;
    }
    EXPECT_FALSE(copy.IsProperLeadingPartOf(source));

    cSlotPath good;
    tStatus clean = FreshStatus();
    good.CopyFrom(source, clean);
    EXPECT_EQ(0, clean.code);
    EXPECT_EQ("MR02:01,02,03", Formatted(good));
}

TEST(SlotPath, MovingTakesTheElements)
{
    cSlotPath first = Parsed("MR03:0A,0B");
    cSlotPath second(std::move(first));
    EXPECT_EQ("MR03:0A,0B", Formatted(second));
    EXPECT_EQ("MR00:", Formatted(first));
    cSlotPath third = Parsed("MR01:01");
    third = std::move(second);
    EXPECT_EQ("MR03:0A,0B", Formatted(third));
    third = Parsed("MR04:");
    EXPECT_EQ("MR04:", Formatted(third));
}

struct tRelationCase
{
    const char* a;
    const char* b;
    bool aAboveB;
    bool bAboveA;
    uint8_t distance;
};

TEST(SlotPath, LeadingPartsAndDistances)
{
    const tRelationCase cases[] = {
        {"MR00:1C", "MR00:1C,00", true, false, 1},
        {"MR00:1C,00", "MR00:1D,00", false, false, 4},
        {"MR00:1C", "MR01:1C", false, false, 3},
        {"MR00:1C,00", "MR00:1C,00", false, false, 0},
        {"MR00:1C,00,08", "MR00:1C,00,09", false, false, 2},
        {"MR00:", "MR00:1C,00", true, false, 2},
        {"MR00:", "MR00:", false, false, 0},
        {"MR00:", "MR05:", false, false, 1},
        {"MR00:1C,00", "MR01:1C,00,01", false, false, 6},
    };
    for (const tRelationCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const cSlotPath a = Parsed(c.a);
        const cSlotPath b = Parsed(c.b);
        EXPECT_EQ(c.aAboveB, a.IsProperLeadingPartOf(b));
        EXPECT_EQ(c.bAboveA, b.IsProperLeadingPartOf(a));
        tStatus status = FreshStatus();
        EXPECT_EQ(c.distance, a.Distance(b, status));
        EXPECT_EQ(c.distance, b.Distance(a, status));
        EXPECT_EQ(0, status.code);
    }
}

TEST(SlotPath, DistanceBeyondACountableRangeSaturates)
{
    // 200 levels against 200 other levels: 400 would wrap to 144 in 8 bits.
    std::string deep = "MR00:01";
    std::string other = "MR00:02";
    for (int i = 1; i < 200; ++i)
    {
        deep += ",01";
        other += ",01";
    }
    tStatus status = FreshStatus();
    EXPECT_EQ(255, Parsed(deep.c_str()).Distance(Parsed(other.c_str()), status));
    EXPECT_EQ(0, status.code);
}
} // namespace

#include "driver_tools/slotpath/cSlotPath.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"

namespace
{
tStatus FreshStatus()
{
    tStatus status;
    InitStatus(status);
    return status;
}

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
    };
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

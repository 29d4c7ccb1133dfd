// The chassis driver description class on real files.
#include "hardware_database/cPxieChassisDriverDescIni.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>

#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "platform/widestring.h"
#include "tests/support/TestDirectory.h"

namespace
{
class Description : public ::testing::Test
{
protected:
    Description() { InitStatus(m_Status); }

    // Opens a description holding `contents` through the UTF-8 open.
    void Open(const std::string& contents)
    {
        m_Description.Open(m_Directory.Write("d.ini", contents).c_str(), 0, m_Status);
    }

    tTestDirectory m_Directory;
    cPxieChassisDriverDescIni m_Description;
    tStatus m_Status;
};

TEST_F(Description, NamesItsChassisExactly)
{
    Open("[Chassis]\nVendor = Quellmark \nModel=QX-1092\n[RootBusBridges]\nBridge1SubsystemID=1c3d:7383\n");
    ASSERT_EQ(0, m_Status.code);
    std::string vendor;
    std::string model;
    m_Description.GetVendor(vendor, m_Status);
    m_Description.GetModel(model, m_Status);
    EXPECT_EQ("Quellmark", vendor);
    EXPECT_EQ("QX-1092", model);
    std::string id;
    m_Description.GetRootBusBridgeSubsystemId(1, id, m_Status);
    EXPECT_EQ("1c3d:7383", id);
    EXPECT_EQ(0, m_Status.code);
}

// A description that allows changes, to show the open follows IsReadOnly.
class tWritableDescription : public cPxieChassisDriverDescIni
{
public:
    bool IsReadOnly() override { return false; }
};

TEST_F(Description, OpenFollowsIsReadOnlyWhateverTheFlags)
{
    Open("[Chassis]\nVendor=V\nModel=M\n");
    m_Description.SetString("Chassis", "Vendor", "W", m_Status);
    EXPECT_EQ(qmhwdberr_readOnly, m_Status.code);

    ResetStatus(m_Status);
    tWritableDescription writable;
    writable.Open(m_Directory.PathOf("d.ini").c_str(), 1, m_Status);
    writable.SetString("Chassis", "Vendor", "W", m_Status);
    std::string vendor;
    writable.GetVendor(vendor, m_Status);
    EXPECT_EQ(0, m_Status.code);
    EXPECT_EQ("W", vendor);
}

TEST_F(Description, WideOpenAlsoValidates)
{
    const std::string path = m_Directory.Write("w.ini", "[Chassis]\nVendor=V\n");
    tWString widePath(path.begin(), path.end()); // the test directory's path is ASCII
    m_Description.OpenW(widePath.c_str(), 0, m_Status);
    EXPECT_EQ(qmhwdberr_notFound, m_Status.code);
}

struct tInvalidCase
{
    const char* contents;
    int32_t code;
};

void PrintTo(const tInvalidCase& c, std::ostream* out)
{
    *out << ::testing::PrintToString(std::string(c.contents));
}

class InvalidDescription : public Description, public ::testing::WithParamInterface<tInvalidCase>
{
};

TEST_P(InvalidDescription, FailsToOpen)
{
    Open(GetParam().contents);
    EXPECT_EQ(GetParam().code, m_Status.code);
}

INSTANTIATE_TEST_SUITE_P(Description, InvalidDescription,
                         ::testing::Values(tInvalidCase{"[Chassis]\nVendor=V\n", qmhwdberr_notFound},
                                           tInvalidCase{"[Chassis]\nModel=M\n", qmhwdberr_notFound},
                                           tInvalidCase{"[Other]\nVendor=V\nModel=M\n", qmhwdberr_notFound},
                                           tInvalidCase{"", qmhwdberr_notFound}));

TEST_F(Description, MissingFileKeepsTheReadError)
{
    m_Description.Open(m_Directory.PathOf("missing.ini").c_str(), 0, m_Status);
    EXPECT_EQ(qmhwdberr_fileUnreadable, m_Status.code);
}

struct tCountCase
{
    const char* bridges;
    uint32_t count;
};

void PrintTo(const tCountCase& c, std::ostream* out)
{
    *out << ::testing::PrintToString(std::string(c.bridges));
}

class BridgeCount : public Description, public ::testing::WithParamInterface<tCountCase>
{
};

TEST_P(BridgeCount, CountsConsecutiveKeysFromOne)
{
    Open(std::string("[Chassis]\nVendor=V\nModel=M\n") + GetParam().bridges);
    ASSERT_EQ(0, m_Status.code);
    uint32_t count = 99;
    m_Description.GetRootBusBridgeCount(count, m_Status);
    EXPECT_EQ(GetParam().count, count);
    EXPECT_EQ(0, m_Status.code);
}

INSTANTIATE_TEST_SUITE_P(
    Description, BridgeCount,
    ::testing::Values(tCountCase{"", 0}, tCountCase{"[RootBusBridges]\n", 0},
                      tCountCase{"[RootBusBridges]\nBridge0SubsystemID=1:2\n", 0},
                      tCountCase{"[RootBusBridges]\nBridge1SubsystemID=1:2\n", 1},
                      tCountCase{"[RootBusBridges]\nBridge1SubsystemID=1:2\nBridge2SubsystemID=1:3\n"
                                 "Bridge4SubsystemID=1:4\n",
                                 2},
                      tCountCase{"[RootBusBridges]\nBridge1SubsystemID=1:2\nBridge3SubsystemID=1:3\n", 1},
                      tCountCase{"[RootBusBridges]\nBridge01SubsystemID=1:2\n", 0},
                      tCountCase{"[Chassis]\nBridge1SubsystemID=1:2\n", 0}));

TEST_F(Description, SubsystemIdKeysOutsideTheCount)
{
    Open("[Chassis]\nVendor=V\nModel=M\n[RootBusBridges]\nBridge4294967295SubsystemID=abc:def\n");
    std::string id = "untouched";
    m_Description.GetRootBusBridgeSubsystemId(0, id, m_Status);
    EXPECT_EQ(qmhwdberr_notFound, m_Status.code);
    EXPECT_EQ("untouched", id);
    // The largest index names a 27-character key.
    ResetStatus(m_Status);
    m_Description.GetRootBusBridgeSubsystemId(4294967295u, id, m_Status);
    EXPECT_EQ(0, m_Status.code);
    EXPECT_EQ("abc:def", id);
}

TEST_F(Description, BridgeKeysAreSeenPastTheGapTheCountStopsAt)
{
    Open("[Chassis]\nVendor=V\nModel=M\n[RootBusBridges]\nBridge1SubsystemID=1:2\nBridge3SubsystemID=1:3\n");
    char key[cPxieChassisDriverDescIni::kBridgeKeySize];
    cPxieChassisDriverDescIni::FormatBridgeKey(4294967295u, key);
    EXPECT_STREQ("Bridge4294967295SubsystemID", key);
    EXPECT_TRUE(m_Description.HasRootBusBridge(1));
    EXPECT_FALSE(m_Description.HasRootBusBridge(2));
    EXPECT_TRUE(m_Description.HasRootBusBridge(3));
    EXPECT_EQ(0, m_Status.code);
}

struct tEntryCase
{
    const char* text;
    bool parsed;
    uint32_t subsystemVendorId;
    uint32_t subsystemId;
    bool tooWide = false; // not read for a number wider than 32 bits alone
};

void PrintTo(const tEntryCase& c, std::ostream* out)
{
    *out << ::testing::PrintToString(std::string(c.text));
}

class EntryText : public ::testing::TestWithParam<tEntryCase>
{
};

// The scan rule discovery and the host tool share, the same in every build:
// formatted input of "%x:%x", nothing stricter and nothing looser, and a
// number wider than 32 bits, which the C libraries read each their own way,
// not read.
TEST_P(EntryText, ScansAsTwoHexadecimalNumbersJoinedByAColon)
{
    const tEntryCase& c = GetParam();
    cPxieChassisDriverDescIni::tSubsystemId id(7, 7);
    EXPECT_EQ(c.parsed, cPxieChassisDriverDescIni::ParseSubsystemId(c.text, id));
    if (c.parsed)
        EXPECT_EQ(cPxieChassisDriverDescIni::tSubsystemId(c.subsystemVendorId, c.subsystemId), id);
    else
        EXPECT_EQ(cPxieChassisDriverDescIni::tSubsystemId(7, 7), id) << "written only on success";
    EXPECT_EQ(c.tooWide, cPxieChassisDriverDescIni::ScanSubsystemId(c.text).tooWide);
}

INSTANTIATE_TEST_SUITE_P(
    Description, EntryText,
    ::testing::Values(tEntryCase{"1a:2b", true, 0x1a, 0x2b}, tEntryCase{"0x1a:0X2B", true, 0x1a, 0x2b},
                      tEntryCase{"  1a:\t 2b", true, 0x1a, 0x2b}, tEntryCase{"1a:2b trailing", true, 0x1a, 0x2b},
                      tEntryCase{"1a:2bzz", true, 0x1a, 0x2b}, tEntryCase{"f001a:2b", true, 0xf001a, 0x2b},
                      tEntryCase{"ffffffff:0", true, 0xffffffffu, 0},
                      // A sign belongs to the number, as in any formatted input, and
                      // the C library reads a prefix without a digit as 0.
                      tEntryCase{"-1:+2", true, 0xffffffffu, 2}, tEntryCase{"0x:2b", true, 0, 0x2b},
                      tEntryCase{"-ffffffff:1", true, 1, 1}, tEntryCase{"00000000ffffffff:0", true, 0xffffffffu, 0},
                      tEntryCase{"1a 2b", false, 0, 0}, tEntryCase{"1a :2b", false, 0, 0},
                      tEntryCase{"1a:", false, 0, 0}, tEntryCase{":2b", false, 0, 0}, tEntryCase{"g:1", false, 0, 0},
                      tEntryCase{"", false, 0, 0},
                      // Searched as 0000:0001 by one C library, ffff:0001 by another.
                      tEntryCase{"100000000:1", false, 0, 0, true}, tEntryCase{"1:0x100000000", false, 0, 0, true},
                      tEntryCase{"-100000000:1", false, 0, 0, true},
                      tEntryCase{"ffffffffffffffffffff:1", false, 0, 0, true}, tEntryCase{"100000000 1", false, 0, 0}));

// Where the C library's own "%x:%x" is defined (no number wider than 32
// bits), the scan reads what it reads: texts of the characters that matter,
// in every build's C library.
TEST(DescriptionEntryText, ReadsWhatTheCLibraryReadsWhereItsResultIsDefined)
{
    static const char kAlphabet[] = " \t0xX9aF:+-g";
    std::mt19937 random(28);
    for (int round = 0; round < 20000; ++round)
    {
        std::string text;
        for (size_t length = random() % 12; length > 0; --length)
            text += kAlphabet[random() % (sizeof kAlphabet - 1)];
        const cPxieChassisDriverDescIni::tSubsystemIdScan scan =
            cPxieChassisDriverDescIni::ScanSubsystemId(text.c_str());
        if (scan.tooWide)
            continue;
        unsigned int first = 0;
        unsigned int second = 0;
        const bool read = std::sscanf(text.c_str(), "%x:%x", &first, &second) == 2;
        ASSERT_EQ(read, scan.read) << text;
        if (read)
        {
            ASSERT_EQ(cPxieChassisDriverDescIni::tSubsystemId(first, second), scan.id) << text;
        }
    }
}

TEST_F(Description, OutOfMemory)
{
    Open("[Chassis]\nVendor=V\nModel=M\n[RootBusBridges]\nBridge1SubsystemID=1:2\nBridge2SubsystemID=1:3\n");
    ASSERT_EQ(0, m_Status.code);
    // A count cut short by a failed key buffer is no count: the lack of
    // memory is reported, so no bridge goes missing unnoticed.
    SetAllocationFailureAt(2);
    uint32_t count = 99;
    m_Description.GetRootBusBridgeCount(count, m_Status);
    SetAllocationFailureAt(0);
    EXPECT_EQ(qmapalerr_memoryFull, m_Status.code);
    ResetStatus(m_Status);

    SetAllocationFailureAt(1);
    std::string id;
    m_Description.GetRootBusBridgeSubsystemId(1, id, m_Status);
    SetAllocationFailureAt(0);
    EXPECT_EQ(qmapalerr_memoryFull, m_Status.code);
}

TEST_F(Description, ErrorInStatusDoesNothing)
{
    Open("[Chassis]\nVendor=V\nModel=M\n[RootBusBridges]\nBridge1SubsystemID=1:2\n");
    SetStatus(m_Status, -7, "Vedovodiv", "earlier.cpp", 1);
    uint32_t count = 99;
    m_Description.GetRootBusBridgeCount(count, m_Status);
    EXPECT_EQ(99u, count);
    std::string id = "untouched";
    m_Description.GetRootBusBridgeSubsystemId(1, id, m_Status);
    EXPECT_EQ("untouched", id);
    EXPECT_EQ(-7, m_Status.code);
}
} // namespace

// The bridge lines of the topology file, written by the record command and
// read by the simulator: what is written reads back as the same bridge.
#include "bridge_libraries/tree/TopologyText.h"

#include <gtest/gtest.h>

#include <string>

#include "bridge_libraries/api/qmpcibrd_api.h"

namespace
{
qmtree::tBridge Read(const std::string& line)
{
    qmtree::tBridge bridge;
    std::string error;
    EXPECT_TRUE(qmtree::ReadBridgeLine(qmtree::SplitWords(line), bridge, error)) << line << ": " << error;
    return bridge;
}

bool Same(const qmtree::tBridge& a, const qmtree::tBridge& b)
{
    return a.reference == b.reference && a.vendorId == b.vendorId && a.deviceId == b.deviceId &&
           a.subsystemVendorId == b.subsystemVendorId && a.subsystemId == b.subsystemId && a.slotPath == b.slotPath &&
           a.bus == b.bus && a.deviceNumber == b.deviceNumber && a.function == b.function &&
           a.hasSecondaryBus == b.hasSecondaryBus && (!a.hasSecondaryBus || a.secondaryBus == b.secondaryBus) &&
           a.attributes == b.attributes;
}

TEST(TopologyText, WrittenBridgesReadBackAlike)
{
    const struct
    {
        const char* line;
        const char* written;
    } cases[] = {
        {"bridge 0x500 id=10b5:8747 subsystem=1a2b:7268 slot=MR00:E4,00 address=05:00.0 secondary=6",
         "bridge 0x00000500 id=10b5:8747 subsystem=1a2b:7268 slot=MR00:E4,00 address=0000:05:00.0 secondary=0x06"},
        // The domain is part of the bus numbers, the secondary bus's too.
        {"bridge 0xffffe100 id=8086:464d subsystem=0:0 slot=MRE0:30,00 address=10000:e1:00.0 secondary=0xe2",
         "bridge 0xffffe100 id=8086:464d subsystem=0000:0000 slot=MRE0:30,00 address=10000:e1:00.0 secondary=0xe2"},
        {"bridge 7 id=1:2 subsystem=3:4 slot= address=0001:ff:1f.7 attr:0x20000300=9 attr:5=6",
         "bridge 0x00000007 id=0001:0002 subsystem=0003:0004 slot= address=0001:ff:1f.7 attr:0x5=0x6 "
         "attr:0x20000300=0x9"},
    };
    for (const auto& c : cases)
    {
        const qmtree::tBridge bridge = Read(c.line);
        std::string line;
        ASSERT_TRUE(qmtree::FormatBridgeLine(bridge, line));
        EXPECT_EQ(c.written, line);
        EXPECT_TRUE(Same(bridge, Read(line))) << line;
    }
    const qmtree::tBridge behindController = Read(cases[1].line);
    EXPECT_EQ(0x10000e1u, behindController.bus);
    EXPECT_EQ(0x10000e2u, behindController.secondaryBus);
}

// A secondary bus in another domain cannot be written as one: the root bus
// number it gives stays, as an attribute. Slot paths that would split the
// line are refused.
TEST(TopologyText, WhatALineCannotHold)
{
    qmtree::tBridge bridge = Read("bridge 1 id=1:2 subsystem=3:4 slot=MR00:08 address=00:01.0");
    bridge.hasSecondaryBus = true;
    bridge.secondaryBus = 0x105;
    std::string line;
    ASSERT_TRUE(qmtree::FormatBridgeLine(bridge, line));
    const qmtree::tBridge back = Read(line);
    EXPECT_FALSE(back.hasSecondaryBus);
    EXPECT_EQ(0x105u, back.attributes.at(QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER));
    // Nor one the topology reader refuses: a control character anywhere.
    for (const char* slot : {"MR00:08 #", "MR00:08#", "MR00:\n08", "MR00:\x1b]0;x\x07", "MR00:\x7f", "MR00:\x0b"})
    {
        bridge.slotPath = slot;
        EXPECT_FALSE(qmtree::FormatBridgeLine(bridge, line)) << slot;
    }
    bridge.slotPath = "MR00:08";
    bridge.deviceNumber = 32;
    EXPECT_FALSE(qmtree::FormatBridgeLine(bridge, line));
}
} // namespace

// The queries of discovery answered by a test: bridges with a subsystem
// identifier, a slot path text and a root bus, every query logged as
// "find vvvv:ssss", "slot 0x.." or "root 0x..", and any one logged query made
// to fail with kFault. Beside it, a tree of two chassis and the descriptions
// that discovery runs over it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "platform/errorcodes.h"
#include "source/qm/iDiscoverySession.h"
#include "tests/support/DescriptionText.h"
#include "tests/support/FreshStatus.h"
#include "tests/support/TestDirectory.h"

class cFakeDiscoverySession : public iDiscoverySession
{
public:
    static constexpr int32_t kFault = -313099;

    struct tBridge
    {
        uint16_t subsystemVendorId;
        uint16_t subsystemId;
        std::string slotPath;
        uint32_t rootBus;
    };

    // Bridges are listed by searches in the order they were added.
    void Add(uint32_t reference, const std::string& slotPath, uint32_t rootBus = 0, uint16_t subsystemVendorId = 0,
             uint16_t subsystemId = 0)
    {
        m_Order.push_back(reference);
        m_Bridges[reference] = tBridge{subsystemVendorId, subsystemId, slotPath, rootBus};
    }
    // Leaves the bridge out of every search.
    void Remove(uint32_t reference) { m_Order.erase(std::find(m_Order.begin(), m_Order.end(), reference)); }
    // The bridge has no bus behind it: its root bus read answers so.
    void NotConfigured(uint32_t reference) { m_NotConfigured.push_back(reference); }
    void FailOn(const std::string& call) { m_Failing = call; }
    const std::vector<std::string>& Log() const { return m_Log; }

    void FindBridgesBySubsystemIds(uint16_t subsystemVendorId, uint16_t subsystemId, std::vector<uint32_t>& bridges,
                                   tPayload& payload) override
    {
        if (IsError(payload))
            return;
        char call[32];
        std::snprintf(call, sizeof call, "find %04x:%04x", subsystemVendorId, subsystemId);
        if (Logged(call, payload))
            return;
        std::vector<uint32_t> found;
        for (const uint32_t reference : m_Order)
        {
            const tBridge& bridge = m_Bridges[reference];
            if (bridge.subsystemVendorId == subsystemVendorId && bridge.subsystemId == subsystemId)
                found.push_back(reference);
        }
        if (!found.empty())
            bridges.swap(found);
    }
    void GetBridgeSlotPath(uint32_t reference, cSlotPath& slotPath, tPayload& payload) override
    {
        if (IsError(payload) || Logged("slot " + Hex(reference), payload))
            return;
        tStatus parsed = FreshStatus();
        slotPath.Parse(m_Bridges.at(reference).slotPath.c_str(), parsed);
        EXPECT_EQ(0, parsed.code) << m_Bridges.at(reference).slotPath;
    }
    void GetRootBusNumber(uint32_t reference, uint32_t& rootBus, tPayload& payload) override
    {
        if (IsError(payload) || Logged("root " + Hex(reference), payload))
            return;
        if (std::find(m_NotConfigured.begin(), m_NotConfigured.end(), reference) != m_NotConfigured.end())
            QM_PAYLOAD_RECORD(payload, qmpcibrderr_noBusBehind, "no bus behind the bridge");
        else
            rootBus = m_Bridges.at(reference).rootBus;
    }

    static std::string Hex(uint32_t value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
        return text;
    }

private:
    // Logs the call; true when it is the one to fail, with kFault recorded.
    bool Logged(const std::string& call, tPayload& payload)
    {
        m_Log.push_back(call);
        if (call != m_Failing)
            return false;
        QM_PAYLOAD_RECORD(payload, kFault, "fake failure");
        return true;
    }

    std::vector<uint32_t> m_Order;
    std::vector<uint32_t> m_NotConfigured;
    std::map<uint32_t, tBridge> m_Bridges;
    std::vector<std::string> m_Log;
    std::string m_Failing;
};

// Two chassis in branches 1C and 03 of one root, anchored by entry 2 of
// kTwoChassisEntries; entry 1 matches nothing. Each bridge's root bus is its
// reference plus 0x40.
inline void AddTwoChassis(cFakeDiscoverySession& session)
{
    const auto add = [&](uint32_t reference, const char* path, uint16_t id) {
        session.Add(reference, path, reference + 0x40, 0x1a2b, id);
    };
    add(0x11, "MR00:1C,00,01", 0x0a02);
    add(0x21, "MR00:03,00,01", 0x0a02);
    add(0x10, "MR00:1C,00", 0x0a03);
    add(0x13, "MR00:1C,00,03", 0x0a03);
    add(0x12, "MR00:1C,00,02", 0x0a03);
    add(0x22, "MR00:03,00,02", 0x0a03);
    add(0x15, "MR00:1C,00,01,05", 0x0a03);
    add(0x14, "MR00:1C,00,04", 0x0a04);
    add(0x24, "MR00:03,00,04", 0x0a04);
    add(0x34, "MR00:04,00", 0x0a04);
}
inline const std::vector<std::string> kTwoChassisEntries{"1a2b:0aff", "1a2b:0a02", "1a2b:0a03", "1a2b:0a04"};

// Descriptions of vendor "Acme", model "Z2" written to a scratch directory of
// their own, each with its bridge entries; they live as long as this object.
class cTestDescriptions
{
public:
    explicit cTestDescriptions(const char* directory) : m_Directory(directory) {}

    cPxieChassisDriverDescIni& Describe(const std::vector<std::string>& entries)
    {
        const std::string text = descriptiontext::Description("Acme", "Z2", entries);
        m_Descriptions.push_back(std::make_unique<cPxieChassisDriverDescIni>());
        tStatus status = FreshStatus();
        const std::string name = "d" + std::to_string(m_Descriptions.size()) + ".ini";
        m_Descriptions.back()->Open(m_Directory.Write(name, text).c_str(), 0, status);
        EXPECT_EQ(0, status.code);
        return *m_Descriptions.back();
    }

private:
    tTestDirectory m_Directory;
    std::vector<std::unique_ptr<cPxieChassisDriverDescIni>> m_Descriptions;
};

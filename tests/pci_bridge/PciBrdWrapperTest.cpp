// The binding and the session wrapper against the simulated PCI bridge
// library (topology and faults from a file written by each test, calls read
// back from its log) and against entry points of this process.
#include "pci_bridge/cPciBrdWrapper_sc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/support/PayloadOwner.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"

namespace
{
// Two root buses; on bus 0 a root port leads to a switch whose downstream
// bridges carry the subsystem identifiers 1c3d:7a1d.
const char kTopology[] = R"(
bridge 0x10 id=8086:a110 subsystem=8086:0000 slot=MR00:1C       address=00:1c.0 secondary=1
bridge 0x11 id=10b5:8747 subsystem=1c3d:7a1c slot=MR00:1C,00    address=01:00.0 secondary=2
bridge 0x12 id=10b5:8747 subsystem=1c3d:7a1d slot=MR00:1C,00,08 address=02:08.0 secondary=3
bridge 0x13 id=10b5:8747 subsystem=1c3d:7a1d slot=MR00:1C,00,09 address=02:09.0 secondary=4 attr:0x20000300=9
bridge 0x30 id=8086:a112 subsystem=8086:0000 slot=MR01:02       address=80:02.0
bridge 0x40 id=8086:a113 subsystem=8086:0001 slot=MR1C          address=81:00.0
)";

const uint16_t kSubsystemVendor = 0x1c3d;
const uint16_t kSubsystem = 0x7a1d;

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Points the simulator at a topology file of the test's own and at a log.
class SimulatedBridge : public ::testing::Test
{
protected:
    ~SimulatedBridge() override
    {
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
    }

    // The topology, followed by `extra` lines (faults), read at the next load.
    void UseTopology(const std::string& extra = "")
    {
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE,
                               m_Directory.Write("topology.txt", kTopology + extra + "\n"));
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, m_Log);
    }

    // A wrapper over the simulator with an open session.
    std::unique_ptr<cPciBrdWrapper_sc> OpenWrapper(const std::string& extra = "")
    {
        UseTopology(extra);
        cOwnedPayload owned;
        auto wrapper = std::make_unique<cPciBrdWrapper_sc>(owned.Get());
        EXPECT_EQ(0, wrapper->Open(0, owned.Get()));
        EXPECT_EQ(0, owned.Get().code) << owned.Text();
        EXPECT_TRUE(wrapper->IsOpen());
        return wrapper;
    }

    std::string Log() const { return testfiles::ReadFile(m_Log); }

    tTestDirectory m_Directory{"bridge"};
    const std::string m_Log = m_Directory.PathOf("calls.log");
};

TEST_F(SimulatedBridge, SessionFindsBridgesReadsTheirPathsAndAttributesAndCloses)
{
    {
        auto wrapper = OpenWrapper();
        cOwnedPayload owned;
        std::vector<uint32_t> bridges{0xDEAD};
        wrapper->FindBridgesByPciIds(nullptr, nullptr, &kSubsystemVendor, &kSubsystem, bridges, owned.Get());
        EXPECT_EQ((std::vector<uint32_t>{0x12, 0x13}), bridges);

        cSlotPath path;
        wrapper->GetBridgeSlotPath(0x12, path, owned.Get());
        std::string text;
        tStatus status;
        InitStatus(status);
        path.Format(text, status);
        EXPECT_EQ("MR00:1C,00,08", text);

        uint32_t rootBus = 0;
        wrapper->GetAttributeU32(0x13, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, rootBus, owned.Get());
        EXPECT_EQ(9u, rootBus);
        wrapper->GetAttributeU32(0x12, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, rootBus, owned.Get());
        EXPECT_EQ(3u, rootBus);
        EXPECT_EQ(0, owned.Get().code) << owned.Text();
        EXPECT_EQ(nullptr, owned.Get().text) << "success writes no detail";

        EXPECT_EQ(0, wrapper->Close());
        EXPECT_FALSE(wrapper->IsOpen());
        EXPECT_EQ(0, wrapper->Close()) << "closing twice is harmless";
    }
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("OpenSession flags=0x0 -> 0 session=1 open=1")) << log;
    EXPECT_NE(std::string::npos, log.find("subvendor=1c3d subsystem=7a1d bridges=null/0 -> -313002 count=2")) << log;
    EXPECT_NE(std::string::npos, log.find("bridges=[2] -> 0 count=2 [0x12,0x13]")) << log;
    EXPECT_EQ(1u, Occurrences(log, "CloseSession session=1 -> 0 open=0")) << log;
    EXPECT_NE(std::string::npos, log.find("unload open_sessions=0")) << log;
}

TEST_F(SimulatedBridge, NoMatchLeavesListAndPayloadAsTheyWere)
{
    auto wrapper = OpenWrapper();
    cOwnedPayload owned;
    const uint16_t unknown = 0xBEEF;
    std::vector<uint32_t> bridges{7};
    wrapper->FindBridgesByPciIds(nullptr, nullptr, &unknown, &unknown, bridges, owned.Get());
    EXPECT_EQ(std::vector<uint32_t>{7}, bridges);
    EXPECT_EQ(0, owned.Get().code);
    EXPECT_EQ(nullptr, owned.Get().text);
}

TEST_F(SimulatedBridge, DestroyingAnOpenWrapperClosesItsSession)
{
    OpenWrapper().reset();
    const std::string log = Log();
    EXPECT_EQ(1u, Occurrences(log, "CloseSession session=1"));
    EXPECT_NE(std::string::npos, log.find("unload open_sessions=0")) << log;
}

TEST_F(SimulatedBridge, OpeningAnOpenWrapperClosesTheOldSessionFirst)
{
    auto wrapper = OpenWrapper();
    cOwnedPayload owned;
    EXPECT_EQ(0, wrapper->Open(0, owned.Get()));
    EXPECT_TRUE(wrapper->IsOpen());
    wrapper.reset();
    const std::string log = Log();
    const size_t firstClose = log.find("CloseSession session=1");
    const size_t secondOpen = log.find("session=2 open=1");
    ASSERT_NE(std::string::npos, firstClose) << log;
    ASSERT_NE(std::string::npos, secondOpen) << log;
    EXPECT_LT(firstClose, secondOpen);
    EXPECT_NE(std::string::npos, log.find("max_open_sessions 1")) << log;
    EXPECT_NE(std::string::npos, log.find("unload open_sessions=0")) << log;
}

TEST_F(SimulatedBridge, FailedOpenIsRecordedAndLeavesTheWrapperClosed)
{
    UseTopology("fault OpenSession -313099");
    cOwnedPayload owned;
    {
        cPciBrdWrapper_sc wrapper(owned.Get());
        EXPECT_EQ(-313099, wrapper.Open(0, owned.Get()));
        EXPECT_FALSE(wrapper.IsOpen());
        EXPECT_EQ(0, wrapper.Close());
    }
    EXPECT_EQ(-313099, owned.Get().code);
    EXPECT_NE(std::string::npos,
              owned.Text().find("\"error_constant\":\"m_PciBrdDynLib.OpenSession( a_Flags, &m_Session )\""))
        << owned.Text();
    EXPECT_EQ(0u, Occurrences(Log(), "CloseSession")) << "a session never opened is not closed";
}

struct tListFault
{
    const char* directive;
    int32_t code;
    bool secondSite;               // recorded at the second call's site
    const char* answer;            // the "answer" detail, or null
    std::vector<uint32_t> bridges; // the list afterwards
};

TEST_F(SimulatedBridge, FindBridgesByPciIdsWithFaultyAndHostileAnswers)
{
    const char* const firstSite = "\"error_constant\":\"m_PciBrdDynLib.FindBridgesByPciIds( m_Session, a_pVid, a_pPid, "
                                  "a_pSsVid, a_pSsPid, 0, &l_BridgeCount )\"";
    const char* const secondSite = "\"error_constant\":\"m_PciBrdDynLib.FindBridgesByPciIds( m_Session, a_pVid, "
                                   "a_pPid, a_pSsVid, a_pSsPid, &l_Bridges[0], &l_BridgeCount )\"";
    const std::vector<uint32_t> untouched{0xDEAD};
    const tListFault cases[] = {
        {"fault FindBridgesByPciIds -313099", -313099, false, nullptr, untouched},
        {"fault FindBridgesByPciIds -313099 second", -313099, true, nullptr, untouched},
        {"fault FindBridgesByPciIds 313099 second", 313099, true, nullptr, {0x12, 0x13}},
        {"report FindBridgesByPciIds 0", qmapalerr_invalidParameter, false, "a count of 0 with buffer too small",
         untouched},
        {"report FindBridgesByPciIds 4294967295", qmapalerr_invalidParameter, false, "a count above 65536", untouched},
        {"report FindBridgesByPciIds 5", 0, false, nullptr, {0x12, 0x13}}, // fewer than announced
        {"grow FindBridgesByPciIds 1", qmpcibrderr_bufferTooSmall, true, nullptr, untouched},
        {"overstate FindBridgesByPciIds 1", qmapalerr_invalidParameter, true, "a second count larger than the first",
         untouched},
    };
    for (const tListFault& c : cases)
    {
        SCOPED_TRACE(c.directive);
        auto wrapper = OpenWrapper(c.directive);
        cOwnedPayload owned;
        std::vector<uint32_t> bridges = untouched;
        wrapper->FindBridgesByPciIds(nullptr, nullptr, &kSubsystemVendor, &kSubsystem, bridges, owned.Get());
        EXPECT_EQ(c.code, owned.Get().code);
        EXPECT_EQ(c.bridges, bridges);
        const std::string text = owned.Text();
        if (c.code != 0)
        {
            EXPECT_NE(std::string::npos, text.find(c.secondSite ? secondSite : firstSite)) << text;
        }
        if (c.answer)
        {
            EXPECT_NE(std::string::npos, text.find(std::string("\"answer\":\"") + c.answer + "\"")) << text;
        }
    }
}

TEST_F(SimulatedBridge, WarningCarriedInThePayloadSurvivesATwoCallQuery)
{
    auto wrapper = OpenWrapper();
    cOwnedPayload owned;
    SetPayloadError(owned.Get(), 300, QM_ERROR_SITE("earlier warning"));
    std::vector<uint32_t> bridges;
    wrapper->FindBridgesByPciIds(nullptr, nullptr, &kSubsystemVendor, &kSubsystem, bridges, owned.Get());
    EXPECT_EQ(300, owned.Get().code);
    EXPECT_NE(std::string::npos, owned.Text().find("earlier warning"));
    EXPECT_EQ((std::vector<uint32_t>{0x12, 0x13}), bridges);
}

struct tSlotPathFault
{
    const char* directive;
    uint32_t bridge;
    int32_t code;
};

TEST_F(SimulatedBridge, GetBridgeSlotPathRefusesHostileAnswers)
{
    const tSlotPathFault cases[] = {
        {"fault GetBridgeSlotPath -313099", 0x12, -313099},
        {"fault GetBridgeSlotPath -313099 second", 0x12, -313099},
        {"report GetBridgeSlotPath 0", 0x12, qmapalerr_invalidParameter},
        {"report GetBridgeSlotPath 4294967295", 0x12, qmapalerr_invalidParameter},
        {"report GetBridgeSlotPath 4097", 0x12, qmapalerr_invalidParameter},
        {"unterminated", 0x12, qmapalerr_invalidParameter},
        {"grow GetBridgeSlotPath 3", 0x12, qmpcibrderr_bufferTooSmall},
        {"", 0x40, qmhwdberr_invalidText}, // the library's text is no slot path
        {"", 0x99, QMPCIBRD_SIM_INVALID_BRIDGE},
    };
    for (const tSlotPathFault& c : cases)
    {
        SCOPED_TRACE(c.directive);
        auto wrapper = OpenWrapper(c.directive);
        cOwnedPayload owned;
        cSlotPath path;
        tStatus status;
        InitStatus(status);
        path.Parse("MR07:01", status);
        wrapper->GetBridgeSlotPath(c.bridge, path, owned.Get());
        EXPECT_EQ(c.code, owned.Get().code);
        EXPECT_NE(std::string::npos,
                  owned.Text().find(
                      "\"error_constant\":\"m_PciBrdDynLib.GetBridgeSlotPath( m_Session, a_BridgeRef, a_rSlotPath )\""))
            << owned.Text();
        if (c.code != qmhwdberr_invalidText)
        {
            EXPECT_EQ(7, path.Kind()) << "the path is untouched";
        }
    }
}

TEST_F(SimulatedBridge, SlotPathWithATrailingNulInsideALargerBufferIsAccepted)
{
    auto wrapper = OpenWrapper("report GetBridgeSlotPath 64");
    cOwnedPayload owned;
    cSlotPath path;
    wrapper->GetBridgeSlotPath(0x13, path, owned.Get());
    EXPECT_EQ(0, owned.Get().code) << owned.Text();
    EXPECT_EQ(3u, path.ElementCount());
    EXPECT_EQ(0x09, path.Element(2));
}

TEST_F(SimulatedBridge, TheOtherQueriesAnswerFromTheTopology)
{
    auto wrapper = OpenWrapper();
    cOwnedPayload owned;
    tPayload& payload = owned.Get();

    std::vector<uint32_t> buses;
    wrapper->GetRootBuses(buses, payload);
    EXPECT_EQ((std::vector<uint32_t>{0x00, 0x80, 0x81}), buses);
    std::vector<uint32_t> children;
    wrapper->GetBridgeChildren(0x11, children, payload);
    EXPECT_EQ((std::vector<uint32_t>{0x12, 0x13}), children);
    wrapper->GetBusChildren(1, children, payload);
    EXPECT_EQ(std::vector<uint32_t>{0x11}, children);

    uint32_t bridge = 0;
    wrapper->FindBridgeByAddress(2, 9, 0, bridge, payload);
    EXPECT_EQ(0x13u, bridge);
    wrapper->FindParentBridgeForBus(2, bridge, payload);
    EXPECT_EQ(0x11u, bridge);
    wrapper->GetBridgeParent(0x12, bridge, payload);
    EXPECT_EQ(0x11u, bridge);
    cSlotPath path;
    tStatus status;
    InitStatus(status);
    path.Parse("MR00:1C,00", status);
    wrapper->FindBridgeBySlotPath(path, bridge, payload);
    EXPECT_EQ(0x11u, bridge);

    uint32_t bus = 0, device = 0, function = 0;
    wrapper->GetBridgeAddress(0x10, bus, device, function, payload);
    EXPECT_EQ(0x00u, bus);
    EXPECT_EQ(0x1Cu, device);
    EXPECT_EQ(0u, function);
    uint16_t vendorId = 0, deviceId = 0, subsystemVendorId = 0, subsystemId = 0;
    wrapper->GetBridgeIds(0x13, vendorId, deviceId, subsystemVendorId, subsystemId, payload);
    EXPECT_EQ(0x10b5, vendorId);
    EXPECT_EQ(0x8747, deviceId);
    EXPECT_EQ(0x1c3d, subsystemVendorId);
    EXPECT_EQ(0x7a1d, subsystemId);

    uint32_t value = 0;
    wrapper->SetAttributeU32(0x12, 0x1234, 77, payload);
    wrapper->GetAttributeU32(0x12, 0x1234, value, payload);
    EXPECT_EQ(77u, value);
    wrapper->OpenBridge(0x12, payload);
    const uint8_t image[] = {1, 2, 3};
    wrapper->EepromUpdate(0x12, image, sizeof(image), payload);
    wrapper->CloseBridge(0x12, payload);
    EXPECT_EQ(0, payload.code) << owned.Text();

    // A failure names its call, and every later query does nothing.
    wrapper->GetBridgeParent(0x10, bridge, payload);
    EXPECT_EQ(QMPCIBRD_SIM_NOT_FOUND, payload.code);
    EXPECT_NE(std::string::npos,
              owned.Text().find("\"error_constant\":\"m_PciBrdDynLib.GetBridgeParent( m_Session, a_BridgeRef, "
                                "&a_rParentRef )\""));
    buses = {42};
    wrapper->GetRootBuses(buses, payload);
    EXPECT_EQ(std::vector<uint32_t>{42}, buses);
}

TEST_F(SimulatedBridge, MissingLibraryIsRecordedAndEverythingAfterDoesNothing)
{
    cOwnedPayload owned;
    cPciBrdWrapper_sc wrapper(owned.Get(), "vedo_absent_bridge.dll");
    EXPECT_EQ(qmapalerr_invalidParameter, owned.Get().code);
    EXPECT_NE(std::string::npos, owned.Text().find("\"path\":\"vedo_absent_bridge.dll\""));
    const std::string text = owned.Text();
    EXPECT_EQ(0, wrapper.Open(0, owned.Get()));
    EXPECT_FALSE(wrapper.IsOpen());
    std::vector<uint32_t> bridges{1};
    wrapper.FindBridgesByPciIds(nullptr, nullptr, &kSubsystemVendor, &kSubsystem, bridges, owned.Get());
    EXPECT_EQ(std::vector<uint32_t>{1}, bridges);
    EXPECT_EQ(text, owned.Text());
}

TEST_F(SimulatedBridge, LibraryLackingAnEntryPointIsNotBound)
{
#ifdef _WIN32
    const std::string library = testfiles::ProgramDirectory() + "missing-entry\\qmpcibrd.dll";
#else
    const std::string library = testfiles::ProgramDirectory() + "missing-entry/qmpcibrd.dll";
#endif
    cOwnedPayload owned;
    cPciBrdDynLib binding(owned.Get(), library.c_str());
    EXPECT_EQ(qmapalerr_invalidParameter, owned.Get().code);
    EXPECT_NE(std::string::npos, owned.Text().find("\"qmdynlib_symbol\":\"QmPciBrd_EepromUpdate\"")) << owned.Text();
    EXPECT_TRUE(binding.IsLoaded()) << "loaded, and freed when the binding ends";
}

// A failure the library explains carries its reason ("library_reason") in
// the detail, after the site and the bridge: a malformed topology, an
// injected fault (named with its line); a failure it gives no reason for
// carries none.
TEST_F(SimulatedBridge, FailuresCarryTheLibrarysReason)
{
    UseTopology("bogus");
    cOwnedPayload open;
    {
        cPciBrdWrapper_sc wrapper(open.Get());
        EXPECT_EQ(0, open.Get().code) << open.Text();
        EXPECT_EQ(QMPCIBRD_SIM_TOPOLOGY_INVALID, wrapper.Open(0, open.Get()));
    }
    EXPECT_NE(std::string::npos, open.Text().find("\"component\":\"Vedovodiv\",\"library_reason\":\"")) << open.Text();
    EXPECT_NE(std::string::npos, open.Text().find("topology.txt: line 8: unknown directive 'bogus'\"}")) << open.Text();

    auto wrapper = OpenWrapper("fault GetBridgeSlotPath -313099 second");
    cOwnedPayload slot;
    cSlotPath path;
    wrapper->GetBridgeSlotPath(0x12, path, slot.Get());
    EXPECT_EQ(-313099, slot.Get().code);
    EXPECT_NE(std::string::npos, slot.Text().find("\"bridge\":18,\"library_reason\":\"the topology file "))
        << slot.Text();
    EXPECT_NE(std::string::npos,
              slot.Text().find(" injects -313099 at line 8 (GetBridgeSlotPath session=1 bridge=0x12 buffer=[14])\"}"))
        << slot.Text();

    cOwnedPayload unknown;
    uint32_t value = 0;
    wrapper->GetAttributeU32(0x99, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, value, unknown.Get());
    EXPECT_EQ(QMPCIBRD_SIM_INVALID_BRIDGE, unknown.Get().code);
    EXPECT_EQ(std::string::npos, unknown.Text().find("library_reason")) << unknown.Text();
}

// A library without GetLastErrorText, as a maker's may be, binds without a
// word and fails as before: the same detail, without the reason.
TEST_F(SimulatedBridge, LibraryWithoutTheReasonBindsAsBefore)
{
#ifdef _WIN32
    const std::string plain = testfiles::ProgramDirectory() + "without-reason\\qmpcibrd.dll";
#else
    const std::string plain = testfiles::ProgramDirectory() + "without-reason/" + testfiles::BridgeLibraryFile();
#endif
    UseTopology("bogus");
    const auto failedOpen = [](const char* library) {
        cOwnedPayload owned;
        cPciBrdWrapper_sc wrapper(owned.Get(), library);
        EXPECT_EQ(0, owned.Get().code) << library << ": " << owned.Text();
        EXPECT_EQ(nullptr, owned.Get().text) << library;
        EXPECT_EQ(QMPCIBRD_SIM_TOPOLOGY_INVALID, wrapper.Open(0, owned.Get())) << library;
        return owned.Text();
    };
    const std::string without = failedOpen(plain.c_str());
    std::string with = failedOpen(kPciBridgeLibraryName);
    const size_t reason = with.find(",\"library_reason\":");
    ASSERT_NE(std::string::npos, reason) << with;
    with.erase(reason, with.size() - 1 - reason);
    EXPECT_EQ(with, without);
    EXPECT_EQ(std::string::npos, without.find("library_reason")) << without;
}

// Entry points of this process: nothing bound, or hostile answers that the
// simulator cannot give.
TEST(InProcessBinding, UnboundEntryPointsAreRecordedAndCloseBridgeIsHarmless)
{
    cPciBrdWrapper_sc wrapper{tQmPciBrdEntryPoints{}};
    cOwnedPayload owned;
    EXPECT_EQ(qmpcibrderr_notBound, wrapper.Open(0, owned.Get()));
    EXPECT_FALSE(wrapper.IsOpen());
    EXPECT_NE(std::string::npos,
              owned.Text().find("\"error_constant\":\"m_PciBrdDynLib.OpenSession( a_Flags, &m_Session )\""));

    cOwnedPayload attribute;
    uint32_t value = 5;
    wrapper.GetAttributeU32(1, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, value, attribute.Get());
    EXPECT_EQ(qmpcibrderr_notBound, attribute.Get().code);
    EXPECT_NE(std::string::npos, attribute.Text().find("m_PciBrdDynLib.GetAttributeU32( m_Session, a_BridgeRef, "
                                                       "a_AttributeId, &a_rAttributeBuffer )"));

    cOwnedPayload closing;
    wrapper.CloseBridge(1, closing.Get());
    EXPECT_EQ(0, closing.Get().code);
    cPciBrdDynLib binding{tQmPciBrdEntryPoints{}};
    EXPECT_EQ(0, binding.CloseBridge(1, 2));
    EXPECT_EQ(qmpcibrderr_notBound, binding.CloseSession(1));
    cSlotPath path;
    EXPECT_EQ(qmpcibrderr_notBound, binding.GetBridgeSlotPath(1, 2, path));
    uint32_t bridge = 0;
    EXPECT_EQ(qmpcibrderr_notBound, binding.FindBridgeBySlotPath(1, path, &bridge));
}

// A slot path query whose second answer has no NUL in the first bytes but
// one just past the buffer: the check must stop at the buffer's end.
int32_t QMPCIBRD_CALL NulJustPastTheBuffer(tQmPciBrdSession, tQmPciBrdBridge, char* buffer, uint32_t* size)
{
    if (buffer == nullptr)
    {
        *size = 4;
        return qmpcibrderr_bufferTooSmall;
    }
    std::memcpy(buffer, "MR00", 4);
    return 0;
}

int32_t QMPCIBRD_CALL SlotPathTextForLookup(tQmPciBrdSession, const char* slotPath, tQmPciBrdBridge* bridge)
{
    *bridge = std::string(slotPath) == "MR0A:01,02" ? 0x77 : 0;
    return 0;
}

TEST(InProcessBinding, TranslatingForwarders)
{
    tQmPciBrdEntryPoints entryPoints{};
    entryPoints.GetBridgeSlotPath = NulJustPastTheBuffer;
    entryPoints.FindBridgeBySlotPath = SlotPathTextForLookup;
    cPciBrdDynLib binding(entryPoints);
    cSlotPath path;
    EXPECT_EQ(qmapalerr_invalidParameter, binding.GetBridgeSlotPath(1, 2, path));
    EXPECT_EQ(0u, path.ElementCount());

    tStatus status;
    InitStatus(status);
    path.Parse("MR0A:01,02", status);
    uint32_t bridge = 0;
    EXPECT_EQ(0, binding.FindBridgeBySlotPath(1, path, &bridge));
    EXPECT_EQ(0x77u, bridge);

    // An unusable path is not sent: its error is the result.
    cSlotPath broken;
    SetAllocationFailureAt(1);
    broken.CopyFrom(path, status);
    SetAllocationFailureAt(0);
    EXPECT_EQ(qmapalerr_memoryFull, binding.FindBridgeBySlotPath(1, broken, &bridge));
}
// The reason GetLastErrorText gives is outside input too: taken only for the
// code just returned, with a size the protocol allows and a NUL inside the
// buffer; a text with control characters or longer than the stack buffer
// arrives whole, escaped in the detail.
struct tReasonAnswer
{
    const char* what;
    int32_t code;           // the code the reason is for
    uint32_t reportedSize;  // the first call's answer; 0: the text's own size
    bool terminated = true; // the second call writes the NUL
    std::string text;
    const char* shown; // in the detail; null: no reason added
};

const tReasonAnswer* g_ReasonAnswer = nullptr;

int32_t QMPCIBRD_CALL FailingOpen(uint32_t, tQmPciBrdSession*)
{
    return -313099;
}

int32_t QMPCIBRD_CALL AnswerReason(int32_t* code, char* buffer, uint32_t* size)
{
    const tReasonAnswer& answer = *g_ReasonAnswer;
    *code = answer.code;
    const uint32_t needed = static_cast<uint32_t>(answer.text.size() + 1);
    if (buffer == nullptr)
    {
        *size = answer.reportedSize ? answer.reportedSize : needed;
        return QMPCIBRD_BUFFER_TOO_SMALL;
    }
    std::memset(buffer, 'x', *size);
    std::memcpy(buffer, answer.text.data(), std::min<size_t>(answer.text.size(), *size));
    if (answer.terminated && needed <= *size)
        buffer[needed - 1] = '\0';
    return 0;
}

TEST(InProcessBinding, ReasonsAreTakenOnlyWhenSound)
{
    const std::string longText(3000, 'r');
    const tReasonAnswer answers[] = {
        {"plain", -313099, 0, true, "the tree is gone", "\"library_reason\":\"the tree is gone\"}"},
        {"another code", -313007, 0, true, "stale", nullptr},
        {"empty", -313099, 0, true, "", nullptr},
        {"no NUL", -313099, 0, false, "unterminated", nullptr},
        {"size above the cap", -313099, cPciBrdDynLib::kMaxReasonBytes + 1, true, "big", nullptr},
        {"controls", -313099, 0, true, "line\nbreak\x1b[2J", "\"library_reason\":\"line\\nbreak\\u001b[2J\"}"},
        {"longer than the stack buffer", -313099, 0, true, longText, nullptr},
    };
    tQmPciBrdEntryPoints entryPoints{};
    entryPoints.OpenSession = FailingOpen;
    for (const tReasonAnswer& answer : answers)
    {
        SCOPED_TRACE(answer.what);
        g_ReasonAnswer = &answer;
        cPciBrdWrapper_sc wrapper(entryPoints, AnswerReason);
        cOwnedPayload owned;
        EXPECT_EQ(-313099, wrapper.Open(0, owned.Get()));
        EXPECT_EQ(-313099, owned.Get().code);
        const std::string text = owned.Text();
        if (answer.text == longText)
            EXPECT_NE(std::string::npos, text.find("\"library_reason\":\"" + longText + "\"}")) << text.size();
        else if (answer.shown)
            EXPECT_NE(std::string::npos, text.find(answer.shown)) << text;
        else
            EXPECT_EQ(std::string::npos, text.find("library_reason")) << text;
    }
    g_ReasonAnswer = nullptr;

    // The binding's own code is never the library's to explain.
    cPciBrdWrapper_sc unbound{tQmPciBrdEntryPoints{}, AnswerReason};
    cOwnedPayload owned;
    EXPECT_EQ(qmpcibrderr_notBound, unbound.Open(0, owned.Get()));
    EXPECT_EQ(std::string::npos, owned.Text().find("library_reason")) << owned.Text();
}
} // namespace

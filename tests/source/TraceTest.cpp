// The trace for host applications, with the exports called in-process: each
// kind of failure shows its reason, level 2 shows discovery's decisions, and
// a trace that is off or cannot be written changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Vedovodiv.h"
#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "platform/traceoutput.h"
#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "source/Module.h"
#include "source/cPciBrdSession.h"
#include "source/qm/cPxieChassis.h"
#include "tests/support/ChassisTestSeam.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/StrictJson.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRegistry.h"

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

namespace
{
constexpr char kInstallKey[] = "SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion";

// A chassis whose switch has two downstream ports: entry 1 anchors, entry
// 2's bridge lies beside it.
constexpr char kDescription[] = "[Chassis]\nVendor=Acme\nModel=QX-1\n"
                                "[RootBusBridges]\nBridge1SubsystemID=1a2b:7001\nBridge2SubsystemID=1a2b:7002\n";
constexpr char kTopology[] =
    "bridge 0x10 id=1a2b:0001 subsystem=1a2b:0000 slot=MR00:01 address=00:01.0 secondary=1\n"
    "bridge 0x11 id=1a2b:0001 subsystem=1a2b:7001 slot=MR00:01,00 address=01:00.0 secondary=2\n"
    "bridge 0x12 id=1a2b:0001 subsystem=1a2b:7002 slot=MR00:01,01 address=01:01.0 secondary=3\n";

class Trace : public tInProcessModule<>
{
protected:
    void SetUp() override
    {
        m_Registry.SetText(kInstallKey, "Path", m_Install.Path());
        m_Install.MakeDirectory("PXIe Chassis");
        m_Install.Write("PXIe Chassis/QX-1.ini", kDescription);
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, m_Scratch.Write("topology.txt", kTopology));
    }
    void TearDown() override
    {
        SetPciBridgeLibraryForTesting(nullptr);
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        testfiles::SetVariable(kTraceVariable, "");
        tInProcessModule<>::TearDown();
    }

    // Attaches with the trace set to `setting` (empty: unset).
    void AttachWithTrace(const std::string& setting)
    {
        testfiles::SetVariable(kTraceVariable, setting);
        AttachModule();
    }

    std::string TraceText() const { return testfiles::ReadFile(m_TracePath); }

    // The trace's lines, without their time, process and thread.
    std::vector<std::string> TraceLines() const
    {
        std::vector<std::string> lines;
        const std::string text = TraceText();
        for (size_t start = 0; start < text.size();)
        {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            const size_t thread = line.find(" thread=");
            const size_t after = thread == std::string::npos ? std::string::npos : line.find(' ', thread + 1);
            lines.push_back(after == std::string::npos ? line : line.substr(after + 1));
            start = end + 1;
        }
        return lines;
    }

public:
    // Open to the cases' preparations.
    tTestDirectory m_Scratch{"trace"};
    tTestDirectory m_Install{"trace-install"};
    tTestRegistry m_Registry;
    const std::string m_TracePath = m_Scratch.PathOf("trace.log");
};

// Each failure class of the exports: the call's line holds its code and
// what says why.
TEST_F(Trace, EachFailureShowsItsReason)
{
    struct tCase
    {
        const char* what;
        void (*prepare)(Trace&);
        int32_t (*call)();
        int32_t code;
        std::vector<std::string> shown;
    };
    static std::string s_MissingEntry;
    s_MissingEntry = testfiles::ProgramDirectory() + "missing-entry/" + testfiles::BridgeLibraryFile();
    const tCase cases[] = {
        {"null argument",
         nullptr,
         [] {
             int32_t count = 0;
             return PXISA_Chassis_GetCount("Acme", nullptr, &count);
         },
         qmapalerr_invalidParameter,
         {"PXISA_Chassis_GetCount(vendor=\"Acme\", model=null, count=out) -> -52005 qmapalerr_invalidParameter",
          "reason=\"an argument is a null pointer\""}},
        {"pair not discovered",
         nullptr,
         [] {
             uint32_t bus = 0;
             return PXISA_Chassis_GetPCIRootBusNumber("Acme", "QX-1", 1, 1, &bus);
         },
         qmapalerr_invalidParameter,
         {"rootBusIndex=1, chassisIndex=1, rootBusNumber=out) -> -52005", "rootBusNumber=0xffffffff",
          "the cache holds no chassis of the pair"}},
        {"chassis index out of range",
         [](Trace&) {
             cPxieChassis::tTestSeam::InsertCacheEntry(*GetChassisManager(), "Acme", "QX-1", {{7, 8}});
         },
         [] {
             uint32_t bus = 0;
             return PXISA_Chassis_GetPCIRootBusNumber("Acme", "QX-1", 1, 2, &bus);
         },
         qmapalerr_invalidParameter,
         {"chassis index 2 is not in 1..1"}},
        {"root bus index out of range",
         [](Trace&) {
             cPxieChassis::tTestSeam::InsertCacheEntry(*GetChassisManager(), "Acme", "QX-1", {{7, 8}});
         },
         [] {
             uint32_t bus = 0;
             return PXISA_Chassis_GetPCIRootBusNumber("Acme", "QX-1", 3, 1, &bus);
         },
         qmapalerr_invalidParameter,
         {"root bus index 3 is not in 1..2, the root buses of chassis 1"}},
        {"no bridge library",
         [](Trace&) { SetPciBridgeLibraryForTesting("vedo_absent_bridge.dll"); },
         [] {
             int32_t count = 0;
             return PXISA_Chassis_GetCount("Acme", "QX-1", &count);
         },
         qmapalerr_invalidParameter,
         {"the PCI bridge library could not be loaded", "detail={\"error_constant\":\"qmapalerr_invalidParameter\"",
          "\"path\":\"vedo_absent_bridge.dll\"", "\"searched\":\"", "\"internal_error\":"}},
        {"bridge library without an entry point",
         [](Trace&) { SetPciBridgeLibraryForTesting(s_MissingEntry.c_str()); },
         [] { return QMPXI_Chassis_UpdateCache(); },
         qmapalerr_invalidParameter,
         {"QMPXI_Chassis_UpdateCache() -> -52005", "the PCI bridge library lacks an entry point",
          "\"qmdynlib_symbol\":\"QmPciBrd_EepromUpdate\""}},
        {"a bridge call fails",
         [](Trace& test) {
             testfiles::SetVariable(
                 QMPCIBRD_SIM_TOPOLOGY_VARIABLE,
                 test.m_Scratch.Write("faulty.txt", std::string(kTopology) + "fault GetAttributeU32 -313099\n"));
         },
         [] {
             int32_t count = 0;
             return PXISA_Chassis_GetCount("Acme", "QX-1", &count);
         },
         -313099,
         {"the PCI bridge library's GetAttributeU32 returned -313099; the library says: the topology file ",
          "faulty.txt injects -313099 at line 4 (GetAttributeU32 session=1 bridge=0x11 attribute=0x20000300)",
          "\"bridge\":17,\"library_reason\":\"the topology file ", "discovery of 'Acme' 'QX-1' from description '"}},
        {"a malformed topology",
         [](Trace& test) {
             testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE,
                                    test.m_Scratch.Write("malformed.txt", std::string(kTopology) + "bogus\n"));
         },
         [] {
             int32_t count = 0;
             return PXISA_Chassis_GetCount("Acme", "QX-1", &count);
         },
         QMPCIBRD_TREE_INVALID,
         {"-> -313007 qmpcibrderr_treeInvalid count=0",
          "reason=\"the PCI bridge library's OpenSession returned -313007: The PCI bridge library cannot read the PCI "
          "tree. The library says: ",
          "malformed.txt: line 4: unknown directive 'bogus'\"", "\"component\":\"Vedovodiv\",\"library_reason\":\"",
          "malformed.txt: line 4: unknown directive 'bogus'\"}"}},
        {"pair not found",
         nullptr,
         [] {
             int32_t count = 0;
             return PXISA_Chassis_GetCount("Acme", "QX-9", &count);
         },
         qmhwdberr_noDescription,
         {"-> -313331 qmhwdberr_noDescription count=0", "site=\"Vedovodiv hardware_database/",
          "no installed description has this vendor and model", "PXIe Chassis"}},
        {"unreadable bridge entry",
         [](Trace& test) {
             test.m_Install.Write("PXIe Chassis/QX-2.ini", "[Chassis]\nVendor=Acme\nModel=QX-2\n"
                                                           "[RootBusBridges]\nBridge1SubsystemID=1a2b-7001\n");
         },
         [] {
             int32_t count = 0;
             return PXISA_Chassis_GetCount("Acme", "QX-2", &count);
         },
         qmapalerr_unavailable,
         {"QX-2.ini'", "entry [RootBusBridges] Bridge1SubsystemID='1a2b-7001' does not read as"}},
        {"no installation directory",
         [](Trace& test) { test.m_Registry.DeleteValue(kInstallKey, "Path"); },
         [] {
             int32_t count = 0;
             return PXISA_Chassis_GetCount("Acme", "QX-1", &count);
         },
         qmapalerr_wrongType,
         {"the installation directory is read from HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Quellmark\\\\Vantorel\\\\"
          "CurrentVersion, value 'Path' (32-bit view)"}},
    };
    for (const tCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        DetachModule();
        m_Registry.SetText(kInstallKey, "Path", m_Install.Path());
        m_Scratch.Remove("trace.log");
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, m_Scratch.PathOf("topology.txt"));
        ASSERT_NO_FATAL_FAILURE(AttachWithTrace(m_TracePath));
        if (c.prepare)
            c.prepare(*this);
        EXPECT_EQ(c.code, c.call());
        SetPciBridgeLibraryForTesting(nullptr);
        const std::vector<std::string> lines = TraceLines();
        ASSERT_EQ(1u, lines.size()) << TraceText();
        for (const std::string& shown : c.shown)
            EXPECT_NE(std::string::npos, lines[0].find(shown)) << shown << "\n" << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find(" site=\"Vedovodiv ")) << lines[0];
    }
}

TEST_F(Trace, UninitialisedLibraryIsTraced)
{
    DetachModule();
    testfiles::SetVariable(kTraceVariable, m_TracePath);
    SetAllocationFailureAt(1);
    tStatus status = FreshStatus();
    InitializeModule(status);
    SetAllocationFailureAt(0);
    ASSERT_EQ(nullptr, GetChassisManager());
    int32_t count = 0;
    EXPECT_EQ(qmapalerr_unavailable, QMPXI_Chassis_GetCount_NoCache("Acme", "QX-1", &count));
    const std::vector<std::string> lines = TraceLines();
    ASSERT_EQ(1u, lines.size()) << TraceText();
    EXPECT_NE(std::string::npos, lines[0].find("QMPXI_Chassis_GetCount_NoCache(vendor=\"Acme\", model=\"QX-1\", "
                                               "count=out) -> -52003 qmapalerr_unavailable site=\"Vedovodiv "))
        << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("the library is not initialised")) << lines[0];
}

TEST_F(Trace, LevelOneShowsCallsAndLevelTwoTheDecisions)
{
    ASSERT_NO_FATAL_FAILURE(AttachWithTrace(m_TracePath));
    int32_t count = 0;
    uint32_t bus = 0;
    EXPECT_EQ(0, PXISA_Chassis_GetCount("Acme", "QX-1", &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(0, PXISA_Chassis_GetPCIRootBusNumber("Acme", "QX-1", 2, 1, &bus));
    EXPECT_EQ(3u, bus);
    const std::vector<std::string> calls = {
        "PXISA_Chassis_GetCount(vendor=\"Acme\", model=\"QX-1\", count=out) -> 0 count=1",
        "PXISA_Chassis_GetPCIRootBusNumber(vendor=\"Acme\", model=\"QX-1\", rootBusIndex=2, chassisIndex=1, "
        "rootBusNumber=out) -> 0 rootBusNumber=0x3"};
    EXPECT_EQ(calls, TraceLines());

    DetachModule();
    m_Scratch.Remove("trace.log");
    ASSERT_NO_FATAL_FAILURE(AttachWithTrace("2:" + m_TracePath));
    EXPECT_EQ(0, QMPXI_Chassis_UpdateCache());
    const std::vector<std::string> lines = TraceLines();
    ASSERT_EQ(6u, lines.size()) << TraceText();
    EXPECT_EQ("QMPXI_Chassis_UpdateCache() -> 0", lines[0]);
    EXPECT_EQ(0u, lines[1].find("  discovery vendor=\"Acme\" model=\"QX-1\" description=\"")) << lines[1];
    EXPECT_NE(std::string::npos, lines[1].find("QX-1.ini\"")) << lines[1];
    EXPECT_EQ("  entry 1 1a2b:7001: 0x11", lines[2]);
    EXPECT_EQ("  entry 2 1a2b:7002: 0x12", lines[3]);
    EXPECT_EQ("  anchors: the bridges of entry 1, one chassis each", lines[4]);
    EXPECT_EQ("  chassis 1: anchor 0x11; entry 2: 0x12 apart distance 2 -> 0x12; root buses 0x2 0x3", lines[5]);
}

// A second anchor with no bus behind it is absent for discovery: the trace
// names it, and only it, as not configured.
TEST_F(Trace, LevelTwoNamesABridgeWithoutABusBehindIt)
{
    m_Scratch.Write("topology.txt",
                    std::string(kTopology) +
                        "bridge 0x13 id=1a2b:0001 subsystem=1a2b:7001 slot=MR00:01,02 address=01:02.0\n");
    ASSERT_NO_FATAL_FAILURE(AttachWithTrace("2:" + m_TracePath));
    int32_t count = 0;
    EXPECT_EQ(0, PXISA_Chassis_GetCount("Acme", "QX-1", &count));
    EXPECT_EQ(1, count);
    const std::vector<std::string> lines = TraceLines();
    ASSERT_EQ(7u, lines.size()) << TraceText();
    EXPECT_EQ("  entry 1 1a2b:7001: 0x11", lines[2]);
    EXPECT_EQ("  chassis 1: anchor 0x11; entry 2: 0x12 apart distance 2 -> 0x12; root buses 0x2 0x3", lines[5]);
    EXPECT_EQ("  not configured (no bus behind it), entry 1: 0x13", lines[6]);
}

// Texts from outside are JSON strings that give their bytes back: controls
// (C0, DEL, C1) escaped, a byte that is not UTF-8 as U+EF00 plus the byte, a
// real U+EF80 as its three bytes so; other UTF-8 as it is.
TEST_F(Trace, TextsFromOutsideAreReversibleJsonStrings)
{
    ASSERT_NO_FATAL_FAILURE(AttachWithTrace(m_TracePath));
    int32_t count = 0;
    QMPXI_Chassis_GetCount_NoCache("A\"c\\me\n", "QX\t\x01", &count);
    QMPXI_Chassis_GetCount_NoCache("\xff\xfe\xc2\x9b\x7f\x1b", "\xee\xbe\x80\xef\xbf\xbd\xc3\xa9", &count);
    const std::vector<std::string> lines = TraceLines();
    ASSERT_EQ(2u, lines.size()) << TraceText();
    EXPECT_EQ(
        "QMPXI_Chassis_GetCount_NoCache(vendor=\"A\\\"c\\\\me\\n\", model=\"QX\\t\\u0001\", count=out) -> 0 count=0",
        lines[0]);
    EXPECT_EQ("QMPXI_Chassis_GetCount_NoCache(vendor=\"\\uefff\\ueffe\\u009b\\u007f\\u001b\", "
              "model=\"\\uefee\\uefbe\\uef80\xef\xbf\xbd\xc3\xa9\", count=out) -> 0 count=0",
              lines[1]);
}

// The error detail of a failure is JSON too, whatever bytes the path of the
// bridge library holds, and gives them back.
TEST_F(Trace, DetailIsStrictJsonForAnyPath)
{
    const std::string library = "vedo_absent_\xff\xc2\x9b\xee\xbe\x80\n.dll";
    ASSERT_NO_FATAL_FAILURE(AttachWithTrace(m_TracePath));
    SetPciBridgeLibraryForTesting(library.c_str());
    int32_t count = 0;
    EXPECT_EQ(qmapalerr_invalidParameter, PXISA_Chassis_GetCount("Acme", "QX-1", &count));
    const std::vector<std::string> lines = TraceLines();
    ASSERT_EQ(1u, lines.size()) << TraceText();
    const size_t detail = lines[0].find(" detail=");
    ASSERT_NE(std::string::npos, detail) << lines[0];
    const std::string json = lines[0].substr(detail + std::strlen(" detail="));
    strictjson::cReader reader(json);
    ASSERT_TRUE(reader.Read()) << reader.Error() << "\n" << lines[0];
    std::vector<std::string> strings;
    for (const std::string& text : reader.Strings())
        strings.push_back(strictjson::BytesOf(text));
    EXPECT_NE(strings.end(), std::find(strings.begin(), strings.end(), library)) << lines[0];
}

TEST_F(Trace, SettingIsReadOncePerLoad)
{
    ASSERT_NO_FATAL_FAILURE(AttachWithTrace(""));
    int32_t count = 0;
    QMPXI_Chassis_GetCount_NoCache("Acme", "QX-1", &count);
    // Set after the first call: this load keeps what it read.
    testfiles::SetVariable(kTraceVariable, m_TracePath);
    QMPXI_Chassis_GetCount_NoCache("Acme", "QX-1", &count);
    EXPECT_FALSE(std::filesystem::exists(m_Scratch.NativePath("trace.log")));
    // The next load reads it.
    DetachModule();
    AttachModule();
    QMPXI_Chassis_GetCount_NoCache("Acme", "QX-1", &count);
    EXPECT_EQ(1u, TraceLines().size()) << TraceText();
}

// Calls of several threads, each line whole: the setting read once by
// whichever call comes first, one write per call.
TEST_F(Trace, LinesOfSeveralThreadsDoNotMix)
{
    ASSERT_NO_FATAL_FAILURE(AttachWithTrace(m_TracePath));
    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kCalls; ++i)
            {
                int32_t count = 0;
                uint32_t bus = 0;
                QMPXI_Chassis_GetCount_NoCache("Acme", "QX-1", &count);
                PXISA_Chassis_GetPCIRootBusNumber("Acme", nullptr, 1, 1, &bus);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::regex line("[0-9T:.Z-]+ pid=[0-9]+ thread=[0-9]+ (QMPXI_Chassis_GetCount_NoCache\\(vendor=\"Acme\", "
                          "model=\"QX-1\", count=out\\) -> 0 count=0|PXISA_Chassis_GetPCIRootBusNumber\\(.* -> -52005 "
                          "qmapalerr_invalidParameter site=.* reason=\"an argument is a null pointer\")");
    std::istringstream lines(TraceText());
    int count = 0;
    for (std::string text; std::getline(lines, text); ++count)
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_EQ(2 * kThreads * kCalls, count);
}

// What each call returns and writes, over the fixture's installation.
std::vector<int64_t> RunCalls()
{
    std::vector<int64_t> seen;
    int32_t count = -1;
    uint32_t bus = 0;
    seen.push_back(PXISA_Chassis_GetCount("Acme", "QX-1", &count));
    seen.push_back(count);
    seen.push_back(PXISA_Chassis_GetPCIRootBusNumber("Acme", "QX-1", 1, 1, &bus));
    seen.push_back(bus);
    seen.push_back(PXISA_Chassis_GetPCIRootBusNumber("Acme", "QX-1", 9, 1, &bus));
    seen.push_back(bus);
    seen.push_back(PXISA_Chassis_GetCount("Acme", "QX-9", &count));
    seen.push_back(count);
    seen.push_back(QMPXI_Chassis_GetCount_NoCache("Acme", "QX-1", &count));
    seen.push_back(count);
    seen.push_back(QMPXI_Chassis_UpdateCache());
    return seen;
}

// A stream put in the place of the standard error stream, and put back.
class tStandardErrorSwap
{
public:
#ifdef _WIN32
    explicit tStandardErrorSwap(HANDLE stream) : m_Saved(GetStdHandle(STD_ERROR_HANDLE))
    {
        SetStdHandle(STD_ERROR_HANDLE, stream);
    }
    ~tStandardErrorSwap()
    {
        SetStdHandle(STD_ERROR_HANDLE, m_Saved);
    }
#else
    explicit tStandardErrorSwap(int descriptor) : m_Saved(dup(STDERR_FILENO))
    {
        dup2(descriptor, STDERR_FILENO);
    }
    ~tStandardErrorSwap()
    {
        dup2(m_Saved, STDERR_FILENO);
        close(m_Saved);
    }
#endif
    tStandardErrorSwap(const tStandardErrorSwap&) = delete;
    tStandardErrorSwap& operator=(const tStandardErrorSwap&) = delete;

private:
#ifdef _WIN32
    HANDLE m_Saved;
#else
    int m_Saved;
#endif
};

// A pipe that is the standard error stream while it lives, read only when
// told, full from the start when made so; blocking for its writers, as a
// host's standard error is.
class tStandardErrorPipe
{
public:
    explicit tStandardErrorPipe(bool full)
    {
        const std::string filler(1000, 'x');
#ifdef _WIN32
        EXPECT_TRUE(CreatePipe(&m_Read, &m_Write, nullptr, 65536));
        DWORD mode = PIPE_NOWAIT;
        SetNamedPipeHandleState(m_Write, &mode, nullptr, nullptr);
        // Blocks of the filler, then single bytes, until not one more fits.
        for (const DWORD size : {static_cast<DWORD>(filler.size()), DWORD{1}})
            for (DWORD written = 1; full && written > 0; m_Filler += written)
                if (!WriteFile(m_Write, filler.data(), size, &written, nullptr))
                    written = 0;
        mode = PIPE_WAIT;
        SetNamedPipeHandleState(m_Write, &mode, nullptr, nullptr);
        m_Swap.reset(new tStandardErrorSwap(m_Write));
#else
        int ends[2];
        EXPECT_EQ(0, pipe(ends));
        m_Read = ends[0];
        m_Write = ends[1];
        fcntl(m_Read, F_SETFL, O_NONBLOCK);
        fcntl(m_Write, F_SETFL, O_NONBLOCK);
        for (const size_t size : {filler.size(), size_t{1}})
            for (ssize_t written = 1; full && written > 0; m_Filler += static_cast<size_t>(written))
                written = std::max<ssize_t>(0, write(m_Write, filler.data(), size));
        fcntl(m_Write, F_SETFL, 0);
        m_Swap.reset(new tStandardErrorSwap(m_Write));
#endif
    }
    ~tStandardErrorPipe()
    {
        m_Swap.reset();
        CloseReader();
#ifdef _WIN32
        CloseHandle(m_Write);
#else
        close(m_Write);
#endif
    }

    // Reads what the pipe holds now.
    void Drain()
    {
        char block[4096];
#ifdef _WIN32
        DWORD available = 0;
        DWORD read = 0;
        while (m_Read && PeekNamedPipe(m_Read, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
               ReadFile(m_Read, block, std::min<DWORD>(available, sizeof block), &read, nullptr) && read > 0)
            m_Taken.append(block, read);
#else
        for (ssize_t read = 1; m_Read >= 0 && read > 0;)
            if ((read = ::read(m_Read, block, sizeof block)) > 0)
                m_Taken.append(block, static_cast<size_t>(read));
#endif
    }
    // What the pipe took after its filler.
    std::string Lines()
    {
        Drain();
        return m_Taken.substr(std::min(m_Filler, m_Taken.size()));
    }
    void CloseReader()
    {
#ifdef _WIN32
        if (m_Read)
            CloseHandle(m_Read);
        m_Read = nullptr;
#else
        if (m_Read >= 0)
            close(m_Read);
        m_Read = -1;
#endif
    }

private:
#ifdef _WIN32
    HANDLE m_Read = nullptr;
    HANDLE m_Write = nullptr;
#else
    int m_Read = -1;
    int m_Write = -1;
#endif
    size_t m_Filler = 0;
    std::string m_Taken;
    std::unique_ptr<tStandardErrorSwap> m_Swap;
};

#ifndef _WIN32
// The file at `path`, opened with `flags`, as the standard error stream.
std::shared_ptr<tStandardErrorSwap> SwapInFile(const char* path, int flags)
{
    const int descriptor = open(path, flags);
    EXPECT_LE(0, descriptor) << path;
    std::shared_ptr<tStandardErrorSwap> swap = std::make_shared<tStandardErrorSwap>(descriptor);
    close(descriptor);
    return swap;
}

// The file size limit of this process lowered to `above` bytes more than
// `file` holds, so the next write of a line is cut as a full disk cuts it;
// SIGXFSZ, which a write past the limit raises, ignored.
class tFileSizeLimit
{
public:
    tFileSizeLimit(const std::string& file, rlim_t above)
    {
        getrlimit(RLIMIT_FSIZE, &m_Saved);
        m_Handler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit lowered = m_Saved;
        lowered.rlim_cur = std::filesystem::file_size(file) + above;
        EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &lowered));
    }
    ~tFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_Saved);
        signal(SIGXFSZ, m_Handler);
    }
    tFileSizeLimit(const tFileSizeLimit&) = delete;
    tFileSizeLimit& operator=(const tFileSizeLimit&) = delete;

private:
    struct rlimit m_Saved;
    void (*m_Handler)(int);
};
#endif

// RunCalls on a thread of its own, watched: when the calls have not
// returned after a while, `unblock` runs until they have.
std::vector<int64_t> RunCallsWatched(const std::function<void()>& unblock, bool& heldUp)
{
    std::future<std::vector<int64_t>> calls = std::async(std::launch::async, RunCalls);
    heldUp = calls.wait_for(std::chrono::seconds(30)) != std::future_status::ready;
    while (calls.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        unblock();
    return calls.get();
}

// Each kind of destination: the calls give the results they give untraced
// and are never held up, and what a destination took is whole lines: a
// line that does not fit (a full pipe, a full disk) is left out, not cut.
TEST_F(Trace, DestinationsChangeNoResultAndTakeWholeLinesOnly)
{
    ASSERT_NO_FATAL_FAILURE(AttachWithTrace(""));
    const std::vector<int64_t> untraced = RunCalls();
    ASSERT_EQ(0, untraced[0]);
    constexpr size_t kLines = 6; // one per call of RunCalls

    m_Scratch.MakeDirectory("directory");
    const std::string readOnly = m_Scratch.Write("read-only.log", "kept\n");
    std::filesystem::permissions(m_Scratch.NativePath("read-only.log"), std::filesystem::perms::owner_read |
                                                                            std::filesystem::perms::group_read |
                                                                            std::filesystem::perms::others_read);
    // A user who may write any file (root) finds no file read-only.
    const bool readOnlyHolds = !std::ofstream(readOnly, std::ios::app).is_open();
    const std::string target = m_Scratch.Write("target.log", "kept\n");
    bool linked = true;
    try
    {
        std::filesystem::create_symlink(m_Scratch.NativePath("target.log"), m_Scratch.NativePath("link.log"));
    }
    catch (const std::filesystem::filesystem_error&)
    {
        linked = false; // a system without symbolic links for this user
    }

    // What a case arranged: `unblock` frees calls it holds up, `finish` puts
    // back what it changed and returns what the destination took.
    struct tArranged
    {
        std::function<void()> unblock = [] {};
        std::function<std::string()> finish = [] { return std::string(); };
    };
    struct tCase
    {
        const char* what;
        std::string setting;
        size_t lines;
        std::function<tArranged(Trace&)> arrange;
    };
    const auto plain = [](Trace&) { return tArranged(); };
    const auto pipe = [](bool full, bool readerGone) {
        return [full, readerGone](Trace&) {
            const std::shared_ptr<tStandardErrorPipe> stream = std::make_shared<tStandardErrorPipe>(full);
            if (readerGone)
                stream->CloseReader();
            tArranged arranged;
            arranged.unblock = [stream] { stream->Drain(); };
            arranged.finish = [stream] { return stream->Lines(); };
            return arranged;
        };
    };
#ifndef _WIN32
    // A file that holds "kept\n" at the file size limit, as the trace's file
    // or as the standard error stream: it took what follows "kept\n".
    const auto limited = [](const char* name, bool asStandardError) {
        return [name, asStandardError](Trace& test) {
            const std::string file = test.m_Scratch.Write(name, "kept\n");
            std::shared_ptr<tStandardErrorSwap> swap;
            if (asStandardError)
                swap = SwapInFile(file.c_str(), O_WRONLY | O_APPEND);
            std::shared_ptr<tFileSizeLimit> limit = std::make_shared<tFileSizeLimit>(file, 40);
            tArranged arranged;
            arranged.finish = [swap, limit, file]() mutable {
                limit.reset();
                swap.reset();
                const std::string text = testfiles::ReadFile(file);
                EXPECT_EQ(0u, text.find("kept\n")) << text;
                return text.substr(std::min<size_t>(5, text.size()));
            };
            return arranged;
        };
    };
#endif
    std::vector<tCase> cases = {
        {"a file", m_Scratch.PathOf("written.log"), kLines,
         [](Trace& test) {
             tArranged arranged;
             arranged.finish = [&test] { return testfiles::ReadFile(test.m_Scratch.PathOf("written.log")); };
             return arranged;
         }},
        {"a directory", m_Scratch.PathOf("directory"), 0, plain},
        {"a read-only file", readOnly, 0, plain},
        {"a file in a missing directory", m_Scratch.PathOf("missing/trace.log"), 0, plain},
        {"a level without a destination", "2:", 0, plain},
        {"standard error, a pipe with room", "stderr", kLines, pipe(false, false)},
        {"standard error, a full pipe nobody reads", "stderr", 0, pipe(true, false)},
        {"standard error, a pipe whose reader is gone", "stderr", 0, pipe(false, true)},
#ifndef _WIN32
        {"a file at the file size limit", m_Scratch.PathOf("limited.log"), 0, limited("limited.log", false)},
        {"standard error, a file at the file size limit", "stderr", 0, limited("stderr.log", true)},
        {"standard error, a full device", "stderr", 0,
         [](Trace&) {
             std::shared_ptr<tStandardErrorSwap> swap = SwapInFile("/dev/full", O_WRONLY);
             tArranged arranged;
             arranged.finish = [swap]() mutable {
                 swap.reset();
                 return std::string();
             };
             return arranged;
         }},
#endif
    };
    if (linked)
        cases.push_back({"a symbolic link", m_Scratch.PathOf("link.log"), 0, plain});
    const std::regex line(
        "[0-9T:.Z-]+ pid=[0-9]+ thread=[0-9]+ (PXISA|QMPXI)_Chassis_[A-Za-z_]+\\(.*\\) -> -?[0-9]+.*");
    for (const tCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        DetachModule();
        ASSERT_NO_FATAL_FAILURE(AttachWithTrace(c.setting));
        const tArranged arranged = c.arrange(*this);
        bool heldUp = false;
        EXPECT_EQ(untraced, RunCallsWatched(arranged.unblock, heldUp));
        const std::string taken = arranged.finish();
        EXPECT_FALSE(heldUp) << "the trace held the calls up";
        std::istringstream lines(taken);
        size_t count = 0;
        for (std::string text; std::getline(lines, text); ++count)
            EXPECT_TRUE(std::regex_match(text, line)) << text;
        EXPECT_EQ(c.lines, count) << taken;
        EXPECT_TRUE(taken.empty() || taken.back() == '\n') << taken;
    }
    if (readOnlyHolds)
    {
        EXPECT_EQ("kept\n", testfiles::ReadFile(readOnly));
    }
    EXPECT_EQ("kept\n", testfiles::ReadFile(target)) << "the link was followed";
    EXPECT_FALSE(std::filesystem::exists(m_Scratch.NativePath("missing")));
    std::filesystem::permissions(m_Scratch.NativePath("read-only.log"), std::filesystem::perms::owner_all);
}

#ifdef _WIN32
// Hosts that are services take the setting from the registry; the
// environment wins when both are set.
TEST_F(Trace, RegistryValueSwitchesTheTraceOn)
{
    const std::string other = m_Scratch.PathOf("other.log");
    m_Registry.SetText("SOFTWARE\\Vedovodiv", "Trace", m_TracePath);
    ASSERT_NO_FATAL_FAILURE(AttachWithTrace(""));
    int32_t count = 0;
    QMPXI_Chassis_GetCount_NoCache("Acme", "QX-1", &count);
    EXPECT_EQ(1u, TraceLines().size()) << TraceText();

    DetachModule();
    ASSERT_NO_FATAL_FAILURE(AttachWithTrace(other));
    QMPXI_Chassis_GetCount_NoCache("Acme", "QX-1", &count);
    EXPECT_EQ(1u, TraceLines().size()) << TraceText();
    EXPECT_NE(std::string::npos, testfiles::ReadFile(other).find("QMPXI_Chassis_GetCount_NoCache"));
}
#endif
} // namespace

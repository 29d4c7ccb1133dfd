// The built chassis-report program, run as a person or a script runs it, on
// an installation and a simulated PCI tree written by the test: its table,
// its JSON, its exit codes, and what `check` says about each description.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/support/DescriptionText.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/StrictJson.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRegistry.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <filesystem>
#include <unistd.h>
#endif

namespace
{
constexpr char kInstallKey[] = "SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion";
constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;
// The description directory as the tool prints it, with this system's
// separator (the driver's own "PXIe Chassis\" on Windows).
#ifdef _WIN32
constexpr char kShownDirectory[] = "PXIe Chassis\\";
constexpr char kSeparator[] = "\\";
#else
constexpr char kShownDirectory[] = "PXIe Chassis/";
constexpr char kSeparator[] = "/";
#endif

using programrun::tRun;

// Runs the tool with `arguments`, its output streams captured in files of
// `scratch`; the tool inherits this process's environment.
tRun RunTool(const std::vector<std::string>& arguments, const tTestDirectory& scratch)
{
    return programrun::Run(testfiles::ProgramDirectory() + VEDO_TOOL_FILE, arguments, scratch);
}

std::string Bridge(unsigned reference, const char* subsystem, const char* slot, unsigned rootBus,
                   const char* address = "00:00.0")
{
    return "bridge " + std::to_string(reference) + " id=10b5:8747 subsystem=" + subsystem + " slot=" + slot +
           " address=" + address + " attr:0x20000300=" + std::to_string(rootBus) + "\n";
}

// The blocks of `check` output, by file name: each file's line and the
// indented lines below it. The listing order is the file system's.
std::map<std::string, std::string> FileBlocks(const std::string& out)
{
    std::map<std::string, std::string> blocks;
    std::istringstream lines(out);
    std::string line;
    std::string current;
    while (std::getline(lines, line))
    {
        if (line.compare(0, 4, "    ") == 0 && !current.empty())
            blocks[current] += line.substr(4) + "\n";
        else if (line.compare(0, 2, "  ") == 0)
            blocks[current = line.substr(2)];
    }
    return blocks;
}

#ifndef _WIN32
using programrun::RunningUnderValgrind;
#endif

// A file of the source tree, in the form this platform's file calls take
// (under Wine the Unix root is drive Z:).
std::string SourceFile(const std::string& relative)
{
    std::string path = std::string(VEDO_SOURCE_DIR) + "/" + relative;
#ifdef _WIN32
    for (char& c : path)
        if (c == '/')
            c = '\\';
    path = "Z:" + path;
#endif
    return path;
}

// A machine of tests/fixtures/pci-trees/ as a topology of the simulated
// bridge library, with what the Linux library gives each bridge: its address
// packed as the reference, the slot path from the root bus (the kind) down,
// one element device * 8 + function per level, and the secondary bus as the
// root bus number. `subsystems` gives stand-in subsystem pairs by address
// where the fixture has none that a chassis description could name.
std::string FixtureTopology(const std::string& file, const std::map<std::string, std::string>& subsystems)
{
    struct tLine
    {
        std::string address, ids, subsystem;
        unsigned domain = 0, bus = 0, device = 0, function = 0, secondary = 0;
    };
    std::vector<tLine> lines;
    std::istringstream text(testfiles::ReadFile(SourceFile("tests/fixtures/pci-trees/" + file)));
    for (std::string line; std::getline(text, line);)
    {
        std::istringstream words(line);
        std::string word;
        tLine bridge;
        if (!(words >> word) || word != "bridge" ||
            !(words >> bridge.address >> bridge.ids >> bridge.subsystem >> std::hex >> bridge.secondary))
            continue;
        std::sscanf(bridge.address.c_str(), "%x:%x:%x.%x", &bridge.domain, &bridge.bus, &bridge.device,
                    &bridge.function);
        const auto stand = subsystems.find(bridge.address);
        if (stand != subsystems.end())
            bridge.subsystem = stand->second;
        lines.push_back(bridge);
    }
    EXPECT_FALSE(lines.empty()) << file;
    std::string topology;
    for (const tLine& bridge : lines)
    {
        // Up the tree: the first bridge whose secondary bus is this one's bus.
        std::vector<unsigned> elements;
        const tLine* level = &bridge;
        unsigned rootBus = bridge.bus;
        while (level)
        {
            elements.insert(elements.begin(), level->device * 8 + level->function);
            rootBus = level->bus;
            const tLine* parent = nullptr;
            for (const tLine& other : lines)
                if (other.domain == level->domain && other.secondary == level->bus)
                {
                    parent = &other;
                    break;
                }
            level = parent;
        }
        char slot[8];
        std::snprintf(slot, sizeof slot, "MR%02X:", rootBus);
        std::string path = slot;
        for (size_t i = 0; i < elements.size(); ++i)
        {
            std::snprintf(slot, sizeof slot, "%s%02X", i ? "," : "", elements[i]);
            path += slot;
        }
        char line[256];
        std::snprintf(line, sizeof line, "bridge 0x%x id=%s subsystem=%s slot=%s address=%s secondary=0x%x\n",
                      (bridge.domain << 16) | (bridge.bus << 8) | (bridge.device << 3) | bridge.function,
                      bridge.ids.c_str(), bridge.subsystem.c_str(), path.c_str(), bridge.address.c_str(),
                      bridge.secondary);
        topology += line;
    }
    return topology;
}

// check --live's note on a model with no chassis, no bridge of the `bridges`
// in the tree carrying the pair of its entry `pair`.
std::string NoMatchNote(const std::string& bridges, const std::string& pair)
{
    return "live note: none of the " + bridges + " bridges in the tree carries the subsystem pair of its entry (" +
           pair +
           ").\n  No chassis of this model is connected, or its ports carry pairs no entry names: tree shows "
           "each bridge's.\n";
}

std::string Description(const std::string& model, const std::vector<std::string>& entries)
{
    return descriptiontext::Description("Quellmark", model, entries);
}

using programrun::ShownText;

// The JSON string literal of a text.
std::string JsonText(const std::string& text)
{
    std::string escaped = "\"";
    for (const char c : text)
        escaped += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    return escaped + "\"";
}

class ChassisReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Registry.SetText(kInstallKey, "Path", m_Install.Path());
        m_Install.MakeDirectory("PXIe Chassis");
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
    }
    void TearDown() override { testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, ""); }

    void Describe(const std::string& file, const std::string& text) { m_Install.Write("PXIe Chassis/" + file, text); }
    void UseTopology(const std::string& text)
    {
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, m_Scratch.Write("topology.txt", text));
    }
    tRun Run(const std::vector<std::string>& arguments) { return RunTool(arguments, m_Scratch); }

    // Two models of one vendor and one of another; QX-2 is not connected.
    void InstallSampleSystem()
    {
        Describe("qx1.ini", "[Chassis]\nVendor=Quellmark\nModel=QX-1\n[RootBusBridges]\n"
                            "Bridge1SubsystemID=1a2b:0a01\nBridge2SubsystemID=1a2b:0a02\n");
        Describe("qx2.ini", "[Chassis]\nVendor=Quellmark\nModel=QX-2\n[RootBusBridges]\n"
                            "Bridge1SubsystemID=1a2b:0b01\n");
        Describe("z.ini", "[Chassis]\nVendor=Acme\nModel=Z\n[RootBusBridges]\nBridge1SubsystemID=1a2b:0c01\n");
        m_Topology = Bridge(0x11, "1a2b:0a01", "MR00:1C,00,01", 3) + Bridge(0x12, "1a2b:0a02", "MR00:1C,00,02", 8) +
                     Bridge(0x21, "1a2b:0a01", "MR00:03,00,01", 0x22) +
                     Bridge(0x22, "1a2b:0a02", "MR00:03,00,02", 0x28) + Bridge(0x31, "1a2b:0c01", "MR00:1D", 5);
        UseTopology(m_Topology);
    }

    tTestDirectory m_Install;
    tTestDirectory m_Scratch;
    tTestRegistry m_Registry;
    std::string m_Topology;
};

TEST_F(ChassisReport, TableListsEveryInstalledModelInKeyOrder)
{
    InstallSampleSystem();
    const tRun run = Run({});
    EXPECT_EQ(kExitOk, run.exitCode) << run.err;
    EXPECT_EQ("Acme Z: 1 chassis\n"
              "  chassis 1  root buses  0x05\n"
              "Quellmark QX-1: 2 chassis\n"
              "  chassis 1  root buses  0x03  0x08\n"
              "  chassis 2  root buses  0x22  0x28\n"
              "Quellmark QX-2: 0 chassis\n"
              "  why: none of the 5 bridges in the tree carries the subsystem pair of its entry (1a2b:0b01).\n"
              "    No chassis of this model is connected, or its ports carry pairs no entry names: tree shows each "
              "bridge's.\n",
              run.out);
}

TEST_F(ChassisReport, JsonGivesTheSameAnswersForScripts)
{
    InstallSampleSystem();
    const tRun run = Run({"--json"});
    EXPECT_EQ(kExitOk, run.exitCode) << run.err;
    EXPECT_EQ("[\n"
              "  {\"vendor\": \"Acme\", \"model\": \"Z\", \"code\": 0, \"name\": null, \"count\": 1, "
              "\"chassis\": [{\"rootBuses\": [5]}], \"why\": []},\n"
              "  {\"vendor\": \"Quellmark\", \"model\": \"QX-1\", \"code\": 0, \"name\": null, \"count\": 2, "
              "\"chassis\": [{\"rootBuses\": [3, 8]}, {\"rootBuses\": [34, 40]}], \"why\": []},\n"
              "  {\"vendor\": \"Quellmark\", \"model\": \"QX-2\", \"code\": 0, \"name\": null, \"count\": 0, "
              "\"chassis\": [], \"why\": [{\"rule\": \"no-match\", \"text\": \"none of the 5 bridges in the tree "
              "carries the subsystem pair of its entry (1a2b:0b01). No chassis of this model is connected, or its "
              "ports carry pairs no entry names: tree shows each bridge's.\"}]}\n"
              "]\n",
              run.out);
}

TEST_F(ChassisReport, DriverErrorsAreNamedAndFailTheRun)
{
    InstallSampleSystem();
    // A model asked for by name that is not installed, and a discovery that
    // fails in the bridge library.
    UseTopology(m_Topology + "fault GetAttributeU32 -313099 call=1\n");
    const tRun run = Run({"Quellmark", "QX-1", "Nobody", "Nothing"});
    EXPECT_EQ(kExitProblem, run.exitCode);
    // The library's reason of the failure, as the tool got it again from
    // the library beside the driver.
    EXPECT_EQ(0u, run.out.find("Quellmark QX-1: 0 chassis\n"
                               "  error -313099\n"
                               "  the PCI bridge library "))
        << run.out;
    const std::string after = "topology.txt injects -313099 at line 6 (GetAttributeU32 session=1 bridge=0x11 "
                              "attribute=0x20000300)\n"
                              "Nobody Nothing: 0 chassis\n"
                              "  error -313331 qmhwdberr_noDescription: No chassis description has that vendor and "
                              "model.\n"
                              "  no installed description has the vendor \"Nobody\" and the model \"Nothing\": none "
                              "of the 3 descriptions the driver uses in " +
                              ShownText(m_Install.Path() + kShownDirectory) +
                              " has them; chassis-report check says what the driver makes of each file\n";
    EXPECT_EQ(run.out.size() - after.size(), run.out.find(after)) << run.out;

    const tRun json = Run({"--json", "Nobody", "Nothing"});
    EXPECT_EQ(kExitProblem, json.exitCode);
    EXPECT_NE(std::string::npos, json.out.find("\"code\": -313331, \"name\": \"qmhwdberr_noDescription\"")) << json.out;
}

TEST_F(ChassisReport, WarningIsShownAndTheRunSucceeds)
{
    InstallSampleSystem();
    UseTopology(m_Topology + "fault GetAttributeU32 313099 call=1\n");
    const tRun run = Run({"Acme", "Z"});
    EXPECT_EQ(kExitOk, run.exitCode) << run.err;
    EXPECT_EQ("Acme Z: 1 chassis\n  warning 313099\n  chassis 1  root buses  0x05\n", run.out);
}

// The report, tree and check --live read the tree twice whatever the number
// of models: the driver's one QMPXI_Chassis_UpdateCache and the tool's own
// read (for the why lines, for the drawing). A model named that is not
// installed, which UpdateCache does not discover, costs a GetCount of its
// own.
TEST_F(ChassisReport, EachCommandReadsTheTreeOnceThroughTheDriver)
{
    InstallSampleSystem();
    const std::string log = m_Scratch.PathOf("calls.log");
    testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, log);
    const struct
    {
        std::vector<std::string> arguments;
        size_t sessions;
    } cases[] = {
        {{}, 2},
        {{"--json"}, 2},
        {{"tree"}, 2},
        {{"check", "--live"}, 2},
        {{"Quellmark", "QX-1", "Acme", "Z"}, 2},
        {{"Quellmark", "QX-1", "Nobody", "Nothing", "Acme", "Z"}, 3},
    };
    for (const auto& c : cases)
    {
        testfiles::WriteFile(log, "");
        const tRun run = Run(c.arguments);
        EXPECT_EQ(c.arguments.size() == 6 ? kExitProblem : kExitOk, run.exitCode) << run.err;
        std::istringstream lines(testfiles::ReadFile(log));
        size_t sessions = 0;
        for (std::string line; std::getline(lines, line);)
            sessions += line.compare(0, 12, "OpenSession ") == 0;
        EXPECT_EQ(c.sessions, sessions) << ::testing::PrintToString(c.arguments);
    }
    testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
}

// When the one discovery of every model fails or warns, each model is asked
// on its own, as a host asking only for it would learn: its own code, the
// other models' answers unharmed. Each GetCount loads the library anew, so
// the fault of its first call hits every model that reads a root bus.
TEST_F(ChassisReport, ModelsAreAskedOneByOneWhenTheirCommonDiscoveryFailsOrWarns)
{
    InstallSampleSystem();
    const std::string qx2 =
        "Quellmark QX-2: 0 chassis\n"
        "  why: none of the 5 bridges in the tree carries the subsystem pair of its entry (1a2b:0b01).\n"
        "    No chassis of this model is connected, or its ports carry pairs no entry names: tree shows each "
        "bridge's.\n";
    UseTopology(m_Topology + "fault GetAttributeU32 313099 call=1\n");
    const tRun warned = Run({});
    EXPECT_EQ(kExitOk, warned.exitCode) << warned.err;
    EXPECT_EQ("Acme Z: 1 chassis\n"
              "  warning 313099\n"
              "  chassis 1  root buses  0x05\n"
              "Quellmark QX-1: 2 chassis\n"
              "  warning 313099\n"
              "  chassis 1  root buses  0x03  0x08\n"
              "  chassis 2  root buses  0x22  0x28\n" +
                  qx2,
              warned.out);

    UseTopology(m_Topology + "fault GetAttributeU32 -313099 call=1\n");
    const tRun failed = Run({"--json"});
    EXPECT_EQ(kExitProblem, failed.exitCode);
    for (const char* model : {"\"Z\"", "\"QX-1\""})
        EXPECT_NE(std::string::npos, failed.out.find(std::string("\"model\": ") + model +
                                                     ", \"code\": -313099, \"name\": null, "
                                                     "\"message\": \"the PCI bridge library "))
            << failed.out;
    EXPECT_NE(std::string::npos, failed.out.find("\"model\": \"QX-2\", \"code\": 0, \"name\": null, \"count\": 0, "
                                                 "\"chassis\": [], \"why\": [{\"rule\": \"no-match\""))
        << failed.out;
}

TEST_F(ChassisReport, ExitCodesOfUsageAndLoading)
{
    const struct
    {
        std::vector<std::string> arguments;
        int exitCode;
    } cases[] = {
        {{"--help"}, kExitOk},
        {{"Quellmark"}, kExitUsage},
        {{"--colour"}, kExitUsage},
        {{"--library"}, kExitUsage},
        {{"check", "--live", "qx.ini"}, kExitUsage},
        {{"check", "--install-dir", m_Install.Path(), "qx.ini"}, kExitUsage},
        {{"--version"}, kExitOk},
        {{"describe", "--vendor", "Acme", "--model", "Z"}, kExitUsage},
        {{"describe", "--vendor", "Acme", "MR00:1C"}, kExitUsage},
        {{"describe", "--vendor", "", "--model", "Z", "MR00:1C"}, kExitUsage},
        {{"--install-dir", m_Install.Path()}, kExitOk},
        {{"record", "--bundle", "--json"}, kExitUsage},
        {{"--library", m_Install.PathOf("no-such-driver.dll"), "Acme", "Z"}, kExitProblem},
        {{"tree", "Quellmark", "QX-1"}, kExitUsage},
        {{"tree", "--json", "--dot"}, kExitUsage},
        {{"tree", "--live"}, kExitUsage},
        {{"check", "--dot"}, kExitUsage},
        {{"check", "--library", m_Install.PathOf("no-such-driver.dll")}, kExitUsage},
        {{"--live"}, kExitUsage},
        {{"--dot"}, kExitUsage},
        {{"record", "--install-dir", m_Install.Path()}, kExitUsage},
        {{"tree", "--library", m_Install.PathOf("no-such-driver.dll")}, kExitProblem},
        {{"check", "--live", "--library", m_Install.PathOf("no-such-driver.dll")}, kExitProblem},
    };
    for (const auto& c : cases)
    {
        std::string shown;
        for (const std::string& argument : c.arguments)
            shown += " " + argument;
        const tRun run = Run(c.arguments);
        EXPECT_EQ(c.exitCode, run.exitCode) << "chassis-report" << shown;
        if (c.exitCode == kExitUsage)
        {
            // After the line that says what is wrong.
            EXPECT_NE(std::string::npos, run.err.find("\nusage: chassis-report")) << run.err;
        }
    }
}

TEST_F(ChassisReport, InstallationDirectoryMissingFromTheRegistryFailsTheRun)
{
    m_Registry.DeleteValue(kInstallKey, "Path");
    const tRun run = Run({});
    EXPECT_EQ(kExitProblem, run.exitCode);
    EXPECT_EQ("", run.out);
    EXPECT_NE(std::string::npos, run.err.find("the installation directory cannot be read from the registry"))
        << run.err;
}

TEST_F(ChassisReport, CheckSaysWhatTheDriverDoesWithEachFile)
{
    Describe("good.ini", "[Chassis]\nVendor=Quellmark\nModel=QX-1\n[RootBusBridges]\n"
                         "Bridge1SubsystemID=1a2b:0a01\nBridge2SubsystemID=1a2b:0a02\n");
    Describe("copy.ini", "[Chassis]\nVendor=Quellmark\nModel=QX-1\n");
    Describe("no-vendor.ini", "[Chassis]\nModel=QX-5\n");
    Describe("no-model.ini", "[Chassis]\nVendor=Quellmark\n");
    Describe("wide.ini", std::string("\xFF\xFE[\0C\0]\0", 8));
    Describe("blank.ini", "[Chassis]\nVendor=Quellmark\nModel=QX-3\n[RootBusBridges]\n"
                          "Bridge1SubsystemID=1a2b:0a01\nBridge2SubsystemID=1a 2b\n");
    Describe("gap.ini", "[Chassis]\nVendor=Quellmark\nModel=QX-4\n[RootBusBridges]\n"
                        "Bridge1SubsystemID=1a2b:0a01\nBridge3SubsystemID=1a2b:0a03\nBridge4SubsystemID=1a2b:0a04\n");
    Describe("notes.txt", "not a description\n");

    const tRun run = Run({"check"});
    EXPECT_EQ(kExitProblem, run.exitCode) << run.err;
    EXPECT_EQ(0u, run.out.find("Descriptions in " + ShownText(m_Install.Path() + kShownDirectory) + "\n")) << run.out;

    std::map<std::string, std::string> blocks = FileBlocks(run.out);
    EXPECT_EQ(7u, blocks.size()) << "the *.ini files, and only those\n" << run.out;
    EXPECT_EQ("skipped: no \"Vendor\" in section \"Chassis\" (-313322 qmhwdberr_notFound: A section or key is "
              "missing.)\n",
              blocks["no-vendor.ini"]);
    EXPECT_EQ("skipped: no \"Model\" in section \"Chassis\" (-313322 qmhwdberr_notFound: A section or key is "
              "missing.)\n",
              blocks["no-model.ini"]);
    EXPECT_EQ("skipped: cannot be read as an INI file (-313316 qmhwdberr_fileUnreadable: A file cannot be found "
              "or read.)\n"
              "wide.ini:1: error: the file is UTF-16 (little-endian) text (it starts with that byte-order mark), "
              "which the driver does not read: save it as UTF-8\n",
              blocks["wide.ini"]);
    EXPECT_EQ("used: Quellmark QX-3, 2 root-bus bridges\n"
              "blank.ini:6: error: Bridge2SubsystemID = \"1a 2b\" is not two hexadecimal numbers joined by a "
              "colon: discovery of this model stops here and fails with -52003, so it never finds a chassis\n",
              blocks["blank.ini"]);
    EXPECT_EQ("used: Quellmark QX-4, 1 root-bus bridge\n"
              "gap.ini:6: warning: Bridge3SubsystemID is ignored: Bridge2SubsystemID is missing, and the driver "
              "reads bridge entries only up to the first missing number\n"
              "gap.ini:7: warning: Bridge4SubsystemID is ignored: Bridge2SubsystemID is missing, and the driver "
              "reads bridge entries only up to the first missing number\n",
              blocks["gap.ini"]);

    // Whichever of the two files the listing gives first is the one used.
    const bool goodFirst = blocks["good.ini"].compare(0, 5, "used:") == 0;
    const std::string used = goodFirst ? "good.ini" : "copy.ini";
    const std::string skipped = goodFirst ? "copy.ini" : "good.ini";
    EXPECT_EQ(0u, blocks[used].find("used: Quellmark QX-1, ")) << blocks[used];
    EXPECT_EQ("skipped: duplicate of " + ShownText(m_Install.Path() + kShownDirectory) + used +
                  " (same vendor and model), which the directory lists first: of two files with one vendor and "
                  "model the driver uses the first it lists\n",
              blocks[skipped]);
}

// Files the driver does not read as descriptions, and one whose read fails
// for a reason that says nothing about it, which fails the driver's request.
TEST_F(ChassisReport, CheckSaysWhyAFileIsNotRead)
{
    const std::string valid = "[Chassis]\nVendor=Quellmark\nModel=QX-9\n;";
    Describe("oversized.ini", valid + std::string((4u << 20) + 1 - valid.size() - 1, 'x') + "\n");
    const std::string unreadable = " (-313316 qmhwdberr_fileUnreadable: A file cannot be found or read.)\n";
#ifndef _WIN32
    const std::string directory = m_Install.PathOf("PXIe Chassis") + "/";
    ASSERT_EQ(0, mkfifo((directory + "pipe.ini").c_str(), 0600));
    ASSERT_EQ(0, symlink("/dev/zero", (directory + "zero.ini").c_str()));
    ASSERT_EQ(0, symlink("/proc/self/mem", (directory + "mem.ini").c_str()));
#endif
    const tRun run = Run({"check"});
    EXPECT_EQ(kExitProblem, run.exitCode) << run.err;
    std::map<std::string, std::string> blocks = FileBlocks(run.out);
    EXPECT_EQ("skipped: larger than 4194304 bytes, not a description" + unreadable, blocks["oversized.ini"]);
#ifndef _WIN32
    EXPECT_EQ("skipped: not a regular file" + unreadable, blocks["pipe.ini"]);
    EXPECT_EQ("skipped: not a regular file" + unreadable, blocks["zero.ini"]);
    EXPECT_EQ("error: reading it failed (an I/O error); the driver fails the request and reads the directory "
              "again on the next one (-52031 qmapalerr_busy: The resource is busy.)\n",
              blocks["mem.ini"]);

    // The report of every model cannot be complete either.
    const tRun report = Run({});
    EXPECT_EQ(kExitProblem, report.exitCode);
    EXPECT_NE(std::string::npos, report.err.find("mem.ini: reading it failed (an I/O error)")) << report.err;
#endif
}

TEST_F(ChassisReport, CheckOfSoundDescriptionsSucceeds)
{
    Describe("good.ini", "[Chassis]\nVendor=Quellmark\nModel=QX-1\n[RootBusBridges]\nBridge1SubsystemID=1a2b:0a01\n");
    const tRun run = Run({"check"});
    EXPECT_EQ(kExitOk, run.exitCode) << run.out;
    EXPECT_EQ("Descriptions in " + ShownText(m_Install.Path() + kShownDirectory) +
                  "\n  good.ini\n"
                  "    used: Quellmark QX-1, 1 root-bus bridge\n",
              run.out);

    std::string escaped;
    for (const char c : m_Install.Path() + kShownDirectory)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const tRun json = Run({"check", "--json"});
    EXPECT_EQ(kExitOk, json.exitCode);
    EXPECT_EQ(
        "{\"directory\": \"" + escaped +
            "\", \"code\": 0, \"name\": null, \"files\": [\n"
            "  {\"path\": \"" +
            escaped +
            "good.ini\", \"indexed\": true, \"vendor\": \"Quellmark\", "
            "\"model\": \"QX-1\", \"bridges\": 1, \"code\": 0, \"name\": null, \"reason\": \"\", \"findings\": []}\n"
            "]}\n",
        json.out);
}

// Names whose extension only begins with .ini, which a Windows search for
// *.ini may find by their short 8.3 names: the driver reads none of them in
// any build, nor lets one win a duplicate, and check says why of each.
TEST_F(ChassisReport, CheckNamesTheNearNamesTheDriverLeavesOut)
{
    const std::string z9 = "[Chassis]\nVendor=Quellmark\nModel=QX-1084\n";
    Describe("QX-1084.ini_old", z9 + "[RootBusBridges]\nBridge1SubsystemID=1a2b:0a01\n");
    Describe("QX-1084b.ini", z9);
    Describe("QX-1084.ini~", z9);
    Describe("QX-1084.inibak", z9);
    Describe("QX-1084.INI2", z9);
    Describe("QX-1084.ini.bak", z9); // no search for *.ini finds it
    const tRun run = Run({"check"});
    EXPECT_EQ(kExitProblem, run.exitCode) << run.err;
    std::map<std::string, std::string> blocks = FileBlocks(run.out);
    EXPECT_EQ(5u, blocks.size()) << run.out;
    EXPECT_EQ("used: Quellmark QX-1084, 0 root-bus bridges\n", blocks["QX-1084b.ini"]);
    for (const char* extension : {"ini_old", "ini~", "inibak", "INI2"})
        EXPECT_EQ(std::string("skipped: its name ends in \".") + extension +
                      "\", not \".ini\": the driver reads only names ending in .ini (case ignored), also where a "
                      "Windows search for *.ini finds such a name by its short 8.3 form, as it finds an editor's "
                      "backup or an old copy; rename it to end in .ini to have it read\n",
                  blocks[std::string("QX-1084.") + extension])
            << run.out;
    const tRun json = Run({"check", "--json"});
    strictjson::cReader reader(json.out);
    ASSERT_TRUE(reader.Read()) << reader.Error() << "\n" << json.out;
    EXPECT_NE(std::string::npos,
              json.out.find("QX-1084.ini~\", \"indexed\": false, \"vendor\": \"\", \"model\": \"\", \"bridges\": 0, "
                            "\"code\": 0, \"name\": null, \"reason\": \"its name ends in"))
        << json.out;
    // The driver agrees: one chassis model, from the file named *.ini.
    const tRun report = Run({"--json"});
    EXPECT_EQ(kExitOk, report.exitCode) << report.err;
    EXPECT_NE(std::string::npos, report.out.find("\"model\": \"QX-1084\", \"code\": 0")) << report.out;
}

// A model asked for that no description has: the report names the
// descriptions that differ from it only in letter case or white space, the
// files of the directory the driver skips, and descriptions where the driver
// does not look, and points to check.
TEST_F(ChassisReport, MissingModelNamesNearMissesAndSkippedFiles)
{
    Describe("qx3.ini", Description("QX-3", {"1a2b:0a01"}));
    Describe("wide.ini", std::string("\xFF\xFE[\0C\0]\0", 8));
    Describe("qx4.ini~", Description("QX-4", {"1a2b:0a01"}));
    m_Install.Write("qx5.ini", Description("QX-5", {"1a2b:0a01"}));
    m_Install.Write("PXIe Chassis/old/qx6.ini", Description("QX-6", {"1a2b:0a01"}));
    const std::string directory = m_Install.Path() + kShownDirectory;
    const std::string skipped = "the driver skips 2 files there: wide.ini (cannot be read as an INI file), qx4.ini~ "
                                "(its name ends in \".ini~\", not \".ini\": the driver reads only names ending in .ini "
                                "(case ignored), also where a Windows search for *.ini finds such a name by its short "
                                "8.3 form, as it finds an editor's backup or an old copy; rename it to end in .ini to "
                                "have it read); the driver reads no description outside " +
                                directory + ", such as " + m_Install.Path() + "qx5.ini, " + directory + "old" +
                                kSeparator + "qx6.ini; chassis-report check says what the driver makes of each file";
    for (const auto& asked : {std::make_pair("quellmark", "qx-3"), std::make_pair("Quellmark", " QX-3")})
    {
        const tRun run = Run({asked.first, asked.second});
        EXPECT_EQ(kExitProblem, run.exitCode);
        EXPECT_EQ(std::string(asked.first) + " " + asked.second +
                      ": 0 chassis\n"
                      "  error -313331 qmhwdberr_noDescription: No chassis description has that vendor and model.\n"
                      "  no installed description has the vendor \"" +
                      asked.first + "\" and the model \"" + asked.second +
                      "\": the installation has Quellmark QX-3 (qx3.ini), which differs only in letter case or "
                      "white space: the driver compares vendor and model byte for byte, so a host must ask exactly "
                      "as the description writes them; " +
                      ShownText(skipped) + "\n",
                  run.out);
    }
    const tRun other = Run({"Quellmark", "QX-9"});
    EXPECT_NE(std::string::npos, other.out.find("\"QX-9\": the one description the driver uses in " +
                                                ShownText(directory) + " does not have them; " + ShownText(skipped)))
        << other.out;
    const tRun json = Run({"--json", "quellmark", "qx-3"});
    EXPECT_NE(std::string::npos, json.out.find("\"message\": \"no installed description has the vendor "
                                               "\\\"quellmark\\\" and the model \\\"qx-3\\\": the installation has "
                                               "Quellmark QX-3 (qx3.ini)"))
        << json.out;
}

TEST_F(ChassisReport, CheckTakesAnInstallationDirectoryWithOrWithoutItsSeparator)
{
    tTestDirectory other;
    other.Write("PXIe Chassis/good.ini", "[Chassis]\nVendor=Acme\nModel=Z\n");
    std::string bare = other.Path();
    bare.pop_back();
    for (const std::string& directory : {other.Path(), bare})
    {
        const tRun run = Run({"check", "--install-dir", directory});
        EXPECT_EQ(kExitOk, run.exitCode) << directory;
        EXPECT_NE(std::string::npos, run.out.find("  good.ini\n    used: Acme Z, 0 root-bus bridges\n"))
            << directory << "\n"
            << run.out;
    }
}

TEST_F(ChassisReport, CheckOfAMissingDirectoryFails)
{
    const tRun run = Run({"check", "--install-dir", m_Install.PathOf("absent/")});
    EXPECT_EQ(kExitProblem, run.exitCode) << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("error: the description directory cannot be listed (-313327 qmhwdberr_listingFailed"))
        << run.out;
}
// check FILE...: each finding on a file made to show it, and no other, with
// `lineEnd` ending its lines. The line of each finding is the same with LF,
// CR LF and lone CR line ends; one test each, which valgrind's shards share
// out.
class CheckOfFiles : public ChassisReport
{
protected:
    void ExpectEachFindingWithItsLine(const char* lineEnd);

    const std::string m_Head = "[Chassis]\nVendor=Quellmark\nModel=QX-1\n";
    const std::string m_Bridges = "[RootBusBridges]\nBridge1SubsystemID=1a2b:0a01\n";
};

void CheckOfFiles::ExpectEachFindingWithItsLine(const char* lineEnd)
{
    const struct
    {
        const char* rule;
        std::string text;
        int line; // 0: the whole file
        bool error;
        const char* says; // part of its text
    } cases[] = {
        {"unknown-section", m_Head + "[RootBusBridge]\nBridge1SubsystemID=1a2b:0a01\n", 4, false,
         "did you mean [RootBusBridges]?"},
        {"unknown-key", "[Chassis]\nVendor=Quellmark\nmodel=QX\nModel=QX-1\n", 3, false, "did you mean Model?"},
        {"unknown-key", m_Head + "[RootBusBridges]\nBridge1SubSystemID=1a2b:0a01\n", 5, false,
         "did you mean Bridge1SubsystemID?"},
        {"unknown-key", m_Head + "[RootBusBridges]\nBridge01SubsystemID=1a2b:0a01\n", 5, false, "leading zeros"},
        {"unknown-key", m_Head + "[RootBusBridges]\nBridge2SubsytemID=1a2b:0a01\n", 5, false,
         "did you mean Bridge2SubsystemID?"},
        {"unknown-key", m_Head + "[RootBusBridges]\nBrige1SubsystemD=1a2b:0a01\n", 5, false,
         "did you mean Bridge1SubsystemID?"},
        {"cut-number", m_Head + "[RootBusBridges]\nBridge1SubsystemID=1a2b:71O2\n", 5, false,
         "the second number ends before \"O\", which is no hexadecimal digit (0-9, a-f), so the driver searches for "
         "1a2b:0071 and ignores \"O2\""},
        {"gap", m_Head + m_Bridges + "Bridge3SubsystemID=1a2b:0a03\n", 6, false, "Bridge2SubsystemID is missing"},
        {"bridge0", m_Head + "[RootBusBridges]\nBridge0SubsystemID=1a2b:0a00\n", 5, false, "numbered from 1"},
        {"repeated-key", m_Head + "Model=QX-2\n", 4, false, "first on line 3"},
        {"wide-identifier", m_Head + "[RootBusBridges]\nBridge1SubsystemID=1a2b:07301ff\n", 5, false,
         "0x7301ff is wider than 16 bits (the search uses 0x01ff)"},
        {"extra-text", m_Head + "[RootBusBridges]\nBridge1SubsystemID=1a2b:0a01 rear\n", 5, false, "ignores \"rear\""},
        {"semicolon", "[Chassis]\nVendor=Acme ; our company\nModel=QX-1\n", 2, false, "hosts must ask for all of it"},
        {"semicolon", m_Head + "[RootBusBridges]\nBridge1SubsystemID=0x1a2b:0x0a01 ; slot 2\n", 5, false,
         "\"; slot 2\""},
        {"bad-identifier", m_Head + "[RootBusBridges]\nBridge1SubsystemID=1a2b 0a01\n", 5, true, "-52003"},
        {"bad-identifier", m_Head + "[RootBusBridges]\nBridge1SubsystemID=1a2O:7001\n", 5, true,
         "is not two hexadecimal numbers joined by a colon (\"O\" is no hexadecimal digit)"},
        {"bad-identifier", m_Head + "[RootBusBridges]\nBridge1SubsystemID=100000000:1\n", 5, true,
         "a number is wider than 32 bits, so it names no identifier and nothing is searched"},
        {"encoding", std::string("\xFF\xFE[\0C\0]\0", 8), 1, true, "save it as UTF-8"},
        {"encoding", std::string("[\0C\0h\0a\0s\0s\0i\0s\0]\0", 18), 1, true, "without a byte-order mark"},
        {"encoding", "[Chassis]\nVendor=M\xF6ller\nModel=QX-1\n", 2, false, "save the file as UTF-8"},
        {"empty-name", "[Chassis]\nVendor=Quellmark\nModel=\"\"\n", 3, false, "the model is empty"},
        {"blank-ends", "[Chassis]\nVendor=Quellmark\nModel=\" QX-1\"\n", 3, false, "white space at its ends"},
        {"empty-value", m_Head + "[RootBusBridges]\nBridge1SubsystemID=\n", 5, false, "nothing after the \"=\""},
        {"outside-section", "Vendor=Quellmark\n[Chassis]\nVendor=Quellmark\nModel=QX-1\n", 1, false,
         "before any section header"},
    };
    int number = 0;
    for (const auto& c : cases)
    {
        std::string text = c.text;
        for (size_t at = 0; lineEnd[0] != '\n' && (at = text.find('\n', at)) != std::string::npos;
             at += std::strlen(lineEnd))
            text.replace(at, 1, lineEnd);
        const std::string path = m_Scratch.Write("case" + std::to_string(++number) + ".ini", text);
        SCOPED_TRACE(std::string(c.rule) + " " + std::to_string(number));
        const tRun json = Run({"check", "--json", path});
        EXPECT_EQ(kExitProblem, json.exitCode) << json.err;
        const std::string finding = "{\"line\": " + (c.line ? std::to_string(c.line) : std::string("null")) +
                                    ", \"severity\": \"" + (c.error ? "error" : "warning") + "\", \"rule\": \"" +
                                    c.rule + "\", \"text\": ";
        EXPECT_NE(std::string::npos, json.out.find(finding)) << json.out;
        EXPECT_EQ(json.out.find("\"rule\": "), json.out.rfind("\"rule\": ")) << "one finding only\n" << json.out;
        const tRun run = Run({"check", path});
        EXPECT_NE(std::string::npos, run.out.find(c.says)) << run.out;
    }
}

TEST_F(CheckOfFiles, NamesEachFindingWithItsLine)
{
    ExpectEachFindingWithItsLine("\n");
#ifndef _WIN32
    // Hosts run as other users than the one who checks.
    const std::string own = m_Scratch.Write("own.ini", m_Head + m_Bridges);
    ASSERT_EQ(0, chmod(own.c_str(), 0640));
    const tRun run = Run({"check", own});
    EXPECT_EQ(kExitProblem, run.exitCode);
    EXPECT_EQ(own + "\n  used: Quellmark QX-1, 1 root-bus bridge\n  " + own +
                  ": error: other users cannot read it (mode 0640): a host running as another user skips it; make "
                  "it readable for all (chmod a+r)\n",
              run.out);
#endif
    // A sound file, and one the driver would not list under its name.
    const std::string sound = m_Scratch.Write("sound.ini", m_Head + m_Bridges);
    const std::string named = m_Scratch.Write("sound.txt", "[Chassis]\nVendor=Quellmark\nModel=QX-2\n");
    const tRun one = Run({"check", sound});
    EXPECT_EQ(kExitOk, one.exitCode) << one.out;
    EXPECT_EQ(ShownText(sound) + "\n  used: Quellmark QX-1, 1 root-bus bridge\n", one.out);
    const tRun both = Run({"check", sound, named});
    EXPECT_EQ(kExitProblem, both.exitCode);
    EXPECT_NE(std::string::npos, both.out.find(ShownText(named) + ": warning: the driver reads only files named *.ini"))
        << both.out;
}

// The names given to check FILE, judged as the driver's listing would judge
// them installed: only names ending in .ini (letter case ignored) are
// listed, and on Linux none holding a backslash or a control character, or
// not UTF-8. The file read is the one named, never the one a backslash taken
// for a separator would name.
TEST_F(CheckOfFiles, JudgesEachNameAsTheDriversListingWould)
{
    const char* const used = "used";
    const char* const notIni = "warning: the driver reads only files named *.ini";
    const struct
    {
        std::string name;
        std::string shown; // as the tool shows it after the directory's path (within its quotes)
        const char* says;  // used: read without a finding
    } cases[] = {
        // Distinct names: Windows ignores their case too.
        {"u.ini", "u.ini", used},
        {"V.INI", "V.INI", used},
        {"w.Ini", "w.Ini", used},
        {"q_ini", "q_ini", notIni},
        {"q-ini", "q-ini", notIni},
        {"q ini", "q ini", notIni},
        {"qini", "qini", notIni},
        {"q.ini~", "q.ini~", notIni},
        {"q.ini.bak", "q.ini.bak", notIni},
#ifndef _WIN32
        {"a\\b.ini", "a\\b.ini",
         "skipped: its name holds a backslash, which no Windows file name holds: the driver's listing leaves such "
         "names out, so installed under this name it is never read; rename it"},
        {"tab\t.ini", "\"tab\\t.ini\"", "skipped: its name holds a control character"},
        {"line\nbreak.ini", "\"line\\nbreak.ini\"", "skipped: its name holds a control character"},
        {"esc\x1b[2J.ini", "\"esc\\x1b[2J.ini\"", "skipped: its name holds a control character"},
        {"bytes \xff.ini", "\"bytes \\xff.ini\"", "skipped: its name is not UTF-8"},
        {"d\\x/c.ini", "d\\x/c.ini",
         "skipped: the path of its directory holds a backslash, which the driver's file calls take for a separator"},
#endif
    };
    // Where a backslash taken for a separator leads: never read.
    m_Scratch.Write("a/b.ini", "[Chassis]\nVendor=Quellmark\nModel=Elsewhere\n");
    m_Scratch.Write("d/x/c.ini", "[Chassis]\nVendor=Quellmark\nModel=Elsewhere\n");
    std::vector<std::string> arguments = {"check"};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        arguments.push_back(
            m_Scratch.Write(cases[i].name, m_Head.substr(0, m_Head.size() - 1) + std::to_string(i) + "\n" + m_Bridges));
    const tRun run = Run(arguments);
    EXPECT_EQ(kExitProblem, run.exitCode);
    EXPECT_EQ(std::string::npos, run.out.find("Elsewhere")) << run.out;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    {
        const auto& c = cases[i];
        // The file's block: its path as named, in quotes where it needs
        // escapes, and the indented lines below it.
        const std::string head =
            "\n" + (c.shown[0] == '"' ? "\"" + m_Scratch.Path() + c.shown.substr(1) : m_Scratch.Path() + c.shown) +
            "\n";
        const size_t at = ("\n" + run.out).find(head);
        ASSERT_NE(std::string::npos, at) << c.shown << "\n" << run.out;
        size_t end = at + head.size() - 1;
        while (run.out.compare(end, 2, "  ") == 0)
            end = run.out.find('\n', end) + 1;
        const std::string block = run.out.substr(at + head.size() - 1, end - (at + head.size() - 1));
        const std::string usedLine = "  used: Quellmark QX-1" + std::to_string(i) + ", 1 root-bus bridge\n";
        if (c.says == used)
            EXPECT_EQ(usedLine, block) << c.shown;
        else if (c.says == notIni)
        {
            EXPECT_EQ(0u, block.find(usedLine)) << c.shown << "\n" << block;
            EXPECT_NE(std::string::npos, block.find(notIni)) << c.shown << "\n" << block;
        }
        else
            EXPECT_EQ(0u, block.find(std::string("  ") + c.says)) << c.shown << "\n" << block;
    }
}

TEST_F(CheckOfFiles, NamesTheSameLinesWithCrLfLineEnds)
{
    ExpectEachFindingWithItsLine("\r\n");
}

TEST_F(CheckOfFiles, NamesTheSameLinesWithLoneCrLineEnds)
{
    ExpectEachFindingWithItsLine("\r");
}

// A key given plainly and as joined lines: the driver reads the one that
// comes first in the section, and check says so, with the lines of the
// value read (its text after the identifiers shows which it is).
TEST_F(CheckOfFiles, AKeyGivenPlainlyAndJoinedIsReadFromTheFirst)
{
    const std::string plain = "Bridge1SubsystemID=1a2b:0a01";
    const std::string joined = "Bridge1SubsystemID Line1=1a2b:\nBridge1SubsystemID Line2=0a02";
    const std::string lines = "\"Bridge1SubsystemID Line1\", \"Bridge1SubsystemID Line2\", ... lines";
    const std::string modelLines = "\"Model Line1\", \"Model Line2\", ... lines";
    const std::string rest = "; only a key written again the same way replaces the earlier value\n";
    const std::string rear = " the driver ignores \"rear\" after the second number\n";
    const struct
    {
        const char* name;
        std::string text;
        std::string used;
        std::vector<std::string> findings; // each after the file's name
    } cases[] = {
        {"plain first",
         m_Head + "[RootBusBridges]\n" + plain + " rear\n" + joined + "\n",
         "Quellmark QX-1, 1 root-bus bridge",
         {":5: warning: Bridge1SubsystemID = \"1a2b:0a01 rear\":" + rear,
          ":6: warning: Bridge1SubsystemID is given again as " + lines +
              " (first on line 5): the driver reads the first of the two and ignores this run" + rest}},
        {"joined first",
         m_Head + "[RootBusBridges]\n" + joined + " rear\n" + plain + "\n",
         "Quellmark QX-1, 1 root-bus bridge",
         {":5: warning: Bridge1SubsystemID = \"1a2b:0a02 rear\":" + rear,
          ":7: warning: Bridge1SubsystemID is given again (first on line 5, as " + lines +
              "): the driver reads the first of the two and ignores this value" + rest}},
        {"model joined first",
         "[Chassis]\nVendor=Quellmark\nModel Line1=QX-\nModel Line2=2\nModel=QX-1\n",
         "Quellmark QX-2, 0 root-bus bridges",
         {":5: warning: Model is given again (first on line 3, as " + modelLines +
          "): the driver reads the first of the two and ignores this value" + rest}},
        {"joined twice",
         "[Chassis]\nVendor=Quellmark\nModel Line1=QX-\nModel Line2=2\nModel Line01=QX-1\n",
         "Quellmark QX-2, 0 root-bus bridges",
         {":5: warning: Model is given again as " + modelLines +
          " (first on line 3, as such lines): the driver reads the first of the two and ignores this run" + rest}},
    };
    int number = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = m_Scratch.Write("joined" + std::to_string(++number) + ".ini", c.text);
        std::string expected = ShownText(path) + "\n  used: " + c.used + "\n";
        for (const std::string& finding : c.findings)
            expected += "  " + ShownText(path) + finding;
        const tRun run = Run({"check", path});
        EXPECT_EQ(kExitProblem, run.exitCode);
        EXPECT_EQ(expected, run.out);
    }
}

// Every finding of every file in one run, the same whether the files are
// named or installed; of two files of one model the one the directory lists
// first is used, and both commands name the same one.
TEST_F(ChassisReport, CheckOfFilesAndOfTheInstallationAgree)
{
    Describe("a.ini", "[Chassis]\nVendor=Quellmark\nModel=QX-1\n[RootBusBridge]\n");
    Describe("b.ini", "[Chassis]\nVendor=Quellmark\nModel=QX-1\nModel=QX-1\n");
    Describe("c.ini", "[Chassis]\nVendor=Acme ; x\nModel=Z\n[RootBusBridges]\nBridge2SubsystemID=1a2b:0a02\n");
    const std::string directory = m_Install.Path() + kShownDirectory;
    const tRun files = Run({"check", directory + "c.ini", directory + "b.ini", directory + "a.ini"});
    const tRun installed = Run({"check"});
    // As the tool shows the directory (backslashes doubled on Windows).
    const std::string shownDirectory = ShownText(directory);
    EXPECT_EQ(kExitProblem, files.exitCode);
    EXPECT_EQ(kExitProblem, installed.exitCode);
    const std::map<std::string, std::string> blocks = FileBlocks(installed.out);
    ASSERT_EQ(3u, blocks.size()) << installed.out;
    // The installation's blocks, named by path, are the named files' blocks.
    std::string expected;
    for (const char* name : {"c.ini", "b.ini", "a.ini"})
    {
        std::string block = blocks.at(name);
        for (size_t at = 0; (at = block.find(std::string(name) + ":", at)) != std::string::npos;)
        {
            block.replace(at, std::strlen(name), shownDirectory + name);
            at += shownDirectory.size() + std::strlen(name);
        }
        std::istringstream lines(block);
        expected += shownDirectory + name + "\n";
        for (std::string line; std::getline(lines, line);)
            expected += "  " + line + "\n";
    }
    EXPECT_EQ(expected, files.out);
    EXPECT_NE(std::string::npos, expected.find("c.ini:2: warning: Vendor is \"Acme ; x\"")) << expected;
    EXPECT_NE(std::string::npos, expected.find("c.ini:5: warning: Bridge2SubsystemID is ignored")) << expected;
    EXPECT_NE(std::string::npos, expected.find("a.ini:4: warning: section [RootBusBridge]")) << expected;
    const bool aFirst = blocks.at("a.ini").compare(0, 5, "used:") == 0;
    EXPECT_EQ(aFirst, blocks.at("b.ini").compare(0, 8, "skipped:") == 0) << installed.out;
}

// tree and check --live: the driver's own discovery over the live tree.

// A small tree listed out of drawing order: a root port with two ports of
// QX-1's chassis below it, Acme Z's bridge on a second root bus and a
// bridge of QX-1's second entry below it that no anchor takes.
class LiveTree : public ChassisReport
{
protected:
    // `faults`: topology lines that make the library misbehave.
    void InstallSmallTree(const std::string& faults = "")
    {
        Describe("qx1.ini", Description("QX-1", {"1a2b:0a01", "1a2b:0a02"}));
        Describe("qx2.ini", Description("QX-2", {"1a2b:0b01"}));
        Describe("z.ini", "[Chassis]\nVendor=Acme\nModel=Z\n[RootBusBridges]\nBridge1SubsystemID=1a2b:0c01\n");
        UseTopology(faults + Bridge(0x12, "1a2b:0a02", "MR00:1C,02", 3, "0a:01.0") +
                    Bridge(0x13, "1a2b:0a02", "MR01:02,05", 6, "0001:90:05.3") +
                    Bridge(0x11, "1a2b:0a01", "MR00:1C,01", 2, "0a:00.0") +
                    Bridge(0x20, "1a2b:0c01", "MR01:02", 0x81, "0001:80:02.0") +
                    Bridge(0x10, "8086:0000", "MR00:1C", 1, "00:1c.0"));
    }
    std::string Shown(const std::string& file) const { return m_Install.Path() + kShownDirectory + file; }
};

TEST_F(LiveTree, TreeDrawsEveryBridgeBySlotPathWithItsChassis)
{
    InstallSmallTree();
    const tRun run = Run({"tree"});
    EXPECT_EQ(kExitOk, run.exitCode) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ("MR00:\n"
              "\\- MR00:1C  0000:00:1c.0  10b5:8747 subsystem 8086:0000  no secondary bus  root bus 0x01\n"
              "   +- MR00:1C,01  0000:0a:00.0  10b5:8747 subsystem 1a2b:0a01  no secondary bus  root bus 0x02  "
              "Quellmark QX-1 entry 1: chassis 1, position 1\n"
              "   \\- MR00:1C,02  0000:0a:01.0  10b5:8747 subsystem 1a2b:0a02  no secondary bus  root bus 0x03  "
              "Quellmark QX-1 entry 2: chassis 1, position 2\n"
              "MR01:\n"
              "\\- MR01:02  0001:80:02.0  10b5:8747 subsystem 1a2b:0c01  no secondary bus  root bus 0x81  Acme Z entry "
              "1: chassis 1, position 1\n"
              "   \\- MR01:02,05  0001:90:05.3  10b5:8747 subsystem 1a2b:0a02  no secondary bus  root bus 0x06  "
              "Quellmark QX-1 entry 2: in no chassis\n"
              "\n"
              "Acme Z: 1 chassis\n"
              "Quellmark QX-1: 1 chassis\n"
              "Quellmark QX-2: 0 chassis\n"
              "The driver's exports give the same chassis.\n",
              run.out);
}

TEST_F(LiveTree, TreeAsJsonForScripts)
{
    InstallSmallTree();
    const tRun run = Run({"tree", "--json"});
    EXPECT_EQ(kExitOk, run.exitCode) << run.err;
    const std::string none = "\"code\": 0, \"name\": null";
    EXPECT_EQ("{\"bridgeLibrary\": " + JsonText(testfiles::ProgramDirectory() + testfiles::BridgeLibraryFile()) +
                  ", \"bridges\": [\n"
                  "  {\"reference\": 16, \"slotPath\": \"MR00:1C\", \"parent\": null, \"rootBus\": 1, " +
                  none + ", \"address\": \"0000:00:1c.0\"" +
                  ", \"id\": \"10b5:8747\", \"subsystem\": \"8086:0000\", \"secondaryBus\": null, \"matches\": []},\n"
                  "  {\"reference\": 17, \"slotPath\": \"MR00:1C,01\", \"parent\": 16, \"rootBus\": 2, " +
                  none + ", \"address\": \"0000:0a:00.0\"" +
                  ", \"id\": \"10b5:8747\", \"subsystem\": \"1a2b:0a01\", \"secondaryBus\": null, \"matches\": "
                  "[{\"vendor\": \"Quellmark\", \"model\": \"QX-1\", \"entry\": 1, \"chassis\": 1, "
                  "\"position\": 1}]},\n"
                  "  {\"reference\": 18, \"slotPath\": \"MR00:1C,02\", \"parent\": 16, \"rootBus\": 3, " +
                  none + ", \"address\": \"0000:0a:01.0\"" +
                  ", \"id\": \"10b5:8747\", \"subsystem\": \"1a2b:0a02\", \"secondaryBus\": null, \"matches\": "
                  "[{\"vendor\": \"Quellmark\", \"model\": \"QX-1\", \"entry\": 2, \"chassis\": 1, "
                  "\"position\": 2}]},\n"
                  "  {\"reference\": 32, \"slotPath\": \"MR01:02\", \"parent\": null, \"rootBus\": 129, " +
                  none + ", \"address\": \"0001:80:02.0\"" +
                  ", \"id\": \"10b5:8747\", \"subsystem\": \"1a2b:0c01\", \"secondaryBus\": null, \"matches\": "
                  "[{\"vendor\": \"Acme\", \"model\": \"Z\", \"entry\": 1, \"chassis\": 1, "
                  "\"position\": 1}]},\n"
                  "  {\"reference\": 19, \"slotPath\": \"MR01:02,05\", \"parent\": 32, \"rootBus\": 6, " +
                  none + ", \"address\": \"0001:90:05.3\"" +
                  ", \"id\": \"10b5:8747\", \"subsystem\": \"1a2b:0a02\", \"secondaryBus\": null, \"matches\": "
                  "[{\"vendor\": \"Quellmark\", \"model\": \"QX-1\", \"entry\": 2, \"chassis\": null, "
                  "\"position\": null}]}\n"
                  "], \"models\": [\n"
                  "  {\"vendor\": \"Acme\", \"model\": \"Z\", \"path\": " +
                  JsonText(Shown("z.ini")) + ", " + none +
                  ", \"chassis\": [{\"bridges\": [32], \"entries\": [1], \"rootBuses\": [129]}], \"leftOver\": []},\n"
                  "  {\"vendor\": \"Quellmark\", \"model\": \"QX-1\", \"path\": " +
                  JsonText(Shown("qx1.ini")) + ", " + none +
                  ", \"chassis\": [{\"bridges\": [17, 18], \"entries\": [1, 2], \"rootBuses\": [2, 3]}], "
                  "\"leftOver\": [{\"entry\": 2, \"bridges\": [19]}]},\n"
                  "  {\"vendor\": \"Quellmark\", \"model\": \"QX-2\", \"path\": " +
                  JsonText(Shown("qx2.ini")) + ", " + none +
                  ", \"chassis\": [], \"leftOver\": []}\n"
                  "], \"driverAgrees\": true}\n",
              run.out);
}

TEST_F(LiveTree, TreeAsAGraphWithOneClusterPerChassis)
{
    InstallSmallTree();
    const tRun run = Run({"tree", "--dot"});
    EXPECT_EQ(kExitOk, run.exitCode) << run.err;
    EXPECT_EQ(
        "digraph \"PCI bridges\" {\n"
        "  node [shape=box, fontname=\"monospace\"];\n"
        "  subgraph \"cluster_1\" {\n"
        "    label=\"Acme Z chassis 1\";\n"
        "    \"0x20\";\n"
        "  }\n"
        "  subgraph \"cluster_2\" {\n"
        "    label=\"Quellmark QX-1 chassis 1\";\n"
        "    \"0x11\";\n"
        "    \"0x12\";\n"
        "  }\n"
        "  \"MR00:\" [shape=plaintext];\n"
        "  \"MR01:\" [shape=plaintext];\n"
        "  \"0x10\" [label=\"MR00:1C  0000:00:1c.0\\n10b5:8747 subsystem 8086:0000  no secondary bus\\nroot bus "
        "0x01\"];\n"
        "  \"0x11\" [label=\"MR00:1C,01  0000:0a:00.0\\n10b5:8747 subsystem 1a2b:0a01  no secondary bus\\nroot bus "
        "0x02\\nQuellmark QX-1 entry 1: chassis 1, position 1\"];\n"
        "  \"0x12\" [label=\"MR00:1C,02  0000:0a:01.0\\n10b5:8747 subsystem 1a2b:0a02  no secondary bus\\nroot bus "
        "0x03\\nQuellmark QX-1 entry 2: chassis 1, position 2\"];\n"
        "  \"0x20\" [label=\"MR01:02  0001:80:02.0\\n10b5:8747 subsystem 1a2b:0c01  no secondary bus\\nroot bus "
        "0x81\\nAcme Z "
        "entry 1: chassis 1, position 1\"];\n"
        "  \"0x13\" [label=\"MR01:02,05  0001:90:05.3\\n10b5:8747 subsystem 1a2b:0a02  no secondary bus\\nroot bus "
        "0x06\\nQuellmark QX-1 entry 2: in no chassis\"];\n"
        "  \"MR00:\" -> \"0x10\";\n"
        "  \"0x10\" -> \"0x11\";\n"
        "  \"0x10\" -> \"0x12\";\n"
        "  \"MR01:\" -> \"0x20\";\n"
        "  \"0x20\" -> \"0x13\";\n"
        "}\n",
        run.out);
#ifndef _WIN32
    // Graphviz itself, where it is installed, takes the graph; not under
    // valgrind, which would follow dot too and report its own leaks.
    if (RunningUnderValgrind() || std::system("command -v dot >/dev/null 2>&1") != 0)
    {
        std::printf("note: no Graphviz dot run here; the graph was compared as text only\n");
        return;
    }
    const std::string graph = m_Scratch.Write("tree.dot", run.out);
    const std::string picture = m_Scratch.PathOf("tree.svg");
    EXPECT_EQ(0, std::system(("dot -Tsvg '" + graph + "' -o '" + picture + "'").c_str()));
    EXPECT_NE(std::string::npos, testfiles::ReadFile(picture).find("<title>cluster_2</title>"));
#endif
}

// A library that gives a bridge no address (as one of another maker may not)
// leaves only that address out, in every form, and fails nothing.
TEST_F(LiveTree, AddressTheLibraryDoesNotGiveIsLeftOut)
{
    // The first bridge read is the first listed, 0x12.
    InstallSmallTree("fault GetBridgeAddress -313009 call=1\n");
    const tRun text = Run({"tree"});
    EXPECT_EQ(kExitOk, text.exitCode) << text.err;
    EXPECT_EQ("", text.err);
    EXPECT_NE(std::string::npos, text.out.find("\n   \\- MR00:1C,02  10b5:8747 subsystem 1a2b:0a02  no secondary bus  "
                                               "root bus 0x03  Quellmark QX-1 entry 2"))
        << text.out;
    EXPECT_NE(std::string::npos, text.out.find("\n   +- MR00:1C,01  0000:0a:00.0  10b5:8747 ")) << text.out;

    const tRun json = Run({"tree", "--json"});
    EXPECT_EQ(kExitOk, json.exitCode) << json.err;
    EXPECT_NE(std::string::npos,
              json.out.find("{\"reference\": 18, \"slotPath\": \"MR00:1C,02\", \"parent\": 16, \"rootBus\": 3, "
                            "\"code\": 0, \"name\": null, \"address\": null, \"id\": \"10b5:8747\""))
        << json.out;
    EXPECT_NE(std::string::npos, json.out.find("\"address\": \"0000:0a:00.0\"")) << json.out;

    const tRun dot = Run({"tree", "--dot"});
    EXPECT_EQ(kExitOk, dot.exitCode) << dot.err;
    EXPECT_NE(std::string::npos, dot.out.find("\"0x12\" [label=\"MR00:1C,02\\n10b5:8747 ")) << dot.out;
    EXPECT_NE(std::string::npos, dot.out.find("\"0x11\" [label=\"MR00:1C,01  0000:0a:00.0\\n")) << dot.out;
}

// The trap: two identical switches and a description that lists the
// upstream port first. The count is right, the chassis are not, and only the
// live check says so; the description written downstream ports only is
// consistent with the same tree.
TEST_F(LiveTree, UpstreamPortFirstDescriptionOverTwoIdenticalSwitchesIsWarnedOf)
{
    UseTopology(Bridge(0x100, "8086:0000", "MR00:1C", 1) + Bridge(0x101, "1a2b:0e00", "MR00:1C,00", 2) +
                Bridge(0x102, "1a2b:0e01", "MR00:1C,00,01", 3) + Bridge(0x103, "1a2b:0e02", "MR00:1C,00,02", 4) +
                Bridge(0x200, "8086:0000", "MR00:03", 0x20) + Bridge(0x201, "1a2b:0e00", "MR00:03,00", 0x21) +
                Bridge(0x202, "1a2b:0e01", "MR00:03,00,01", 0x22) + Bridge(0x203, "1a2b:0e02", "MR00:03,00,02", 0x23));
    Describe("qx8.ini", Description("QX-8", {"1a2b:0e00", "1a2b:0e01", "1a2b:0e02"}));

    const tRun report = Run({});
    EXPECT_EQ(kExitOk, report.exitCode) << report.err;
    EXPECT_EQ("Quellmark QX-8: 2 chassis\n"
              "  chassis 1  root buses  0x02  0x22  0x23\n"
              "  chassis 2  root buses  0x21  0x03  0x04\n",
              report.out);

    const tRun check = Run({"check", "--live"});
    EXPECT_EQ(kExitProblem, check.exitCode) << check.err;
    const std::string advice = "  A description that lists a switch's upstream port before its downstream ports "
                               "groups so: each chassis takes a neighbour's ports.\n";
    EXPECT_EQ(
        "used: Quellmark QX-8, 3 root-bus bridges\n"
        "live: 2 chassis\n"
        "live warning: chassis 1 with anchor MR00:1C,00 (root bus 0x02) has bridges of later entries below its "
        "anchor:\n"
        "  MR00:1C,00,01 (root bus 0x03) of entry 2, taken by chassis 2\n"
        "  MR00:1C,00,02 (root bus 0x04) of entry 3, taken by chassis 2\n" +
            advice +
            "live warning: chassis 2 with anchor MR00:03,00 (root bus 0x21) has bridges of later entries below its "
            "anchor:\n"
            "  MR00:03,00,01 (root bus 0x22) of entry 2, taken by chassis 1\n"
            "  MR00:03,00,02 (root bus 0x23) of entry 3, taken by chassis 1\n" +
            advice,
        FileBlocks(check.out)["qx8.ini"])
        << check.out;
    EXPECT_NE(std::string::npos, check.out.find("\nThe driver's exports give the same chassis.\n")) << check.out;

    const tRun json = Run({"check", "--live", "--json"});
    EXPECT_EQ(kExitProblem, json.exitCode);
    EXPECT_NE(std::string::npos,
              json.out.find("\"live\": {\"code\": 0, \"name\": null, \"chassis\": [{\"rootBuses\": [2, 34, 35]}, "
                            "{\"rootBuses\": [33, 3, 4]}], \"consistent\": false, \"warnings\": [{\"rule\": "
                            "\"below-anchor\", \"text\": \"chassis 1 with anchor MR00:1C,00 (root bus 0x02) has "
                            "bridges of later entries below its anchor: MR00:1C,00,01 (root bus 0x03) of entry 2, "
                            "taken by chassis 2; MR00:1C,00,02 (root bus 0x04) of entry 3, taken by chassis 2. A "
                            "description"))
        << json.out;
    EXPECT_NE(std::string::npos, json.out.find("\"bridgeCount\": 8, \"driverAgrees\": true, ")) << json.out;

    Describe("qx8.ini", Description("QX-8", {"1a2b:0e01", "1a2b:0e02"}));
    const tRun fixed = Run({"check", "--live"});
    EXPECT_EQ(kExitOk, fixed.exitCode) << fixed.out;
    EXPECT_EQ("used: Quellmark QX-8, 2 root-bus bridges\nlive: 2 chassis, consistent with the tree\n",
              FileBlocks(fixed.out)["qx8.ini"]);
}

// Each warning on a tree made to show it, with every other warning absent.
TEST_F(LiveTree, CheckLiveWarnsWhereDiscoveryLikelyGroupsOtherwiseThanMeant)
{
    const std::string qx1 = Description("QX-1", {"1a2b:0a01", "1a2b:0a02"});
    const std::string a1 = Bridge(0x11, "1a2b:0a01", "MR00:1C,00,01", 3);
    const std::string b1 = Bridge(0x12, "1a2b:0a02", "MR00:1C,00,02", 8);
    const std::string used = "used: Quellmark QX-1, 2 root-bus bridges\n";
    const std::string shortAdvice = "  A port not found, a cable missing, or every candidate above or below the "
                                    "anchor.\n";
    const struct
    {
        const char* name;
        std::map<std::string, std::string> descriptions;
        std::string topology;
        std::map<std::string, std::string> blocks; // expected, by file
    } cases[] = {
        {"a chassis without the bridge of entry 2: it went to the first",
         {{"qx1.ini", qx1}},
         a1 + b1 + Bridge(0x21, "1a2b:0a01", "MR00:03,00,01", 0x22),
         {{"qx1.ini", used +
                          "live: 2 chassis\n"
                          "live warning: chassis 2 with anchor MR00:03,00,01 (root bus 0x22) has 1 root bus while 2 "
                          "entries match:\n"
                          "  entry 2: every bridge went to an earlier chassis\n" +
                          shortAdvice}}},
        {"the bridge of entry 2 below the only anchor",
         {{"qx1.ini", qx1}},
         a1 + Bridge(0x12, "1a2b:0a02", "MR00:1C,00,01,05", 8),
         {{"qx1.ini",
           used +
               "live: 1 chassis\n"
               "live warning: chassis 1 with anchor MR00:1C,00,01 (root bus 0x03) has bridges of later entries "
               "below its anchor:\n"
               "  MR00:1C,00,01,05 (root bus 0x08) of entry 2, in no chassis\n"
               "  A description that lists a switch's upstream port before its downstream ports groups so: each "
               "chassis takes a neighbour's ports.\n"
               "live warning: chassis 1 with anchor MR00:1C,00,01 (root bus 0x03) has 1 root bus while 2 entries "
               "match:\n"
               "  entry 2: every bridge left lies above or below the anchor: MR00:1C,00,01,05 (root bus 0x08) "
               "below\n" +
               shortAdvice +
               "live warning: entry 2 has bridges left over after every anchor chose, in no chassis:\n"
               "  MR00:1C,00,01,05 (root bus 0x08)\n"
               "  More bridges match the entry than anchors took one.\n"}}},
        {"more bridges of entry 2 than anchors",
         {{"qx1.ini", qx1}},
         a1 + b1 + Bridge(0x21, "1a2b:0a01", "MR00:03,00,01", 0x22) + Bridge(0x22, "1a2b:0a02", "MR00:03,00,02", 0x28) +
             Bridge(0x23, "1a2b:0a02", "MR00:05,00,03", 0x40),
         {{"qx1.ini", used + "live: 2 chassis\n"
                             "live warning: entry 2 has bridges left over after every anchor chose, in no chassis:\n"
                             "  MR00:05,00,03 (root bus 0x40)\n"
                             "  More bridges match the entry than anchors took one.\n"}}},
        {"two bridges of entry 2 equally near the first anchor",
         {{"qx1.ini", qx1}},
         a1 + Bridge(0x14, "1a2b:0a01", "MR00:1C,00,04", 0x12) + b1 + Bridge(0x13, "1a2b:0a02", "MR00:1C,00,03", 0x0d),
         {{"qx1.ini", used + "live: 2 chassis\n"
                             "live warning: chassis 1 with anchor MR00:1C,00,01 (root bus 0x03), entry 2: took "
                             "MR00:1C,00,02 (root bus 0x08), listed first, at distance 2 over:\n"
                             "  MR00:1C,00,03 (root bus 0x0D)\n"
                             "  Equally near bridges: the choice depends on the library's order.\n"}}},
        {"one bridge matched by two models",
         {{"qx1.ini", qx1}, {"qx3.ini", Description("QX-3", {"1a2b:0a01"})}},
         a1 + b1,
         {{"qx1.ini", used + "live: 1 chassis\n"
                             "live warning: bridges matched by more than one entry (of Quellmark QX-1 and Quellmark "
                             "QX-3):\n"
                             "  MR00:1C,00,01 (root bus 0x03) by Quellmark QX-1 entry 1 and Quellmark QX-3 entry 1\n"
                             "  A bridge is one port of one chassis: all but one entry of each are likely wrong.\n"},
          {"qx3.ini", "used: Quellmark QX-3, 1 root-bus bridge\n"
                      "live: 1 chassis\n"
                      "live warning: bridges matched by more than one entry (of Quellmark QX-1 and Quellmark QX-3):\n"
                      "  MR00:1C,00,01 (root bus 0x03) by Quellmark QX-1 entry 1 and Quellmark QX-3 entry 1\n"
                      "  A bridge is one port of one chassis: all but one entry of each are likely wrong.\n"}}},
        {"one bridge matched by two entries of one model",
         {{"qx4.ini", Description("QX-4", {"1a2b:0a01", "1a2b:0a01"})}},
         a1,
         {{"qx4.ini", "used: Quellmark QX-4, 2 root-bus bridges\n"
                      "live: 1 chassis\n"
                      "live warning: bridges matched by more than one entry (of Quellmark QX-4):\n"
                      "  MR00:1C,00,01 (root bus 0x03) by Quellmark QX-4 entry 1 and Quellmark QX-4 entry 2\n"
                      "  A bridge is one port of one chassis: all but one entry of each are likely wrong.\n"}}},
        {"an entry without a bridge beside entries with one; a model with none connected",
         {{"qx5.ini", Description("QX-5", {"1a2b:0a01", "1a2b:0a02", "1a2b:0a09"})},
          {"qx2.ini", Description("QX-2", {"1a2b:0b01"})}},
         a1 + b1,
         {{"qx5.ini", "used: Quellmark QX-5, 3 root-bus bridges\n"
                      "live: 1 chassis\n"
                      "live warning: entry 3 (1a2b:0a09) matches no bridge while other entries do.\n"
                      "  A port with another subsystem pair, or a mistyped identifier.\n"},
          {"qx2.ini", "used: Quellmark QX-2, 1 root-bus bridge\nlive: 0 chassis, consistent with the tree\n" +
                          NoMatchNote("2", "1a2b:0b01")}}},
        {"a chassis cabled from a slot behind the other's anchor",
         {{"qx1.ini", qx1}},
         a1 + b1 + Bridge(0x21, "1a2b:0a01", "MR00:1C,00,01,00,01", 0x22) +
             Bridge(0x22, "1a2b:0a02", "MR00:1C,00,01,00,02", 0x28),
         {{"qx1.ini", used + "live: 2 chassis, consistent with the tree\n"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Install.Remove("PXIe Chassis");
        m_Install.MakeDirectory("PXIe Chassis");
        for (const auto& description : c.descriptions)
            Describe(description.first, description.second);
        UseTopology(c.topology);
        const tRun run = Run({"check", "--live"});
        bool warns = false;
        for (const auto& block : c.blocks)
            warns = warns || block.second.find("live warning") != std::string::npos;
        EXPECT_EQ(warns ? kExitProblem : kExitOk, run.exitCode) << run.err;
        std::map<std::string, std::string> blocks = FileBlocks(run.out);
        EXPECT_EQ(c.descriptions.size(), blocks.size()) << run.out;
        for (const auto& block : c.blocks)
            EXPECT_EQ(block.second, blocks[block.first]) << block.first << "\n" << run.out;
        EXPECT_NE(std::string::npos, run.out.find("\nThe driver's exports give the same chassis.\n")) << run.out;
    }
}

// A count of 0, or one smaller than the tree suggests, and why: each case on
// a tree made to show it, with what check --live says of the model and the
// rules of the report's "why", in text and JSON. The model QX-4 has two
// ports, 1a2b:0d01 and 1a2b:0d02, below a switch 10b5:8747 whose upstream
// port carries the switch's default pair.
TEST_F(LiveTree, ShortCountsAreExplainedWithTheBridgesConcerned)
{
    const auto bridge = [](unsigned reference, const char* ids, const char* subsystem, const char* slot,
                           unsigned rootBus) {
        char line[160];
        std::snprintf(line, sizeof line, "bridge %u id=%s subsystem=%s slot=%s address=00:00.0 attr:0x20000300=%u\n",
                      reference, ids, subsystem, slot, rootBus);
        return std::string(line);
    };
    // A chassis behind root port MR00:`port` whose two ports carry `first`
    // and `second`.
    const auto chassis = [&](unsigned base, const char* port, const char* first, const char* second) {
        const std::string root = std::string("MR00:") + port;
        return bridge(base, "8086:a110", "8086:0000", root.c_str(), base) +
               bridge(base + 1, "10b5:8747", "10b5:8747", (root + ",00").c_str(), base + 1) +
               bridge(base + 2, "10b5:8747", first, (root + ",00,01").c_str(), base + 2) +
               bridge(base + 3, "10b5:8747", second, (root + ",00,02").c_str(), base + 3);
    };
    const std::string counted = chassis(0x10, "1C", "1a2b:0d01", "1a2b:0d02");
    const std::string qx4 = Description("QX-4", {"1a2b:0d01", "1a2b:0d02"});
    const std::string used = "used: Quellmark QX-4, 2 root-bus bridges\n";
    const std::string unnamed = "  A chassis of this model whose ports carry other pairs than its entries, or one of a "
                                "model without a description: correct the entries (chassis-report describe drafts "
                                "them from the tree), or install its description.\n";
    const std::string like = "live warning: bridges like this model's chassis bridges (the same vendor and device "
                             "identifiers, or beside them below one switch) carry subsystem pairs that no entry of any "
                             "description names, so no chassis of them is counted:\n";
    const std::string simulator = ShownText(testfiles::ProgramDirectory() + testfiles::BridgeLibraryFile());
    const std::string topology = ShownText(m_Scratch.PathOf("topology.txt"));
    const std::string noBridge = used + "live: 0 chassis\nlive warning: the live tree has no bridge, so no chassis is "
                                        "found: it was read from ";
    const struct
    {
        const char* name;
        std::string description;
        const char* topology; // null: QMPCIBRD_SIM_TOPOLOGY unset
        std::string tree;
        bool replay;
        std::string block;            // check --live of the model, exactly
        std::vector<std::string> why; // the report's rules
    } cases[] = {
        {"a second chassis whose ports carry other pairs",
         qx4,
         "topology.txt",
         counted + chassis(0x20, "03", "1a2b:0e01", "1a2b:0e02"),
         false,
         used + "live: 1 chassis\n" + like + "  MR00:03,00,01 (root bus 0x22): 10b5:8747 subsystem 1a2b:0e01\n" +
             "  MR00:03,00,02 (root bus 0x23): 10b5:8747 subsystem 1a2b:0e02\n" + unnamed,
         {"unnamed-bridges"}},
        {"a second chassis whose first port carries another pair",
         qx4,
         "topology.txt",
         counted + chassis(0x20, "03", "1a2b:0d0f", "1a2b:0d02"),
         false,
         used +
             "live: 1 chassis\nlive warning: entry 2 has bridges left over after every anchor chose, in no "
             "chassis:\n  MR00:03,00,02 (root bus 0x23)\n  More bridges match the entry than anchors took one.\n" +
             like + "  MR00:03,00,01 (root bus 0x22): 10b5:8747 subsystem 1a2b:0d0f\n" + unnamed,
         {"left-over", "unnamed-bridges"}},
        {"a second chassis whose switch never read its pairs",
         qx4,
         "topology.txt",
         counted + chassis(0x20, "03", "10b5:8747", "10b5:8747"),
         false,
         used + "live: 1 chassis\n" + like + "  MR00:03,00,01 (root bus 0x22): 10b5:8747 subsystem 10b5:8747\n" +
             "  MR00:03,00,02 (root bus 0x23): 10b5:8747 subsystem 10b5:8747\n" + unnamed,
         {"unnamed-bridges"}},
        {"the only chassis, whose ports carry other pairs of the model's vendor",
         qx4,
         "topology.txt",
         chassis(0x20, "03", "1a2b:0e01", "1a2b:0e02"),
         false,
         used +
             "live: 0 chassis\nlive warning: no entry matches a bridge, but bridges with the subsystem vendor 1a2b "
             "of its entries carry subsystem pairs that no entry of any description names, so no chassis of them "
             "is counted:\n  MR00:03,00,01 (root bus 0x22): 10b5:8747 subsystem 1a2b:0e01\n"
             "  MR00:03,00,02 (root bus 0x23): 10b5:8747 subsystem 1a2b:0e02\n" +
             unnamed,
         {"unnamed-bridges"}},
        {"no chassis connected",
         qx4,
         "topology.txt",
         chassis(0x20, "03", "7c3d:0001", "7c3d:0002"),
         false,
         used + "live: 0 chassis, consistent with the tree\nlive note: none of the 4 bridges in the tree carries the "
                "subsystem pair of an entry (1a2b:0d01, 1a2b:0d02).\n  No chassis of this model is connected, or its "
                "ports carry pairs no entry names: tree shows each bridge's.\n",
         {"no-match"}},
        {"a port the description leaves out, in a counted chassis",
         qx4,
         "topology.txt",
         counted + bridge(0x19, "10b5:8747", "1a2b:0d03", "MR00:1C,00,03", 0x19),
         false,
         used + "live: 1 chassis, consistent with the tree\n",
         {}},
        {"a host cable card with the switch's identifiers, leading to another model's chassis",
         qx4,
         "topology.txt",
         counted + bridge(0x20, "8086:a110", "8086:0000", "MR00:03", 0x20) +
             bridge(0x21, "10b5:8747", "1a2b:0001", "MR00:03,00", 0x21) +
             bridge(0x22, "10b5:8733", "10b5:8733", "MR00:03,00,00", 0x22) +
             bridge(0x23, "10b5:8733", "1a2b:0e01", "MR00:03,00,00,01", 0x23),
         false,
         used + "live: 1 chassis, consistent with the tree\n",
         {}},
        {"another maker's chassis with the same switch",
         qx4,
         "topology.txt",
         counted + chassis(0x20, "03", "7c3d:0001", "7c3d:0002"),
         false,
         used + "live: 1 chassis, consistent with the tree\n",
         {}},
        {"a topology without a bridge",
         qx4,
         "topology.txt",
         "# nothing yet\n",
         false,
         noBridge + "the simulated bridge library " + simulator + " over the topology " + topology +
             " (QMPCIBRD_SIM_TOPOLOGY).\n  The topology holds no bridge line: name the topology file of the machine "
             "meant.\n",
         {"no-bridge"}},
        {"a recording without a bridge",
         qx4,
         "topology.txt",
         "# nothing yet\n",
         true,
         noBridge + "the recording " + topology + " (--replay), through the simulated bridge library " +
             ShownText(testfiles::ProgramDirectory() + VEDO_SIMULATOR_DIRECTORY + kSeparator +
                       testfiles::BridgeLibraryFile()) +
             ".\n  The recording holds no bridge: record the machine's tree again (chassis-report record) or import "
             "its lspci output (chassis-report import).\n",
         {"no-bridge"}},
        {"the simulator without a topology",
         qx4,
         nullptr,
         "",
         false,
         noBridge + "the simulated bridge library " + simulator +
             " without a topology (QMPCIBRD_SIM_TOPOLOGY is unset), which then answers an empty tree.\n  Set "
             "QMPCIBRD_SIM_TOPOLOGY to a topology file (chassis-report record or import writes one), or run over a "
             "recording with chassis-report --replay.\n",
         {"no-bridge"}},
        {"a description without entries",
         descriptiontext::Description("Quellmark", "QX-4", {}),
         "topology.txt",
         counted,
         false,
         "used: Quellmark QX-4, 0 root-bus bridges\nlive: 0 chassis, consistent with the tree\nlive note: the "
         "description has no root-bus bridge entry (Bridge1SubsystemID in [RootBusBridges]), so discovery finds no "
         "chassis.\n  Add one entry per root-bus bridge (chassis-report describe drafts them from the tree).\n",
         {"no-entries"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Describe("qx4.ini", c.description);
        std::vector<std::string> prefix;
        if (c.replay)
        {
            prefix = {"--replay", m_Scratch.Write(c.topology, c.tree)};
            testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        }
        else if (c.topology)
            UseTopology(c.tree);
        else
            testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        const auto run = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), prefix.begin(), prefix.end());
            return Run(arguments);
        };
        const tRun check = run({"check", "--live"});
        bool warns = false;
        for (const std::string& rule : c.why)
            warns = warns || (rule != "no-match" && rule != "no-entries");
        EXPECT_EQ(warns ? kExitProblem : kExitOk, check.exitCode) << check.out << check.err;
        EXPECT_EQ(c.block, FileBlocks(check.out)["qx4.ini"]) << check.out;
        for (const std::string& rule : c.why)
        {
            // A note in check --live's JSON; a tree without a bridge in tree's text.
            if (rule == "no-match" || rule == "no-entries")
            {
                const tRun json = run({"check", "--live", "--json"});
                EXPECT_NE(std::string::npos,
                          json.out.find("\"consistent\": true, \"warnings\": [], \"notes\": [{\"rule\": \"" + rule))
                    << json.out;
            }
            if (rule == "no-bridge")
            {
                const tRun tree = run({"tree"});
                const std::string fix = c.block.substr(c.block.rfind("\n  ") + 3);
                EXPECT_EQ(0u, tree.out.find("No bridge in the tree read from ")) << tree.out;
                EXPECT_NE(std::string::npos, tree.out.find(".\n" + fix)) << tree.out;
            }
        }

        const tRun report = run({});
        EXPECT_EQ(kExitOk, report.exitCode) << report.err;
        const tRun json = run({"--json"});
        strictjson::cReader reader(json.out);
        ASSERT_TRUE(reader.Read()) << reader.Error() << "\n" << json.out;
        // The report's "why" is what check --live says of the count.
        std::vector<std::string> rules;
        const std::string key = "{\"rule\": \"";
        for (size_t at = 0; (at = json.out.find(key, at)) != std::string::npos; at += key.size())
            rules.push_back(json.out.substr(at + key.size(), json.out.find('"', at + key.size()) - at - key.size()));
        EXPECT_EQ(c.why, rules) << json.out;
        EXPECT_EQ(c.why.empty(), report.out.find("\n  why: ") == std::string::npos) << report.out;
        std::istringstream lines(c.block);
        for (std::string line; std::getline(lines, line);)
            for (const char* lead : {"live warning: ", "live note: "})
            {
                if (line.compare(0, std::strlen(lead), lead) != 0)
                    continue;
                EXPECT_NE(std::string::npos, report.out.find("\n  why: " + line.substr(std::strlen(lead)) + "\n"))
                    << report.out;
            }
    }
}

// The demo system: its three sound descriptions are consistent with its
// tree; as shipped, its deliberately miswritten QX-1085 is warned of.
TEST_F(LiveTree, DemoSystemIsConsistentButForItsMiswrittenDescription)
{
    UseTopology(testfiles::ReadFile(SourceFile("samples/demo-system/topology.txt")));
    for (const char* file : {"QX-1062.ini", "QX-1071.ini", "QX-1084.ini"})
        Describe(file,
                 testfiles::ReadFile(SourceFile(std::string("samples/demo-system/install/PXIe Chassis/") + file)));
    const tRun clean = Run({"check", "--live"});
    EXPECT_EQ(kExitOk, clean.exitCode) << clean.out << clean.err;
    std::map<std::string, std::string> blocks = FileBlocks(clean.out);
    EXPECT_EQ("used: Quellmark QX-1062, 2 root-bus bridges\nlive: 1 chassis, consistent with the tree\n",
              blocks["QX-1062.ini"]);
    EXPECT_EQ("used: Quellmark QX-1071, 1 root-bus bridge\nlive: 0 chassis, consistent with the tree\n" +
                  NoMatchNote("16", "1a2b:7101"),
              blocks["QX-1071.ini"]);
    EXPECT_EQ("used: Quellmark QX-1084, 4 root-bus bridges\nlive: 2 chassis, consistent with the tree\n",
              blocks["QX-1084.ini"]);
    EXPECT_NE(std::string::npos, clean.out.find("Live tree: 16 bridges from ")) << clean.out;

    const tRun tree = Run({"tree"});
    EXPECT_EQ(kExitOk, tree.exitCode) << tree.err;
    EXPECT_NE(std::string::npos, tree.out.find("|     +- MR00:1C,00,01  0000:02:01.0  10b5:8747 subsystem 1a2b:7001  "
                                               "secondary bus 0x03  root bus 0x03  Quellmark QX-1084 entry 1: "
                                               "chassis 1, position 1\n"))
        << tree.out;

    m_Registry.SetText(kInstallKey, "Path", SourceFile("samples/demo-system/install/"));
    const tRun shipped = Run({"check", "--live"});
    EXPECT_EQ(kExitProblem, shipped.exitCode);
    blocks = FileBlocks(shipped.out);
    // Its first entry is the switch's own default pair, which its
    // upstream ports carry.
    EXPECT_EQ(0u, blocks["QX-1085.ini"].find("used: Quellmark QX-1085, 5 root-bus bridges\n"
                                             "live: 2 chassis\n"
                                             "live warning: entry 1 (10b5:8747) names the vendor and device "
                                             "identifiers of 10 bridges in the tree, the subsystem pair a switch has "
                                             "until the chassis maker programs its own; these carry it:\n"
                                             "  MR00:03,00 (root bus 0x21)\n"
                                             "  MR00:1C,00 (root bus 0x02)\n"))
        << shipped.out;
    EXPECT_NE(std::string::npos, blocks["QX-1085.ini"].find("live warning: chassis 1 with anchor MR00:1C,00 (root "
                                                            "bus 0x02) has bridges of later entries below its "
                                                            "anchor:\n"))
        << shipped.out;
    EXPECT_EQ("used: Quellmark QX-1062, 2 root-bus bridges\nlive: 1 chassis, consistent with the tree\n",
              blocks["QX-1062.ini"]);
}

// The README shows the demo system's report, docs/chassis-report.md its tree
// and QX-1085 check, as the tool gives them.
TEST_F(LiveTree, ReadmeShowsTheDemoSystemAsTheToolDoes)
{
    UseTopology(testfiles::ReadFile(SourceFile("samples/demo-system/topology.txt")));
    m_Registry.SetText(kInstallKey, "Path", SourceFile("samples/demo-system/install/"));
    const std::string readme = testfiles::ReadFile(SourceFile("README.md"));
    const std::string manual = testfiles::ReadFile(SourceFile("docs/chassis-report.md"));
    const tRun report = Run({});
    const tRun tree = Run({"tree"});
    EXPECT_EQ(kExitOk, report.exitCode);
    EXPECT_EQ(kExitOk, tree.exitCode);
    EXPECT_NE(std::string::npos, readme.find("```\n" + report.out + "```\n")) << report.out;
    EXPECT_NE(std::string::npos, manual.find("```\n" + tree.out + "```\n")) << tree.out;
    const std::string block = FileBlocks(Run({"check", "--live"}).out)["QX-1085.ini"];
    std::string shown = "  QX-1085.ini\n";
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);)
        shown += "    " + line + "\n";
    EXPECT_NE(std::string::npos, manual.find("```\n" + shown + "```\n")) << shown;
}

// The real machines of tests/fixtures/pci-trees/, replayed with a
// description over a switch of each: both commands finish and say what
// they find. Where a fixture gives the switch's ports no subsystem pair the
// test gives them made-up ones, as a chassis maker would.
TEST_F(LiveTree, RealMachinesAreDrawnAndChecked)
{
    const struct
    {
        const char* file;
        std::map<std::string, std::string> subsystems;
        std::vector<std::string> entries;
        std::string treeLine;  // a line of the drawing
        std::string summary;   // the model's line after the drawing
        std::string liveBlock; // check --live's lines after "used:"
    } machines[] = {
        {"pxie-embedded-controller.txt",
         {},
         {"1a2b:7268"},
         "|  \\- MR00:19,00  0000:06:00.0  104c:8231 subsystem 1a2b:7268  secondary bus 0x07  root bus 0x07  Quellmark "
         "QX-M entry 1: "
         "chassis 1, position 1\n",
         "Quellmark QX-M: 1 chassis\n",
         "live: 1 chassis, consistent with the tree\n"},
        {"desktop-thunderbolt-gpu.txt",
         {{"0000:08:00.0", "1a2b:3b01"},
          {"0000:08:01.0", "1a2b:3b02"},
          {"0000:08:02.0", "1a2b:3b03"},
          {"0000:08:04.0", "1a2b:3b04"}},
         {"1a2b:3b01", "1a2b:3b02", "1a2b:3b03", "1a2b:3b04"},
         "      \\- MR00:E4,00,20  0000:08:04.0  8086:15ea subsystem 1a2b:3b04  secondary bus 0x44  root bus 0x44  "
         "Quellmark QX-M "
         "entry 4: chassis 1, position 4\n",
         "Quellmark QX-M: 1 chassis\n",
         "live: 1 chassis, consistent with the tree\n"},
        {"dual-socket-twin-adapters.txt",
         {{"0000:0a:00.0", "1a2b:5001"},
          {"0000:0a:01.0", "1a2b:5002"},
          {"0000:87:00.0", "1a2b:5001"},
          {"0000:87:01.0", "1a2b:5002"}},
         {"1a2b:5001", "1a2b:5002"},
         "            \\- MR80:18,00,08,00,08  0000:87:01.0  1137:0041 subsystem 1a2b:5002  secondary bus 0x89  root "
         "bus 0x89  "
         "Quellmark QX-M entry 2: chassis 2, position 2\n",
         "Quellmark QX-M: 2 chassis\n",
         "live: 2 chassis, consistent with the tree\n"},
        {"two-gpu-boards.txt",
         {{"0000:43:08.0", "1a2b:4001"},
          {"0000:43:09.0", "1a2b:4002"},
          {"0000:43:10.0", "1a2b:4003"},
          {"0000:43:11.0", "1a2b:4004"},
          {"0000:05:08.0", "1a2b:4001"},
          {"0000:05:10.0", "1a2b:4002"}},
         {"1a2b:4001", "1a2b:4002", "1a2b:4003", "1a2b:4004"},
         "      \\- MR00:18,00,80  0000:05:10.0  10b5:8747 subsystem 1a2b:4002  secondary bus 0x07  root bus 0x07  "
         "Quellmark QX-M "
         "entry 2: chassis 2, position 2\n",
         "Quellmark QX-M: 2 chassis\n",
         "live: 2 chassis\n"
         "live warning: chassis 2 with anchor MR00:18,00,40 (root bus 0x06) has 2 root buses while 4 entries match:\n"
         "  entry 3: every bridge went to an earlier chassis\n"
         "  entry 4: every bridge went to an earlier chassis\n"
         "  A port not found, a cable missing, or every candidate above or below the anchor.\n"},
    };
    for (const auto& machine : machines)
    {
        SCOPED_TRACE(machine.file);
        UseTopology(FixtureTopology(machine.file, machine.subsystems));
        Describe("qx-m.ini", Description("QX-M", machine.entries));
        const tRun tree = Run({"tree"});
        EXPECT_EQ(kExitOk, tree.exitCode) << tree.err;
        EXPECT_NE(std::string::npos, tree.out.find(machine.treeLine)) << tree.out;
        EXPECT_NE(std::string::npos, tree.out.find("\n\n" + machine.summary +
                                                   "The driver's exports give the same "
                                                   "chassis.\n"))
            << tree.out;
        const tRun check = Run({"check", "--live"});
        const bool warns = machine.liveBlock.find("live warning") != std::string::npos;
        EXPECT_EQ(warns ? kExitProblem : kExitOk, check.exitCode) << check.err;
        EXPECT_EQ("used: Quellmark QX-M, " + std::to_string(machine.entries.size()) + " root-bus bridge" +
                      (machine.entries.size() == 1 ? "" : "s") + "\n" + machine.liveBlock,
                  FileBlocks(check.out)["qx-m.ini"])
            << check.out;
    }
}

// --replay runs every command over a recording through the driver and the
// simulator shipped in its folder beside the driver, whatever the
// environment names: each says what it says over the same tree beside the
// driver, and record gives the recording's bridges back.
TEST_F(LiveTree, ReplayRunsEveryCommandOverARecording)
{
    InstallSmallTree();
    const std::string recording =
        m_Scratch.Write("machine.topo", testfiles::ReadFile(m_Scratch.PathOf("topology.txt")));
#ifdef _WIN32
    const std::string separator = "\\";
#else
    const std::string separator = "/";
#endif
    const std::string beside = testfiles::ProgramDirectory() + testfiles::BridgeLibraryFile();
    const std::string shipped =
        testfiles::ProgramDirectory() + VEDO_SIMULATOR_DIRECTORY + separator + testfiles::BridgeLibraryFile();
    const std::vector<std::vector<std::string>> commands = {
        {},
        {"Quellmark", "QX-1", "--json"},
        {"tree"},
        {"tree", "--json"},
        {"tree", "--dot"},
        {"check", "--live"},
        {"describe", "--vendor", "Quellmark", "--model", "QX-1", "MR00:1C"}};
    std::vector<tRun> expected;
    for (const std::vector<std::string>& command : commands)
        expected.push_back(Run(command));
    // The environment's tree is not the one replayed.
    testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE,
                           m_Scratch.Write("other.topo", Bridge(0x99, "1a2b:0a01", "MR00:09", 9)));
    for (std::size_t i = 0; i < commands.size(); ++i)
    {
        std::vector<std::string> arguments = {"--replay", recording};
        arguments.insert(arguments.end(), commands[i].begin(), commands[i].end());
        const tRun run = Run(arguments);
        std::string out = expected[i].out;
        for (const std::string& path : {beside, JsonText(beside).substr(1, JsonText(beside).size() - 2)})
            for (std::size_t at = out.find(path); at != std::string::npos; at = out.find(path, at + 1))
                out.replace(at, path.size(),
                            path == beside ? shipped : JsonText(shipped).substr(1, JsonText(shipped).size() - 2));
        EXPECT_EQ(expected[i].exitCode, run.exitCode) << arguments.back() << "\n" << run.err;
        EXPECT_EQ(out, run.out) << arguments.back();
        EXPECT_EQ(expected[i].err, run.err) << arguments.back();
    }
    const tRun record = Run({"--replay", recording, "record"});
    EXPECT_EQ(kExitOk, record.exitCode) << record.err;
    EXPECT_NE(std::string::npos,
              record.out.find("\nbridge 0x00000011 id=10b5:8747 subsystem=1a2b:0a01 slot=MR00:1C,01 "))
        << record.out;
    EXPECT_EQ(std::string::npos, record.out.find("bridge 0x00000099")) << record.out;

    const tRun missing = Run({"--replay", m_Scratch.PathOf("no-such.topo"), "tree"});
    EXPECT_EQ(kExitProblem, missing.exitCode);
    EXPECT_EQ("", missing.out);
    EXPECT_EQ(0u, missing.err.find("chassis-report: cannot read the recording " +
                                   ShownText(m_Scratch.PathOf("no-such.topo")) + ": "))
        << missing.err;
    EXPECT_EQ(kExitUsage, Run({"--replay"}).exitCode);
}

#ifndef _WIN32
// A recording given as a pipe, as `--replay <(zcat machine.topo.gz)` gives
// one, is read once: every command answers as over the file, although the
// driver loads the simulator again in each call that discovers.
TEST_F(LiveTree, ReplayOfAPipeAnswersAsTheFile)
{
    InstallSmallTree();
    const std::string text = testfiles::ReadFile(m_Scratch.PathOf("topology.txt"));
    const std::string recording = m_Scratch.Write("machine.topo", text);
    const struct
    {
        std::vector<std::string> command;
        std::string part; // of what the command says over the file
    } commands[] = {{{}, "Quellmark QX-1: 1 chassis\n  chassis 1  root buses  0x02  0x03\n"},
                    {{"check", "--live", "--json"}, "\"driverAgrees\": true"}};
    for (const auto& c : commands)
    {
        const std::vector<std::string>& command = c.command;
        std::vector<std::string> overFile = {"--replay", recording};
        overFile.insert(overFile.end(), command.begin(), command.end());
        const tRun expected = Run(overFile);
        EXPECT_NE(std::string::npos, expected.out.find(c.part)) << expected.out;
        // The tool inherits the pipe's reading end, the text waiting in it.
        int ends[2];
        ASSERT_EQ(0, pipe(ends));
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(ends[1], text.data(), text.size()));
        close(ends[1]);
        std::vector<std::string> overPipe = {"--replay", "/dev/fd/" + std::to_string(ends[0])};
        overPipe.insert(overPipe.end(), command.begin(), command.end());
        const tRun run = Run(overPipe);
        close(ends[0]);
        EXPECT_EQ(expected.exitCode, run.exitCode) << run.err;
        EXPECT_EQ(expected.out, run.out);
        EXPECT_EQ(expected.err, run.err);
    }
}

// A driver without the simulator's folder beside it, or whose folder holds
// another driver, replays nothing and says why.
TEST_F(LiveTree, ReplayNeedsTheSimulatorShippedBesideTheDriver)
{
    InstallSmallTree();
    tTestDirectory installed;
    installed.MakeDirectory("bin");
    for (const char* file : {VEDO_TOOL_FILE, VEDO_LIBRARY_FILE})
        std::filesystem::copy_file(testfiles::ProgramDirectory() + file, installed.PathOf(std::string("bin/") + file));
    const std::string tool = installed.PathOf(std::string("bin/") + VEDO_TOOL_FILE);
    const std::string recording = m_Scratch.PathOf("topology.txt");
    tRun run = programrun::Run(tool, {"--replay", recording}, m_Scratch);
    EXPECT_EQ(kExitProblem, run.exitCode);
    EXPECT_EQ("chassis-report: cannot replay: no simulated bridge library " + installed.PathOf("bin/") +
                  VEDO_SIMULATOR_DIRECTORY + "/libqmpcibrd.so (No such file or directory)\n",
              run.err);
    installed.MakeDirectory(std::string("bin/") + VEDO_SIMULATOR_DIRECTORY);
    std::filesystem::copy_file(testfiles::ProgramDirectory() + VEDO_SIMULATOR_DIRECTORY + "/libqmpcibrd.so",
                               installed.PathOf(std::string("bin/") + VEDO_SIMULATOR_DIRECTORY + "/libqmpcibrd.so"));
    std::filesystem::copy_file(
        testfiles::ProgramDirectory() + VEDO_LIBRARY_FILE,
        installed.PathOf(std::string("bin/") + VEDO_SIMULATOR_DIRECTORY + "/" + VEDO_LIBRARY_FILE));
    run = programrun::Run(tool, {"--replay", recording}, m_Scratch);
    EXPECT_EQ(kExitProblem, run.exitCode);
    EXPECT_EQ("chassis-report: cannot replay: " + installed.PathOf("bin/") + VEDO_SIMULATOR_DIRECTORY + "/" +
                  VEDO_LIBRARY_FILE + " is not a link to the driver " + installed.PathOf("bin/") + VEDO_LIBRARY_FILE +
                  "\n",
              run.err);
    ASSERT_EQ(
        0, unlink(installed.PathOf(std::string("bin/") + VEDO_SIMULATOR_DIRECTORY + "/" + VEDO_LIBRARY_FILE).c_str()));
    ASSERT_EQ(
        0, symlink((std::string("../") + VEDO_LIBRARY_FILE).c_str(),
                   installed.PathOf(std::string("bin/") + VEDO_SIMULATOR_DIRECTORY + "/" + VEDO_LIBRARY_FILE).c_str()));
    run = programrun::Run(tool, {"--replay", recording, "Quellmark", "QX-1"}, m_Scratch);
    EXPECT_EQ(kExitOk, run.exitCode) << run.err;
    // The report says why from the replayed tree too.
    EXPECT_EQ("Quellmark QX-1: 1 chassis\n  chassis 1  root buses  0x02  0x03\n"
              "  why: entry 2 has bridges left over after every anchor chose, in no chassis:\n"
              "    MR01:02,05 (root bus 0x06)\n"
              "    More bridges match the entry than anchors took one.\n",
              run.out);
}
#endif

// The text of a manual page's lines as man prints them: "\-" is "-", "\e"
// a backslash.
std::string ManText(const std::string& page)
{
    std::string text;
    for (size_t i = 0; i < page.size(); ++i)
    {
        if (page[i] == '\\' && i + 1 < page.size() && (page[i + 1] == '-' || page[i + 1] == 'e'))
        {
            text += page[i + 1] == '-' ? '-' : '\\';
            ++i;
        }
        else
            text += page[i];
    }
    return text;
}

// The README and chassis-description(5) show the example file, and
// docs/descriptions.md and the page describe and check, as the tool gives
// them.
TEST_F(LiveTree, DescriptionDocumentsShowTheToolsOutput)
{
    UseTopology(testfiles::ReadFile(SourceFile("samples/demo-system/topology.txt")));
    const std::string readme = testfiles::ReadFile(SourceFile("README.md"));
    const std::string guide = testfiles::ReadFile(SourceFile("docs/descriptions.md"));
    const std::string page = ManText(testfiles::ReadFile(SourceFile("packaging/chassis-description.5.in")));
    const std::string example = testfiles::ReadFile(SourceFile("packaging/examples/example-chassis.ini"));
    // The example without its comments, in both.
    std::string bare;
    std::istringstream lines(example);
    for (std::string line; std::getline(lines, line);)
        if (line.empty() || line[0] != ';')
            bare += line + "\n";
    EXPECT_NE(std::string::npos, readme.find("```ini\n" + bare + "```\n")) << bare;
    EXPECT_NE(std::string::npos, page.find(".EX\n" + bare + ".EE\n")) << bare;
    const tRun exampleCheck = Run({"check", SourceFile("packaging/examples/example-chassis.ini")});
    EXPECT_EQ(kExitOk, exampleCheck.exitCode) << exampleCheck.out;

    // describe and check, run in the scratch directory as a person would.
    const tRun draft = Run({"describe", "--vendor", "Quellmark", "--model", "QX-1084", "MR00:1C,00"});
    EXPECT_EQ(kExitOk, draft.exitCode);
    const std::string here = m_Scratch.Path();
    const std::string shownHere = ShownText(here);
    m_Scratch.Write("QX-1084.ini", draft.out);
    m_Scratch.Write("qx9.ini", "[Chassis]\nVendor=Acme ; our company\nModel=QX-9\n[RootBusBridge]\n"
                               "Bridge1SubsystemID=1a2b:0a01\n");
    tRun check = Run({"check", here + "QX-1084.ini", here + "qx9.ini"});
    EXPECT_EQ(kExitProblem, check.exitCode);
    for (size_t at = 0; (at = check.out.find(shownHere, at)) != std::string::npos;)
        check.out.erase(at, shownHere.size());
    EXPECT_NE(std::string::npos,
              guide.find("$ chassis-report describe --vendor Quellmark --model QX-1084 MR00:1C,00 > QX-1084.ini\n" +
                         draft.err + "$ chassis-report check QX-1084.ini qx9.ini\n" + check.out + "```\n"))
        << draft.err << check.out;
    const std::string qx9 = check.out.substr(check.out.find("qx9.ini\n"));
    EXPECT_NE(std::string::npos, page.find("gives\n.PP\n.RS\n.EX\n" + qx9 + ".EE\n")) << qx9;

    // The tree lines the page shows, as tree draws them with nothing
    // installed.
    tTestDirectory empty;
    empty.MakeDirectory("PXIe Chassis");
    const tRun tree = Run({"tree", "--install-dir", empty.Path()});
    const size_t from = page.find("+- MR00:1C  ");
    ASSERT_NE(std::string::npos, from);
    const std::string shown = page.substr(from, page.find(".EE\n", from) - from);
    EXPECT_NE(std::string::npos, tree.out.find(shown)) << shown << tree.out;
}

#ifndef _WIN32
// docs/chassis-report.md shows texts in their quoted form as the tool shows
// them: a description saved as Latin-1 and a file whose name holds a tab.
TEST_F(ChassisReport, DocumentShowsQuotedTextsAsTheToolDoes)
{
    const std::string manual = testfiles::ReadFile(SourceFile("docs/chassis-report.md"));
    const std::string here = m_Scratch.Path();
    m_Scratch.Write("qx7.ini", "[Chassis]\nVendor=Soci\xe9t\xe9 G\xe9n\xe9rale\nModel=QX-7\n[RootBusBridges]\n"
                               "Bridge1SubsystemID=1a2b:0a01\n");
    m_Scratch.Write("qx8\t.ini", "[Chassis]\nVendor=Quellmark\nModel=QX-8\n[RootBusBridges]\n"
                                 "Bridge1SubsystemID=1a2b:0a01\n");
    tRun check = Run({"check", here + "qx7.ini", here + "qx8\t.ini"});
    EXPECT_EQ(kExitProblem, check.exitCode);
    // As run in the scratch directory.
    for (size_t at = 0; (at = check.out.find(here, at)) != std::string::npos;)
        check.out.erase(at, here.size());
    EXPECT_NE(std::string::npos, manual.find("$ chassis-report check qx7.ini $'qx8\\t.ini'\n" + check.out + "```\n"))
        << check.out;
}
#endif

// describe on the four real machines: the bridges below a switch's upstream
// port (named by its PCI address) drafted into a description that, installed
// alone, finds their chassis; with the fixtures' own subsystem pairs, which
// are one pair for every port, no description can work and none is drafted.
TEST_F(LiveTree, DescribeDraftsWorkingDescriptionsOnTheRealMachines)
{
    const struct
    {
        const char* file;
        std::map<std::string, std::string> subsystems;
        const char* upstream;
        size_t chassis;  // found with the draft
        size_t ours;     // the chassis of the bridges described
        const char* raw; // the pair every port has in the fixture; null: one port only
    } machines[] = {
        {"pxie-embedded-controller.txt", {}, "0000:00:03.1", 1, 1, nullptr},
        {"desktop-thunderbolt-gpu.txt",
         {{"0000:08:00.0", "1a2b:3b01"},
          {"0000:08:01.0", "1a2b:3b02"},
          {"0000:08:02.0", "1a2b:3b03"},
          {"0000:08:04.0", "1a2b:3b04"}},
         "0000:07:00.0",
         1,
         1,
         "8086:0000"},
        {"dual-socket-twin-adapters.txt",
         {{"0000:0a:00.0", "1a2b:5001"},
          {"0000:0a:01.0", "1a2b:5002"},
          {"0000:87:00.0", "1a2b:5001"},
          {"0000:87:01.0", "1a2b:5002"}},
         "0000:86:00.0",
         2,
         2,
         "0000:0000"},
        {"two-gpu-boards.txt",
         {{"0000:43:08.0", "1a2b:4001"},
          {"0000:43:09.0", "1a2b:4002"},
          {"0000:43:10.0", "1a2b:4003"},
          {"0000:43:11.0", "1a2b:4004"},
          {"0000:05:08.0", "1a2b:4001"},
          {"0000:05:10.0", "1a2b:4002"}},
         "0000:04:00.0",
         2,
         2,
         "0000:0000"},
    };
    for (const auto& machine : machines)
    {
        SCOPED_TRACE(machine.file);
        UseTopology(FixtureTopology(machine.file, machine.subsystems));
        const tRun draft = Run({"describe", "--vendor", "Quellmark", "--model", "QX-M", machine.upstream});
        EXPECT_EQ(kExitOk, draft.exitCode) << draft.err;
        EXPECT_NE(std::string::npos, draft.err.find("the driver finds " + std::to_string(machine.chassis) +
                                                    " chassis of Quellmark QX-M:\n"))
            << draft.err;
        EXPECT_NE(std::string::npos,
                  draft.err.find("The draft finds these bridges as chassis " + std::to_string(machine.ours) + ","))
            << draft.err;
        Describe("qx-m.ini", draft.out);
        const tRun report = Run({"Quellmark", "QX-M"});
        EXPECT_EQ(0u, report.out.find("Quellmark QX-M: " + std::to_string(machine.chassis) + " chassis\n"))
            << report.out;
        const tRun check = Run({"check", "--live"});
        EXPECT_EQ(kExitOk, check.exitCode) << check.out;
        if (!machine.raw)
            continue;
        UseTopology(FixtureTopology(machine.file, {}));
        const tRun refused = Run({"describe", "--vendor", "Quellmark", "--model", "QX-M", machine.upstream});
        EXPECT_EQ(kExitProblem, refused.exitCode);
        EXPECT_EQ("", refused.out);
        EXPECT_NE(std::string::npos,
                  refused.err.find("no description can work: a description names a root-bus bridge by its "
                                   "subsystem vendor and subsystem identifiers only, and every one of these bridges "
                                   "has the subsystem pair " +
                                   std::string(machine.raw) + ", so the first entry would match them all"))
            << refused.err;
    }
}

// describe on the demo system's PXI tree: the bridges below a switch by slot
// path, the same named one by one in another order, and a list that starts
// with the upstream port, which the driver groups otherwise than meant.
TEST_F(LiveTree, DescribeTriesTheDraftWithTheDriversDiscovery)
{
    UseTopology(testfiles::ReadFile(SourceFile("samples/demo-system/topology.txt")));
    const tRun below = Run({"describe", "--vendor", "Quellmark", "--model", "QX-9", "mr00:1c,00"});
    EXPECT_EQ(kExitOk, below.exitCode) << below.err;
    EXPECT_EQ("; Drafted by chassis-report describe from the live tree: the bridges directly below MR00:1C,00 "
              "(root bus 0x02).\n"
              "; Check it with chassis-report check before installing it.\n"
              "[Chassis]\nVendor=Quellmark\nModel=QX-9\n\n[RootBusBridges]\n"
              "; MR00:1C,00,01 (root bus 0x03)\nBridge1SubsystemID=1a2b:7001\n"
              "; MR00:1C,00,02 (root bus 0x08)\nBridge2SubsystemID=1a2b:7002\n"
              "; MR00:1C,00,03 (root bus 0x0D)\nBridge3SubsystemID=1a2b:7003\n"
              "; MR00:1C,00,04 (root bus 0x12)\nBridge4SubsystemID=1a2b:7004\n",
              below.out);
    EXPECT_EQ("With the draft alone, the driver finds 2 chassis of Quellmark QX-9:\n"
              "  chassis 1  root buses  0x03  0x08  0x0D  0x12  (these bridges)\n"
              "  chassis 2  root buses  0x22  0x28  0x2E  0x34\n"
              "The draft finds these bridges as chassis 1, in the order given, and check --live has nothing to say "
              "about it.\n",
              below.err);
    // By PCI address, the same draft.
    EXPECT_EQ(
        below.out.substr(below.out.find('\n')),
        Run({"describe", "--vendor", "Quellmark", "--model", "QX-9", "01:00.0"}).out.substr(below.out.find('\n')));

    const tRun named = Run({"describe", "--vendor", "Quellmark", "--model", "QX-9", "MR00:03,00,02", "MR00:03,00,01"});
    EXPECT_EQ(kExitOk, named.exitCode) << named.err;
    EXPECT_NE(std::string::npos, named.out.find("Bridge1SubsystemID=1a2b:7002\n")) << named.out;
    EXPECT_NE(std::string::npos, named.err.find("  chassis 2  root buses  0x28  0x22  (these bridges)\n")) << named.err;

    const tRun upstream =
        Run({"describe", "--vendor", "Quellmark", "--model", "QX-9", "MR00:1C,00", "MR00:1C,00,01", "MR00:1C,00,02"});
    EXPECT_EQ(kExitProblem, upstream.exitCode);
    EXPECT_NE(std::string::npos, upstream.out.find("Bridge1SubsystemID=10b5:8747\n")) << upstream.out;
    EXPECT_NE(std::string::npos,
              upstream.err.find("live warning: chassis 1 with anchor MR00:1C,00 (root bus 0x02) has bridges of later "
                                "entries below its anchor:\n"))
        << upstream.err;
    EXPECT_NE(std::string::npos, upstream.err.find("The draft finds no chassis made of exactly these bridges"))
        << upstream.err;

    // Named with the tree it was looked for in.
    const tRun unknown = Run({"describe", "--vendor", "Quellmark", "--model", "QX-9", "MR00:1E"});
    EXPECT_EQ(kExitProblem, unknown.exitCode);
    EXPECT_EQ("chassis-report: no bridge has the slot path MR00:1E among the 16 bridges read from the simulated "
              "bridge library " +
                  ShownText(testfiles::ProgramDirectory() + testfiles::BridgeLibraryFile()) + " over the topology " +
                  ShownText(m_Scratch.PathOf("topology.txt")) + " (QMPCIBRD_SIM_TOPOLOGY)\n",
              unknown.err);
}

// A draft of a switch's upstream port, which carries the switch maker's
// default pair (its own vendor and device identifiers, as every such switch
// does until the chassis maker programs its own): describe warns of it and
// fails, and check --live warns of it installed.
TEST_F(LiveTree, DefaultPairsAreWarnedOf)
{
    UseTopology(testfiles::ReadFile(SourceFile("samples/demo-system/topology.txt")));
    const std::string warning = "live warning: entry 1 (10b5:8747) names the vendor and device identifiers of 10 "
                                "bridges in the tree, the subsystem pair a switch has until the chassis maker "
                                "programs its own; these carry it:\n"
                                "  MR00:03,00 (root bus 0x21)\n"
                                "  MR00:1C,00 (root bus 0x02)\n"
                                "  Every switch of that kind carries this pair, in any chassis or none: name the "
                                "chassis' ports by the pairs their maker gave them (tree shows each bridge's).\n";
    const tRun draft = Run({"describe", "--vendor", "Quellmark", "--model", "QX-1084", "MR00:1C"});
    EXPECT_EQ(kExitProblem, draft.exitCode) << draft.err;
    EXPECT_NE(std::string::npos, draft.out.find("\nBridge1SubsystemID=10b5:8747\n")) << draft.out;
    EXPECT_EQ("With the draft alone, the driver finds 2 chassis of Quellmark QX-1084:\n"
              "  chassis 1  root buses  0x02  (these bridges)\n"
              "  chassis 2  root buses  0x21\n" +
                  warning + "The draft finds these bridges as a chassis, but check --live would warn of it (above).\n",
              draft.err);

    // As the guide for chassis makers shows it.
    EXPECT_NE(std::string::npos,
              testfiles::ReadFile(SourceFile("docs/descriptions.md"))
                  .find("$ chassis-report describe --vendor Quellmark --model QX-1084 MR00:1C > QX-1084.ini\n" +
                        draft.err + "```\n"));

    Describe("qx.ini", draft.out);
    const tRun check = Run({"check", "--live"});
    EXPECT_EQ(kExitProblem, check.exitCode);
    EXPECT_EQ("used: Quellmark QX-1084, 1 root-bus bridge\nlive: 2 chassis\n" + warning,
              FileBlocks(check.out)["qx.ini"])
        << check.out;
}

// Addresses no bridge library can take and slot paths with text after them
// name no bridge: each is refused with the reason, where a part read
// modulo 2^32 or the text skipped would have drafted from another bridge
// (the one at 0001:00:1c.0, or 00:1c.0, or MR00:1C,00).
TEST_F(LiveTree, DescribeRefusesAddressesAndSlotPathsOutOfForm)
{
    UseTopology(testfiles::ReadFile(SourceFile("samples/demo-system/topology.txt")) +
                "bridge 0x10000e0 id=8086:a110 subsystem=8086:0000 slot=MR01:1C address=0001:00:1c.0 secondary=1\n"
                "bridge 0x1000100 id=10b5:8747 subsystem=1a2b:0f01 slot=MR01:1C,00 address=0001:01:00.0 secondary=2\n");
    const std::string form = " is not a slot path as tree prints it (MR, a kind of two hexadecimal digits, \":\", "
                             "then elements of two hexadecimal digits joined by \",\"): ";
    const struct
    {
        const char* argument;
        std::string err;
    } cases[] = {
        {"0000:100:1c.0", "0000:100:1c.0 is not a PCI address: its bus is above 0xff"},
        {"1000000:00:1c.0", "1000000:00:1c.0 is not a PCI address: its domain is above 0xffffff"},
        {"ffffffff:100:1c.0", "ffffffff:100:1c.0 is not a PCI address: its domain is above 0xffffff"},
        {"100000000000000000:00:1c.0", "100000000000000000:00:1c.0 is not a PCI address: its domain is above 0xffffff"},
        {"00:20.0", "00:20.0 is not a PCI address: its device is above 0x1f"},
        {"00:1c.8", "00:1c.8 is not a PCI address: its function is above 0x7"},
        {"MR00:1C,00C", "MR00:1C,00C" + form + "MR00:1C,00 does not go on with \"C\""},
        {"MR00:1C,00#", "MR00:1C,00#" + form + "MR00:1C,00 does not go on with \"#\""},
        {"MR00:1C,00;", "MR00:1C,00;" + form + "MR00:1C,00 does not go on with \";\""},
        {"MR00:1C,", "MR00:1C," + form + "MR00:1C does not go on with \",\""},
        {"MR0:1C", "MR0:1C" + form + "MR does not go on with \"0:1C\""},
        {"0x00:1c.0", "0x00:1c.0 is neither a slot path (MR00:1C,00) nor a PCI address ([DDDD:]BB:DD.F)"},
        {"1c,00", "1c,00 is neither a slot path (MR00:1C,00) nor a PCI address ([DDDD:]BB:DD.F)"},
    };
    for (const auto& c : cases)
    {
        const tRun run = Run({"describe", "--vendor", "Quellmark", "--model", "QX-9", c.argument});
        EXPECT_EQ(kExitProblem, run.exitCode) << c.argument;
        EXPECT_EQ("", run.out) << c.argument;
        EXPECT_EQ("chassis-report: " + c.err + "\n", run.err) << c.argument;
    }
    // The bridge of the second domain by its own address.
    const tRun other = Run({"describe", "--vendor", "Quellmark", "--model", "QX-9", "0001:00:1c.0"});
    EXPECT_EQ(kExitOk, other.exitCode) << other.err;
    EXPECT_NE(std::string::npos, other.out.find("Bridge1SubsystemID=1a2b:0f01\n")) << other.out;
}

// A PXI tree where every port of the chassis has one subsystem pair: no
// description can tell them apart, and describe says so.
TEST_F(LiveTree, DescribeRefusesWhereNoDescriptionCanWork)
{
    UseTopology(Bridge(0x10, "8086:0000", "MR00:1C", 1) + Bridge(0x11, "1a2b:0e00", "MR00:1C,01", 2) +
                Bridge(0x12, "1a2b:0e00", "MR00:1C,02", 3) + Bridge(0x13, "1a2b:0e01", "MR00:1C,03", 4));
    const tRun all = Run({"describe", "--vendor", "Quellmark", "--model", "QX-9", "MR00:1C"});
    EXPECT_EQ(kExitProblem, all.exitCode);
    EXPECT_EQ("", all.out);
    EXPECT_NE(std::string::npos, all.err.find("MR00:1C,01, MR00:1C,02 share the subsystem pair 1a2b:0e00: entries "
                                              "for them match each of them alike"))
        << all.err;
    // Named one by one, a draft is made, and the driver's discovery shows
    // why it cannot work: the shared pair starts a second chassis.
    const tRun two = Run({"describe", "--vendor", "Quellmark", "--model", "QX-9", "MR00:1C,01", "MR00:1C,03"});
    EXPECT_EQ(kExitProblem, two.exitCode) << two.err;
    EXPECT_NE(std::string::npos, two.err.find("  chassis 1  root buses  0x02  0x04  (these bridges)\n"
                                              "  chassis 2  root buses  0x03\n"
                                              "live warning: chassis 2 with anchor MR00:1C,02 (root bus 0x03) has 1 "
                                              "root bus while 2 entries match:\n"))
        << two.err;
    EXPECT_NE(std::string::npos, two.err.find("\nThe draft finds these bridges as a chassis, but check --live would "
                                              "warn of it (above).\n"))
        << two.err;
}

// The driver's exports are asked for every model in the same run; a driver
// that answers otherwise than the discovery shown is named as an error.
TEST_F(LiveTree, DriverThatAnswersOtherwiseIsAnError)
{
    InstallSmallTree();
    const std::string other = testfiles::ProgramDirectory() + VEDO_OTHER_DRIVER_FILE;
    const std::string error = "chassis-report: error: the driver's exports disagree with the discovery shown for "
                              "Quellmark QX-1: the driver gives 1 chassis [0x77] (code 0), the discovery shown 1 "
                              "chassis [0x02 0x03] (code 0)\n";
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"tree", "--library", other},
                                                      std::vector<std::string>{"check", "--live", "--library", other}})
    {
        const tRun run = Run(arguments);
        EXPECT_EQ(kExitProblem, run.exitCode) << arguments[0];
        EXPECT_NE(std::string::npos, run.err.find(error)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("for Quellmark QX-2: the driver gives 1 chassis [0x77] (code 0), "
                                                  "the discovery shown 0 chassis none (code 0)\n"))
            << run.err;
        EXPECT_NE(std::string::npos, run.out.find("\nThe driver's exports give other chassis: see the errors.\n"))
            << run.out;
    }
    // With descriptions that are not the installation's, nothing is compared.
    const tRun elsewhere = Run({"tree", "--library", other, "--install-dir", m_Install.Path()});
    EXPECT_EQ(kExitOk, elsewhere.exitCode) << elsewhere.err;
    EXPECT_NE(std::string::npos,
              elsewhere.out.find("\nNot compared with the driver, which reads the installation the registry names.\n"))
        << elsewhere.out;
}

// A slot path the binding cannot read and a bridge without a root bus: the
// tree shows both and fails, as the driver fails for such a chassis bridge.
TEST_F(LiveTree, BridgesThatCannotBeReadAreShownAndFailTheRun)
{
    InstallSmallTree();
    UseTopology(Bridge(0x11, "1a2b:0a01", "MR00:1C,01", 2) + Bridge(0x40, "8086:0000", "MRZZ", 5) +
                Bridge(0x41, "8086:0000", "MR00:1D", 7) + "fault GetAttributeU32 -313009 call=5\n");
    // Each bridge reads the root bus, then the secondary bus: call 5 is
    // the root bus of MR00:1D.
    const tRun run = Run({"tree"});
    EXPECT_EQ(kExitProblem, run.exitCode);
    EXPECT_EQ(
        0u, run.out.find("MR00:\n"
                         "+- MR00:1C,01  0000:00:00.0  10b5:8747 subsystem 1a2b:0a01  no secondary bus  root bus 0x02  "
                         "Quellmark QX-1 entry 1: chassis 1, position 1\n"
                         "\\- MR00:1D  0000:00:00.0  10b5:8747 subsystem 8086:0000  no secondary bus  root bus "
                         "unreadable (-313009"))
        << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("\nBridges without a slot path:\n"
                           "  bridge 0x40  0000:00:00.0  10b5:8747 subsystem 8086:0000  no secondary bus  root "
                           "bus 0x05  slot path unreadable (-313325 "))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("\nThe driver's exports give the same chassis.\n")) << run.out;
}
// One port of the second chassis is not configured (no bus behind it): the
// model still has both chassis, the second short, as with the port absent;
// tree and check --live name the port.
TEST_F(LiveTree, PortWithoutABusBehindItIsNamedAndOnlyItsChassisIsShort)
{
    Describe("qx1.ini", Description("QX-1", {"1a2b:0a01", "1a2b:0a02"}));
    UseTopology(Bridge(0x11, "1a2b:0a01", "MR00:1C,01", 2) + Bridge(0x12, "1a2b:0a02", "MR00:1C,02", 3) +
                Bridge(0x21, "1a2b:0a01", "MR00:1D,01", 5) +
                "bridge 0x22 id=10b5:8747 subsystem=1a2b:0a02 slot=MR00:1D,02 address=00:00.0\n");
    const tRun tree = Run({"tree"});
    EXPECT_EQ(kExitOk, tree.exitCode) << tree.err;
    EXPECT_EQ("MR00:\n"
              "+- MR00:1C,01  0000:00:00.0  10b5:8747 subsystem 1a2b:0a01  no secondary bus  root bus 0x02  Quellmark "
              "QX-1 entry "
              "1: chassis 1, position 1\n"
              "+- MR00:1C,02  0000:00:00.0  10b5:8747 subsystem 1a2b:0a02  no secondary bus  root bus 0x03  Quellmark "
              "QX-1 entry "
              "2: chassis 1, position 2\n"
              "+- MR00:1D,01  0000:00:00.0  10b5:8747 subsystem 1a2b:0a01  no secondary bus  root bus 0x05  Quellmark "
              "QX-1 entry "
              "1: chassis 2, position 1\n"
              "\\- MR00:1D,02  0000:00:00.0  10b5:8747 subsystem 1a2b:0a02  no secondary bus  not configured: no bus "
              "behind it  "
              "Quellmark QX-1 entry 2: in no chassis\n"
              "\n"
              "Quellmark QX-1: 2 chassis\n"
              "The driver's exports give the same chassis.\n",
              tree.out);

    const tRun check = Run({"check", "--live"});
    EXPECT_EQ(kExitProblem, check.exitCode) << "its warnings count";
    EXPECT_NE(std::string::npos,
              check.out.find("    live: 2 chassis\n"
                             "    live warning: entry 2 matches bridges with no bus behind them (not configured), "
                             "which count as absent:\n"
                             "      MR00:1D,02 (not configured: no bus behind it)\n"))
        << check.out;
    EXPECT_NE(std::string::npos, check.out.find("chassis 2 with anchor MR00:1D,01 (root bus 0x05) has 1 root bus "
                                                "while 2 entries match:\n"
                                                "      entry 2: every bridge went to an earlier chassis\n"))
        << check.out;
    EXPECT_NE(std::string::npos, check.out.find("\nThe driver's exports give the same chassis.\n")) << check.out;

    const tRun json = Run({"tree", "--json"});
    EXPECT_EQ(kExitOk, json.exitCode) << json.err;
    EXPECT_NE(std::string::npos,
              json.out.find(
                  "{\"reference\": 34, \"slotPath\": \"MR00:1D,02\", \"parent\": null, "
                  "\"rootBus\": null, \"code\": -313012, \"name\": "
                  "\"qmpcibrderr_noBusBehind\", \"address\": \"0000:00:00.0\", \"id\": \"10b5:8747\", \"subsystem\": "
                  "\"1a2b:0a02\", \"secondaryBus\": null, \"matches\": [{\"vendor\": "
                  "\"Quellmark\", \"model\": \"QX-1\", \"entry\": 2, \"chassis\": null"))
        << json.out;
}
} // namespace

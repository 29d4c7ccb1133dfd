// Recording and replay: `chassis-report record` run as a user runs it, from
// a directory holding the tool, the driver and the Linux bridge library, on
// fake sysfs trees and on this machine's own; the simulated bridge library
// replaying the recording must answer every entry point as the Linux library
// answered on that tree; and a support bundle of such a tree replayed at a
// desk that has neither the tree nor the descriptions.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "bridge_libraries/sysfs/qmpcibrd_sysfs.h"
#include "tests/support/BridgeLibrary.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRegistry.h"

namespace fs = std::filesystem;

namespace
{
using programrun::tRun;

// The transcript of a library at `path`, loaded now.
std::string TranscriptOf(const std::string& path)
{
    bridgelibrary::cBridgeLibrary library(path);
    EXPECT_TRUE(library.IsLoaded()) << path;
    if (!library.IsLoaded())
        return std::string();
    int32_t openResult = 0;
    const std::string transcript = bridgelibrary::Transcript(library, openResult);
    EXPECT_EQ(0, openResult) << path;
    return transcript;
}

// Lines of `text` without those of the entry points that change bridges.
std::string WithoutChanges(const std::string& text)
{
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 15, "SetAttributeU32") != 0 && line.compare(0, 12, "EepromUpdate") != 0)
            kept += line + "\n";
    return kept;
}

class RecordReplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The programs as installed: the tool, the driver and the Linux
        // bridge library side by side.
        programrun::InstallOverLinuxLibrary(m_Install, {VEDO_TOOL_FILE, VEDO_LIBRARY_FILE});
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
    }

    void TearDown() override
    {
        testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, "");
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
    }

    // The installed tool, or `program`, run with `arguments`.
    tRun Tool(const std::vector<std::string>& arguments, const std::string& program = "")
    {
        return programrun::Run(program.empty() ? m_Install.PathOf(std::string("bin/") + VEDO_TOOL_FILE) : program,
                               arguments, m_Install);
    }

    // Records the tree the Linux library sees now and replays it: the
    // simulator's transcript must be the Linux library's.
    void ExpectReplayAnswersAlike(const std::string& what)
    {
        const tRun record = Tool({"record"});
        ASSERT_EQ(0, record.exitCode) << what << "\n" << record.err;
        EXPECT_EQ("", record.err) << what;
        EXPECT_NE(std::string::npos, record.out.find("# machine: Linux ")) << record.out;
        EXPECT_NE(std::string::npos, record.out.find("# recorded: 20")) << record.out;
        const std::string recording =
            m_Install.Write("machine-" + std::to_string(++m_Recordings) + ".topo", record.out);

        const std::string live = TranscriptOf(testfiles::ProgramDirectory() + "sysfs/libqmpcibrd.so");
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, recording);
        const std::string replayed = TranscriptOf(testfiles::ProgramDirectory() + "libqmpcibrd.so");
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        EXPECT_EQ(live, replayed) << what << "\n" << record.out;
    }

    tTestDirectory m_Install;
    tTestDirectory m_Scratch;
    unsigned m_Recordings = 0;
};

// The four real machines, and trees with what they lack: several domains
// (one behind a volume-management controller), a CardBus bridge with a
// bridge below it, an unconfigured bridge, endpoints and virtual functions.
TEST_F(RecordReplay, ReplayedFakeTreesAnswerEveryEntryPointAsRecorded)
{
    std::vector<std::pair<std::string, std::string>> trees;
    for (const char* file : {"pxie-embedded-controller.txt", "desktop-thunderbolt-gpu.txt",
                             "dual-socket-twin-adapters.txt", "two-gpu-boards.txt"})
        trees.emplace_back(file, fakesysfs::FixtureText(file));
    trees.emplace_back("several domains", fakesysfs::kSeveralDomainsSystem);
    trees.emplace_back("no bridges", "device 0000:00:00.0 8086:1234 8086:0000 class=060000\n");
    for (const auto& tree : trees)
    {
        const fakesysfs::cFakeSysfs sysfs(m_Scratch.PathOf(std::to_string(m_Recordings)), tree.second);
        testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, sysfs.Root());
        ExpectReplayAnswersAlike(tree.first);
    }
}

// This machine's own tree, whatever it holds: recorded and replayed alike,
// and the report over it ends cleanly.
TEST_F(RecordReplay, ThisMachinesTreeRecordsAndReports)
{
    testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, "");
    ExpectReplayAnswersAlike("this machine");

    tTestRegistry registry;
    tTestDirectory installation;
    registry.SetText("SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion", "Path", installation.Path());
    installation.Write("PXIe Chassis/qx1084.ini",
                       "[Chassis]\nVendor=Quellmark\nModel=QX-1084\n[RootBusBridges]\nBridge1SubsystemID=1a2b:7001\n");
    const tRun report = Tool({});
    EXPECT_EQ(0, report.exitCode) << report.out << report.err;
    EXPECT_NE(std::string::npos, report.out.find("Quellmark QX-1084: ")) << report.out;
}

// Recording works over any bridge library: the simulator's demo system,
// recorded and replayed, answers every query as the demo system does (the
// recording refuses changes, which the simulator itself accepts).
TEST_F(RecordReplay, ARecordedSimulatedTreeReplaysAlike)
{
    const std::string demo = std::string(VEDO_DEMO_SYSTEM) + "topology.txt";
    testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, demo);
    const std::string simulated = TranscriptOf(testfiles::ProgramDirectory() + "libqmpcibrd.so");
    const tRun record = Tool({"record"}, testfiles::ProgramDirectory() + VEDO_TOOL_FILE);
    ASSERT_EQ(0, record.exitCode) << record.err;
    testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, m_Install.Write("demo.topo", record.out));
    const std::string replayed = TranscriptOf(testfiles::ProgramDirectory() + "libqmpcibrd.so");
    EXPECT_EQ(WithoutChanges(simulated), WithoutChanges(replayed));
    EXPECT_NE(simulated, replayed);
}

// A library whose answers the recording cannot give back (its first parent
// query fails): the recording is written, and the tool says what differs.
TEST_F(RecordReplay, ARecordingThatWouldNotReplayAlikeIsReported)
{
    testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE,
                           m_Install.Write("odd.topo", "bridge 0x10 id=1:2 subsystem=3:4 slot=MR00:08 address=00:01.0 "
                                                       "secondary=1\n"
                                                       "bridge 0x11 id=1:2 subsystem=3:4 slot=MR00:08,00 "
                                                       "address=01:00.0\n"
                                                       "fault GetBridgeParent -5 call=2\n"));
    const tRun record = Tool({"record"}, testfiles::ProgramDirectory() + VEDO_TOOL_FILE);
    EXPECT_EQ(1, record.exitCode);
    EXPECT_EQ("chassis-report: warning: replayed, bridge 0x11 gets another parent\n", record.err);
    EXPECT_NE(std::string::npos, record.out.find("bridge 0x00000011 id=0001:0002")) << record.out;
}

// One file for a support case: a bundle recorded as a user records it, over
// a fake sysfs tree of three chassis with the demo's descriptions and one the
// driver skips, replayed at a desk whose installation is empty and which has
// no such tree, gives the machine's report (text and JSON) and check --live's
// verdicts, through the desk's driver and the shipped simulator.
TEST_F(RecordReplay, ABundleGivesTheMachinesReportAtTheDesk)
{
    const fakesysfs::cFakeSysfs sysfs(m_Scratch.PathOf("sys"), fakesysfs::kThreeChassisSystem);
    testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, sysfs.Root());
    tTestRegistry registry;
    tTestDirectory installation;
    tTestDirectory desk;
    registry.SetText("SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion", "Path", installation.Path());
    for (const auto& file : fs::directory_iterator(std::string(VEDO_DEMO_SYSTEM) + "install/PXIe Chassis"))
        installation.Write("PXIe Chassis/" + file.path().filename().string(), testfiles::ReadFile(file.path()));
    installation.Write("PXIe Chassis/utf16.ini", std::string("\xff\xfe[\0C\0h\0a\0s\0s\0i\0s\0]\0\n\0", 22));
    const std::vector<std::vector<std::string>> commands = {{}, {"--json"}, {"check", "--live"}};
    std::vector<tRun> machine;
    for (const std::vector<std::string>& command : commands)
        machine.push_back(Tool(command));
    EXPECT_NE(std::string::npos, machine[0].out.find("Quellmark QX-1084: 2 chassis\n"
                                                     "  chassis 1  root buses  0x04  0x08  0x0C  0x10\n"
                                                     "  chassis 2  root buses  0x13  0x18  0x1C  0x20\n"))
        << machine[0].out;
    const tRun record = Tool({"record", "--bundle"});
    ASSERT_EQ(0, record.exitCode) << record.err;
    EXPECT_EQ("", record.err);
    for (const std::string& line :
         {"\ndriver-file " + m_Install.PathOf(std::string("bin/") + VEDO_LIBRARY_FILE) + "\n",
          "\nbridge-library-file " + m_Install.PathOf("bin/libqmpcibrd.so") + "\n",
          std::string("\ndriver " VEDO_VERSION "\n"), std::string("\nbridge-library " VEDO_VERSION "\n"),
          "\nsetting " QMPCIBRD_SYSFS_ROOT_VARIABLE "=" + sysfs.Root() + "\n",
          std::string("\nfile utf16.ini\nsize 22\n")})
        EXPECT_NE(std::string::npos, record.out.find(line)) << line << "\n" << record.out;
    const std::string bundle = m_Scratch.Write("case.bundle", record.out);

    // The desk: an empty installation, and no fake tree.
    registry.SetText("SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion", "Path", desk.Path());
    desk.MakeDirectory("PXIe Chassis");
    testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, m_Scratch.PathOf("no-such-sysfs"));
    const std::string tool = testfiles::ProgramDirectory() + VEDO_TOOL_FILE;
    EXPECT_EQ("No chassis models are installed.\n", Tool({}, tool).out);
    for (std::size_t i = 0; i < commands.size(); ++i)
    {
        std::vector<std::string> arguments = {"--replay", bundle};
        arguments.insert(arguments.end(), commands[i].begin(), commands[i].end());
        const tRun replay = Tool(arguments, tool);
        EXPECT_EQ(machine[i].exitCode, replay.exitCode) << replay.err;
        EXPECT_EQ(machine[i].err, replay.err);
        // check names where it read the descriptions and the tree.
        const auto placeless = [](const std::string& text) {
            std::string kept;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                if (line.compare(0, 16, "Descriptions in ") != 0 && line.compare(0, 11, "Live tree: ") != 0)
                    kept += line + "\n";
            return kept;
        };
        EXPECT_EQ(placeless(machine[i].out), placeless(replay.out)) << arguments.back();
    }
}

// A tree the bridge library cannot read: the recording fails with its
// code, its name and sentence and the library's reason.
TEST_F(RecordReplay, AnUnreadableTreeRecordsNothing)
{
    testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, m_Scratch.PathOf("no-such-sysfs"));
    const tRun record = Tool({"record"});
    EXPECT_EQ(1, record.exitCode);
    EXPECT_EQ("", record.out);
    EXPECT_NE(std::string::npos,
              record.err.find(" opens no session (-313007 qmpcibrderr_treeInvalid: The PCI bridge library cannot read "
                              "the PCI tree.)\n  the library says: cannot read the PCI tree below "))
        << record.err;
    EXPECT_NE(std::string::npos, record.err.find("no-such-sysfs: cannot open the sysfs root")) << record.err;
}

// A hostile attribute (a subsystem vendor reading 0x1a2g): the report, tree
// and check --live give the Linux library's reason in their text and JSON,
// and no line of the library reaches the standard error stream.
TEST_F(RecordReplay, AHostileAttributeIsExplainedInTheLibrarysWords)
{
    tTestRegistry registry;
    tTestDirectory installation;
    registry.SetText("SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion", "Path", installation.Path());
    installation.Write("PXIe Chassis/qx1084.ini",
                       "[Chassis]\nVendor=Quellmark\nModel=QX-1084\n[RootBusBridges]\nBridge1SubsystemID=1a2b:7001\n");
    const fakesysfs::cFakeSysfs sysfs(m_Scratch.PathOf("sys"), fakesysfs::kThreeChassisSystem);
    const std::string attribute = sysfs.AttributeFile("0000:03:02.0", "subsystem_vendor");
    fs::remove(attribute);
    testfiles::WriteFile(attribute, "0x1a2g\n");
    testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, sysfs.Root());
    const std::string said = "bus/pci/devices/0000:03:02.0/subsystem_vendor: is not a number up to 65535: "
                             "'0x1a2g\\x0a'";

    const tRun report = Tool({});
    EXPECT_EQ(1, report.exitCode);
    EXPECT_EQ("", report.err);
    EXPECT_NE(std::string::npos, report.out.find("  error -313007 qmpcibrderr_treeInvalid: ")) << report.out;
    EXPECT_NE(std::string::npos, report.out.find(" says: cannot read the PCI tree below ")) << report.out;
    EXPECT_NE(std::string::npos, report.out.find(programrun::ShownText(said) + "\n")) << report.out;
    const tRun json = Tool({"--json"});
    EXPECT_NE(std::string::npos, json.out.find("\"name\": \"qmpcibrderr_treeInvalid\", \"message\": \"the PCI bridge "
                                               "library "))
        << json.out;

    for (const std::vector<std::string>& command : {std::vector<std::string>{"tree"}, {"check", "--live"}})
    {
        SCOPED_TRACE(command.front());
        std::vector<std::string> withJson = command;
        withJson.push_back("--json");
        const tRun text = Tool(command);
        const tRun object = Tool(withJson);
        EXPECT_EQ(1, text.exitCode);
        EXPECT_NE(std::string::npos, text.err.find("\n  the library says: cannot read the PCI tree below "))
            << text.err;
        EXPECT_NE(std::string::npos, text.err.find(programrun::ShownText(said) + "\n")) << text.err;
        EXPECT_EQ(std::string::npos, text.err.find("qmpcibrd:")) << text.err;
        EXPECT_EQ(0u, object.out.find("{\"error\": {\"code\": -313007, \"name\": \"qmpcibrderr_treeInvalid\", "))
            << object.out;
        std::string escaped;
        for (const char c : said)
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        EXPECT_NE(std::string::npos, object.out.find(escaped + "\", \"library\": ")) << object.out;
        EXPECT_NE(std::string::npos, object.out.find(", \"libraryReason\": \"cannot read the PCI tree below "))
            << object.out;
    }
}
} // namespace

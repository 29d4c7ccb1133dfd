// chassis-report import over what pciutils itself prints of fake sysfs trees
// (lspci -O sysfs.path=...): replayed with --replay, each import must answer
// as the Linux bridge library answers over the same tree, entry point by
// entry point and in the tool's report, tree and check --live; and what the
// output lacks is a warning naming the device.
#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <map>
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
constexpr char kInstallKey[] = "SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion";

struct tModel
{
    std::string model;
    std::vector<std::string> entries;
};

struct tMachine
{
    std::string name;
    std::string tree;           // a fake sysfs description
    std::vector<tModel> models; // none: the demo system's installation
};

// The fixture with stand-in subsystem pairs by address, as a chassis maker
// would give the ports of its switch.
std::string WithSubsystems(const std::string& file, const std::map<std::string, std::string>& subsystems)
{
    std::istringstream lines(fakesysfs::FixtureText(file));
    std::string text;
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream words(line);
        std::string keyword, address, ids, subsystem, rest;
        if (words >> keyword >> address >> ids >> subsystem && keyword == "bridge" && subsystems.count(address))
        {
            std::getline(words, rest);
            line = keyword + " " + address + " " + ids + " " + subsystems.at(address) + rest;
        }
        text += line + "\n";
    }
    return text;
}

// The demo system's simulated tree as the machine it stands for.
std::string DemoTree()
{
    std::istringstream lines(testfiles::ReadFile(std::string(VEDO_DEMO_SYSTEM) + "topology.txt"));
    std::string tree;
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream words(line);
        std::string word, ids, subsystem, address;
        unsigned secondary = 0;
        if (!(words >> word) || word != "bridge")
            continue;
        while (words >> word)
        {
            const std::string value = word.substr(word.find('=') + 1);
            if (word.compare(0, 3, "id=") == 0)
                ids = value;
            else if (word.compare(0, 10, "subsystem=") == 0)
                subsystem = value;
            else if (word.compare(0, 8, "address=") == 0)
                address = "0000:" + value;
            else if (word.compare(0, 10, "secondary=") == 0)
                secondary = static_cast<unsigned>(std::stoul(value, nullptr, 0));
        }
        char bus[8];
        std::snprintf(bus, sizeof bus, "%02x", secondary);
        tree += "bridge " + address + " " + ids + " " + subsystem + " " + bus + "\n";
    }
    return tree;
}

// The demo, the four real machines, a PXI system of three chassis (one
// cabled from a slot of another) with endpoints, and several domains with
// a CardBus bridge, a domain behind a volume-management controller and
// virtual functions.
std::vector<tMachine> Machines()
{
    return {
        {"demo", DemoTree(), {}},
        {"pxie-embedded-controller", fakesysfs::FixtureText("pxie-embedded-controller.txt"), {{"QX-M", {"1a2b:7268"}}}},
        {"desktop-thunderbolt-gpu",
         WithSubsystems("desktop-thunderbolt-gpu.txt", {{"0000:08:00.0", "1a2b:3b01"},
                                                        {"0000:08:01.0", "1a2b:3b02"},
                                                        {"0000:08:02.0", "1a2b:3b03"},
                                                        {"0000:08:04.0", "1a2b:3b04"}}),
         {{"QX-M", {"1a2b:3b01", "1a2b:3b02", "1a2b:3b03", "1a2b:3b04"}}}},
        {"dual-socket-twin-adapters",
         WithSubsystems("dual-socket-twin-adapters.txt", {{"0000:0a:00.0", "1a2b:5001"},
                                                          {"0000:0a:01.0", "1a2b:5002"},
                                                          {"0000:87:00.0", "1a2b:5001"},
                                                          {"0000:87:01.0", "1a2b:5002"}}),
         {{"QX-M", {"1a2b:5001", "1a2b:5002"}}}},
        {"two-gpu-boards",
         WithSubsystems("two-gpu-boards.txt", {{"0000:43:08.0", "1a2b:4001"},
                                               {"0000:43:09.0", "1a2b:4002"},
                                               {"0000:43:10.0", "1a2b:4003"},
                                               {"0000:43:11.0", "1a2b:4004"},
                                               {"0000:05:08.0", "1a2b:4001"},
                                               {"0000:05:10.0", "1a2b:4002"}}),
         {{"QX-M", {"1a2b:4001", "1a2b:4002", "1a2b:4003", "1a2b:4004"}}}},
        {"pxi-system",
         std::string(fakesysfs::kThreeChassisSystem) + "device 0000:00:1f.0 8086:a143 8086:7270 class=060100\n",
         {{"QX-1084", {"1a2b:7001", "1a2b:7002", "1a2b:7003", "1a2b:7004"}},
          {"QX-1062", {"1a2b:6201", "1a2b:6202"}},
          {"QX-1071", {"1a2b:7101"}}}},
        {"several-domains",
         std::string(fakesysfs::kSeveralDomainsSystem) + "bridge 0001:03:01.0 8086:1234 1a2b:7101 04 class=060901\n",
         {{"QX-D", {"1a2b:7001", "1a2b:7002"}}, {"QX-S", {"1a2b:7101"}}}},
    };
}

// How lspci is run, and how much of the config space its user may read.
struct tFormat
{
    std::vector<std::string> options;
    unsigned configBytes; // 64: a user's view, 256 or 4096: root's
};

// With -P and -PP lspci names a device below a bridge by its path through
// each bridge above it (00:1c.4/00.0, 00:1c.4/07:00.0).
const tFormat kFormats[] = {
    {{"-vvv", "-nn"}, 64},
    {{"-vvv", "-nn", "-D"}, 64},
    {{"-vvv", "-n"}, 256},
    {{"-vvv", "-nn", "-D"}, 4096},
    {{"-xxx"}, 256},
    {{"-xxxx", "-D"}, 4096},
    {{"-vvv", "-nn", "-PP"}, 64},
    {{"-vvv", "-nn", "-P", "-D"}, 4096},
    {{"-xxx", "-P"}, 256},
};

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// Lines of `text` that name `needle`, counted.
std::size_t CountOf(const std::string& text, const std::string& needle)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

class Import : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!fs::exists(VEDO_LSPCI))
            GTEST_SKIP() << "no lspci at " << VEDO_LSPCI;
        // The programs as installed over the Linux library: the tool, the
        // driver and the Linux bridge library side by side.
        programrun::InstallOverLinuxLibrary(m_Installed, {VEDO_TOOL_FILE, VEDO_LIBRARY_FILE});
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
    }

    void TearDown() override
    {
        testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, "");
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
    }

    tRun Installed(const std::vector<std::string>& arguments)
    {
        return programrun::Run(m_Installed.PathOf(std::string("bin/") + VEDO_TOOL_FILE), arguments, m_Scratch);
    }

    tRun Built(const std::vector<std::string>& arguments)
    {
        return programrun::Run(testfiles::ProgramDirectory() + VEDO_TOOL_FILE, arguments, m_Scratch);
    }

    // lspci's output of the fake tree at `root`, written to a file.
    std::string Lspci(const std::string& root, const std::vector<std::string>& options, const std::string& file)
    {
        std::vector<std::string> arguments = {"-A", "linux-sysfs", "-O", "sysfs.path=" + root + "/bus/pci"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const tRun run = programrun::Run(VEDO_LSPCI, arguments, m_Scratch);
        EXPECT_EQ(0, run.exitCode) << run.err;
        return m_Scratch.Write(file, run.out);
    }

    void Describe(const tMachine& machine)
    {
        if (machine.models.empty())
        {
            m_Registry.SetText(kInstallKey, "Path", std::string(VEDO_DEMO_SYSTEM) + "install/");
            return;
        }
        tTestDirectory& install = m_Installations.emplace_back();
        m_Registry.SetText(kInstallKey, "Path", install.Path());
        for (const tModel& model : machine.models)
        {
            std::string text = "[Chassis]\nVendor=Quellmark\nModel=" + model.model + "\n[RootBusBridges]\n";
            for (std::size_t i = 0; i < model.entries.size(); ++i)
                text += "Bridge" + std::to_string(i + 1) + "SubsystemID=" + model.entries[i] + "\n";
            install.Write("PXIe Chassis/" + model.model + ".ini", text);
        }
    }

    // Every entry point, and the tool's commands, answer over the replayed
    // import as the Linux library answers over the tree at `root`.
    void ExpectSameAnswers(const std::string& root, const std::string& topology, const std::string& what)
    {
        testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, root);
        const std::string sysfsLibrary = m_Installed.PathOf("bin/libqmpcibrd.so");
        const std::string simulator = testfiles::ProgramDirectory() + VEDO_SIMULATOR_DIRECTORY + "/libqmpcibrd.so";
        for (const std::vector<std::string>& command : {std::vector<std::string>{}, std::vector<std::string>{"tree"},
                                                        std::vector<std::string>{"check", "--live"}})
        {
            const tRun live = Installed(command);
            std::vector<std::string> replay = {"--replay", topology};
            replay.insert(replay.end(), command.begin(), command.end());
            const tRun replayed = Built(replay);
            EXPECT_EQ(live.exitCode, replayed.exitCode) << what << ": " << Joined(command) << "\n" << replayed.err;
            std::string shown = live.out;
            const std::size_t at = shown.find(sysfsLibrary);
            if (at != std::string::npos)
                shown.replace(at, sysfsLibrary.size(), simulator);
            EXPECT_EQ(shown, replayed.out) << what << ": " << Joined(command);
            EXPECT_EQ(live.err, replayed.err) << what << ": " << Joined(command);
        }

        int32_t opened = 0;
        bridgelibrary::cBridgeLibrary sysfs(testfiles::ProgramDirectory() + "sysfs/libqmpcibrd.so");
        const std::string expected = bridgelibrary::Transcript(sysfs, opened);
        EXPECT_EQ(0, opened) << what;
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, topology);
        bridgelibrary::cBridgeLibrary replay(testfiles::ProgramDirectory() + "libqmpcibrd.so");
        EXPECT_EQ(expected, bridgelibrary::Transcript(replay, opened)) << what;
        EXPECT_EQ(0, opened) << what;
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
    }

    tTestDirectory m_Installed;
    tTestDirectory m_Scratch;
    tTestDirectory m_Trees;
    std::list<tTestDirectory> m_Installations; // one per machine
    tTestRegistry m_Registry;
    unsigned m_Count = 0;
};

TEST_F(Import, ImportsOfLspciOutputAnswerAsTheLinuxLibraryOverTheSameTree)
{
    for (const tMachine& machine : Machines())
    {
        Describe(machine);
        for (const tFormat& format : kFormats)
        {
            const std::string what = machine.name + ", lspci " + Joined(format.options) + ", " +
                                     std::to_string(format.configBytes) + "-byte config";
            fakesysfs::tOptions options;
            options.configBytes = format.configBytes;
            const fakesysfs::cFakeSysfs sysfs(m_Trees.PathOf(std::to_string(++m_Count)), machine.tree, options);
            const std::string output = Lspci(sysfs.Root(), format.options, "lspci-" + std::to_string(m_Count));
            const tRun import = Built({"import", output});
            ASSERT_NE(std::string::npos, import.out.find("\nfault EepromUpdate -313010\nbridge "))
                << what << import.err;
            // A user's lspci shows no capabilities: each bridge without a
            // subsystem pair in its sysfs file is named; root's shows all.
            const std::size_t unknown = format.configBytes == 64 ? CountOf(machine.tree, " 0000:0000 ") : 0;
            EXPECT_EQ(unknown, CountOf(import.err, ": no subsystem pair shown (")) << what << "\n" << import.err;
            EXPECT_EQ(unknown, CountOf(import.err, "\n")) << what << "\n" << import.err;
            EXPECT_EQ(unknown ? 1 : 0, import.exitCode) << what;
            ExpectSameAnswers(sysfs.Root(), m_Scratch.Write("import-" + std::to_string(m_Count) + ".topo", import.out),
                              what);
        }
    }
}

// What the output lacks is a warning naming each device, and what cannot
// be imported at all an error that says why; nothing is guessed.
TEST_F(Import, WhatTheOutputLacksIsNamed)
{
    const fakesysfs::cFakeSysfs sysfs(m_Trees.PathOf("tree"), R"(
bridge 0000:00:1c.0 8086:a110 1a2b:7001 01
bridge 0000:01:00.0 10b5:8747 0000:0000 02
device 0000:02:00.0 8086:10fb 1a2b:7003
)");
    const struct
    {
        std::vector<std::string> options;
        int exitCode;
        std::string err;
        std::string bridge; // a line of the topology, when written
    } cases[] = {
        // Without -v: no bus numbers and no subsystem pairs.
        {{"-nn"},
         1,
         "chassis-report: warning: 0000:00:1c.0: no subsystem pair shown (lspci without root shows no capabilities, "
         "and without -v none at all): written as 0000:0000, which no description entry names\n"
         "chassis-report: warning: 0000:00:1c.0: no bus numbers shown (run lspci with -v): written with no bus behind "
         "it, so bridges it leads to count as on root buses\n"
         "chassis-report: warning: 0000:01:00.0: no subsystem pair shown (lspci without root shows no capabilities, "
         "and without -v none at all): written as 0000:0000, which no description entry names\n"
         "chassis-report: warning: 0000:01:00.0: no bus numbers shown (run lspci with -v): written with no bus behind "
         "it, so bridges it leads to count as on root buses\n",
         "bridge 0x00000100 id=10b5:8747 subsystem=0000:0000 slot=MR01:00 address=0000:01:00.0\n"},
        // A user's dump holds 64 bytes: no capability of any bridge.
        {{"-xxx"},
         1,
         "chassis-report: warning: 0000:00:1c.0: no subsystem pair shown (lspci without root shows no capabilities, "
         "and without -v none at all): written as 0000:0000, which no description entry names\n"
         "chassis-report: warning: 0000:01:00.0: no subsystem pair shown (lspci without root shows no capabilities, "
         "and without -v none at all): written as 0000:0000, which no description entry names\n",
         "bridge 0x000000e0 id=8086:a110 subsystem=0000:0000 slot=MR00:E0 address=0000:00:1c.0 secondary=0x01\n"},
        // Names without numbers.
        {{"-vvv"}, 1, "no device shows its class as a number: run lspci with -nn (lspci -vvv -nn)\n", ""},
        {{"-vvv", "-nn"},
         1,
         "chassis-report: warning: 0000:01:00.0: no subsystem pair shown (lspci without root shows no capabilities, "
         "and without -v none at all): written as 0000:0000, which no description entry names\n",
         "bridge 0x00000100 id=10b5:8747 subsystem=0000:0000 slot=MR00:E0,00 address=0000:01:00.0 secondary=0x02\n"},
        {{"-vvv", "-nn", "-xxx"},
         1,
         "chassis-report: warning: 0000:01:00.0: no subsystem pair shown (lspci without root shows no capabilities, "
         "and without -v none at all): written as 0000:0000, which no description entry names\n",
         "bridge 0x000000e0 id=8086:a110 subsystem=1a2b:7001 slot=MR00:E0 address=0000:00:1c.0 secondary=0x01\n"},
    };
    for (const auto& c : cases)
    {
        const std::string output = Lspci(sysfs.Root(), c.options, "lspci.txt");
        const tRun import = Built({"import", output});
        EXPECT_EQ(c.exitCode, import.exitCode) << Joined(c.options);
        if (c.bridge.empty())
        {
            EXPECT_EQ("chassis-report: " + output + ": " + c.err, import.err) << Joined(c.options);
            EXPECT_EQ("", import.out);
            continue;
        }
        EXPECT_EQ(c.err, import.err) << Joined(c.options);
        EXPECT_NE(std::string::npos, import.out.find(c.bridge)) << Joined(c.options) << "\n" << import.out;
        // The warnings are kept in the topology too.
        EXPECT_EQ(CountOf(import.err, "\n"), CountOf(import.out, "\n# warning: ")) << import.out;
    }
}

// Devices that cannot be placed or read are named, each once: with -P a
// device below a bridge whose bus behind it is not shown, or not listed at
// all; lines that begin like a device but are none; and, in one warning
// with the option that shows them, the devices whose class is not shown.
TEST_F(Import, WhatCannotBeReadIsNamedOnce)
{
    const std::string bridge = " PCI bridge [0604]: Intel Corporation Device [8086:a110]\n"
                               "\tBus: primary=00, secondary=01, subordinate=01, sec-latency=0\n"
                               "\tCapabilities: [40] Subsystem: Device [1a2b:7001]\n";
    const std::string placed =
        "bridge 0x000000e0 id=8086:a110 subsystem=1a2b:7001 slot=MR00:E0 address=0000:00:1c.0 secondary=0x01\n";
    const struct
    {
        std::string text;
        std::string err;
        std::string also; // a line of the topology besides 00:1c.0's
    } cases[] = {
        {"00:00.0 Host bridge: Intel Corporation Device\n00:02.0 VGA compatible controller: Intel Corporation\n"
         "00:1c.0" +
             bridge + "00:1f.0 ISA bridge: Intel Corporation Device\n",
         "0000:00:00.0, 0000:00:02.0, 0000:00:1f.0: their class is not shown as a number: left out (run lspci -vvv "
         "-nn)\n",
         ""},
        {"00:1c.0" + bridge +
             "00:1c.0/00.0 0604: 10b5:8747\n\tBus: primary=01, secondary=02, subordinate=02, sec-latency=0\n"
             "\tCapabilities: [40] Subsystem: Device [1a2b:7002]\n"
             "00:1c.1 0604: 8086:a111\n00:1c.1/00.0 0604: 10b5:8747\n00:1d.0/00.0 0604: 10b5:8747\n",
         "0000:00:1c.1/00.0: lspci -P names a device below a bridge without its bus, and the bus behind 0000:00:1c.1, "
         "a bridge above it, is not shown (run lspci -vvv -nn): left out\n"
         "chassis-report: warning: 0000:00:1d.0/00.0: lspci -P names a device below a bridge without its bus, and "
         "0000:00:1d.0, a bridge above it, is not listed (run lspci -vvv -nn): left out\n"
         "chassis-report: warning: 0000:00:1c.1: no subsystem pair shown (lspci without root shows no capabilities, "
         "and without -v none at all): written as 0000:0000, which no description entry names\n"
         "chassis-report: warning: 0000:00:1c.1: no bus numbers shown (run lspci with -v): written with no bus behind "
         "it, so bridges it leads to count as on root buses\n",
         "bridge 0x00000100 id=10b5:8747 subsystem=1a2b:7002 slot=MR00:E0,00 address=0000:01:00.0 secondary=0x02\n"},
        {"00:1c.0" + bridge +
             "00:1c.0x PCI bridge [0604]: [8086:a110]\n00:1c.0/zz.0 0604: 8086:a110\n"
             "00:1c.0/01:00.0/ 0604: 8086:a110\n",
         "lines 4, 5, 6 begin like a device of lspci's output but cannot be read as one: left out\n", ""},
    };
    for (const auto& c : cases)
    {
        const tRun import = Built({"import", m_Scratch.Write("input.txt", c.text)});
        EXPECT_EQ(1, import.exitCode) << c.text;
        EXPECT_EQ("chassis-report: warning: " + c.err, import.err) << c.text;
        EXPECT_NE(std::string::npos, import.out.find(placed)) << c.text << import.out;
        EXPECT_NE(std::string::npos, import.out.find(c.also)) << c.text << import.out;
    }
}

// Inputs no lspci of a consistent machine prints, and files that are not
// lspci's output at all.
TEST_F(Import, InputsThatCannotBeImportedAreRefused)
{
    const struct
    {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "no device of lspci's output found (lines \"00:1c.0 PCI bridge [0604]: ...\")"},
        {"$ lspci\nlspci: Cannot open /sys/bus/pci/devices\n",
         "no device of lspci's output found (lines \"00:1c.0 PCI bridge [0604]: ...\")"},
        {"00:1c.0 0604: 8086:a110\n\tBus: primary=00, secondary=05, subordinate=05, sec-latency=0\n"
         "00:1d.0 0604: 8086:a111\n\tBus: primary=00, secondary=05, subordinate=05, sec-latency=0\n",
         "bus numbers contradict each other: 0000:00:1c.0 and 0000:00:1d.0 both have secondary bus 0000:05"},
        {"10000:00:1c.0 0604: 8086:a110\n\tBus: primary=00, secondary=01, subordinate=01, sec-latency=0\n"
         "0000:00:1c.0 0604: 8086:a110\n\tBus: primary=00, secondary=01, subordinate=01, sec-latency=0\n"
         "1ffff:00:1c.0 0604: 8086:a110\n\tBus: primary=00, secondary=01, subordinate=01, sec-latency=0\n",
         "two bridges would share the reference of 1ffff:00:1c.0 (0000:00:1c.0): their domains are 0x10000 apart or "
         "more"},
    };
    for (const auto& c : cases)
    {
        const tRun import = Built({"import", m_Scratch.Write("input.txt", c.text)});
        EXPECT_EQ(1, import.exitCode) << c.text;
        EXPECT_EQ("", import.out) << c.text;
        EXPECT_EQ("chassis-report: " + m_Scratch.PathOf("input.txt") + ": " + c.error + "\n", import.err);
    }
    const tRun missing = Built({"import", m_Scratch.PathOf("no-such-file")});
    EXPECT_EQ(1, missing.exitCode);
    EXPECT_EQ("chassis-report: cannot read " + m_Scratch.PathOf("no-such-file") + ": No such file or directory\n",
              missing.err);
    for (const std::vector<std::string>& usage :
         {std::vector<std::string>{"import"}, std::vector<std::string>{"import", "a", "b"},
          std::vector<std::string>{"import", "--json", "a"}})
        EXPECT_EQ(2, Built(usage).exitCode) << Joined(usage);
}

// Over the Linux library, a tree without a bridge says where it was read:
// below the directory QMPCIBRD_SYSFS_ROOT names in place of /sys, as when
// it names the wrong copy of a machine's sysfs.
TEST(ChassisReportOverTheLinuxLibrary, TreeWithoutABridgeNamesWhereItWasRead)
{
    tTestDirectory installed;
    programrun::InstallOverLinuxLibrary(installed, {VEDO_TOOL_FILE, VEDO_LIBRARY_FILE});
    tTestDirectory install;
    install.Write("PXIe Chassis/qx1.ini",
                  "[Chassis]\nVendor=Quellmark\nModel=QX-1\n[RootBusBridges]\nBridge1SubsystemID=1a2b:0a01\n");
    tTestRegistry registry;
    registry.SetText(kInstallKey, "Path", install.Path());
    tTestDirectory scratch;
    const fakesysfs::cFakeSysfs sysfs(scratch.PathOf("sys"), "device 0000:00:1f.0 8086:1234 8086:0000\n");
    testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, sysfs.Root());
    const std::string tool = installed.PathOf(std::string("bin/") + VEDO_TOOL_FILE);
    const std::string where = "the Linux bridge library " + installed.PathOf("bin/libqmpcibrd.so") + " below " +
                              sysfs.Root() + " (QMPCIBRD_SYSFS_ROOT), in place of /sys";
    const std::string fix = sysfs.Root() +
                            "/bus/pci/devices lists no PCI bridge: set QMPCIBRD_SYSFS_ROOT to the copy of the "
                            "machine's sysfs meant, or unset it to read /sys.";

    const tRun check = programrun::Run(tool, {"check", "--live"}, scratch);
    EXPECT_EQ(1, check.exitCode) << check.err;
    EXPECT_NE(std::string::npos, check.out.find("Live tree: no bridge, read from " + where + "\n  " + fix + "\n"))
        << check.out;
    const tRun report = programrun::Run(tool, {}, scratch);
    EXPECT_EQ(0, report.exitCode) << report.err;
    EXPECT_EQ("Quellmark QX-1: 0 chassis\n  why: the live tree has no bridge, so no chassis is found: it was read "
              "from " +
                  where + ".\n    " + fix + "\n",
              report.out);
    // describe, with the tree it looked in.
    const tRun describe =
        programrun::Run(tool, {"describe", "--vendor", "Quellmark", "--model", "QX-1", "MR00:1C,00"}, scratch);
    EXPECT_EQ(1, describe.exitCode);
    EXPECT_EQ("chassis-report: no bridge has the slot path MR00:1C,00: the tree read from " + where +
                  " has no bridge. " + fix + "\n",
              describe.err);
    testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, "");
}
} // namespace

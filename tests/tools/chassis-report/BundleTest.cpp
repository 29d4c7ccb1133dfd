// One file for a support case: `record --bundle` over a simulated machine
// with descriptions of every kind, replayed on a clean installation with
// `--replay BUNDLE`, gives the machine's report; what the bundle holds; the
// registry states it carries to the desk; the bundles it refuses, each with
// its line; and the report's --install-dir, read by the driver itself. The
// scratch installation and the registry of a run's own are gone after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/support/DescriptionText.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRegistry.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
constexpr char kInstallKey[] = "SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion";
constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;
#ifdef _WIN32
constexpr char kSeparator[] = "\\";
#else
constexpr char kSeparator[] = "/";
#endif

using programrun::tRun;

// A bridge on bus 0 with the bus behind it, which a recording keeps.
std::string Bridge(unsigned reference, const char* subsystem, const char* slot, unsigned bus)
{
    char address[16];
    std::snprintf(address, sizeof address, "00:%02x.0", reference & 0x1f);
    return "bridge " + std::to_string(reference) + " id=10b5:8747 subsystem=" + subsystem + " slot=" + slot +
           " address=" + address + " secondary=" + std::to_string(bus) + "\n";
}

// The output without the lines that name where the descriptions and the
// bridge library were read, which a replay reads elsewhere.
std::string WithoutPlaces(const std::string& text)
{
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 16, "Descriptions in ") != 0 && line.compare(0, 11, "Live tree: ") != 0)
            kept += line + "\n";
    return kept;
}

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// The JSON string literal of a text of valid UTF-8.
std::string JsonText(const std::string& text)
{
    std::string escaped = "\"";
    for (const char c : text)
    {
        char control[8];
        std::snprintf(control, sizeof control, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        escaped += c == '\\' || c == '"'                  ? std::string("\\") + c
                   : static_cast<unsigned char>(c) < 0x20 ? std::string(control)
                                                          : std::string(1, c);
    }
    return escaped + "\"";
}

// The same without its quotes, as it stands inside a longer string.
std::string JsonInner(const std::string& text)
{
    const std::string literal = JsonText(text);
    return literal.substr(1, literal.size() - 2);
}

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class Bundle : public ::testing::Test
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

    // The tool run with the temporary directory of its own, which must be
    // empty again afterwards: nothing of a run's own installation is left.
    tRun Run(const std::vector<std::string>& arguments)
    {
#ifdef _WIN32
        const char* variables[] = {"TMP", "TEMP"};
#else
        const char* variables[] = {"TMPDIR"};
#endif
        std::vector<std::string> before;
        for (const char* variable : variables)
        {
            const char* value = std::getenv(variable);
            before.push_back(value ? value : "");
            testfiles::SetVariable(variable, m_Temporary.Path());
        }
        const tRun run = programrun::Run(testfiles::ProgramDirectory() + VEDO_TOOL_FILE, arguments, m_Scratch);
        for (size_t i = 0; i < before.size(); ++i)
            testfiles::SetVariable(variables[i], before[i]);
        std::error_code error;
        EXPECT_TRUE(std::filesystem::is_empty(m_Temporary.NativePath(), error)) << arguments.front();
#ifdef _WIN32
        // Nor the key of the user's own that stood for the machine's.
        wchar_t name[256];
        for (DWORD index = 0;; ++index)
        {
            DWORD length = 256;
            if (RegEnumKeyExW(HKEY_CURRENT_USER, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            EXPECT_NE(0, std::wcsncmp(name, L"Vedovodiv chassis-report", 24)) << arguments.front();
        }
#endif
        return run;
    }

    // Descriptions of every kind the driver meets, and a tree with two
    // chassis of QX-1 and one of Acme Z.
    void InstallMachine()
    {
        // CR LF line ends, and a file without its last line end.
        Describe("qx1.ini", "[Chassis]\r\nVendor=Quellmark\r\nModel=QX-1\r\n[RootBusBridges]\r\n"
                            "Bridge1SubsystemID=1a2b:0a01\r\nBridge2SubsystemID=1a2b:0a02\r\n");
        Describe("qx2.ini", "[Chassis]\nVendor=Quellmark\nModel=QX-2\n[RootBusBridges]\nBridge1SubsystemID=1a2b:0b01");
        // A byte that is not UTF-8, a "%" and a space at a line's end.
        Describe("z.ini", "; caf\xe9 100% \n" + descriptiontext::Description("Acme", "Z", {"1a2b:0c01"}));
        // Files the driver skips, and one it does not list.
        Describe("utf16.ini", std::string("\xff\xfe[\0C\0h\0a\0s\0s\0i\0s\0]\0\r\0\n\0", 24));
        Describe("qx1.ini~", "an editor's backup\n");
        Describe("notes.txt", "");
        m_Install.MakeDirectory("PXIe Chassis/old.ini");
        UseTopology(Bridge(0x11, "1a2b:0a01", "MR00:1C,00,01", 3) + Bridge(0x12, "1a2b:0a02", "MR00:1C,00,02", 8) +
                    Bridge(0x21, "1a2b:0a01", "MR00:03,00,01", 0x22) +
                    Bridge(0x22, "1a2b:0a02", "MR00:03,00,02", 0x28) + Bridge(0x31, "1a2b:0c01", "MR00:1D", 5));
    }

    // The registry names an empty installation, and no tree is set: what a
    // desk that installed the tool has.
    void CleanDesk()
    {
        m_Registry.SetText(kInstallKey, "Path", m_Clean.Path());
        m_Clean.MakeDirectory("PXIe Chassis");
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
    }

    tTestDirectory m_Install;
    tTestDirectory m_Clean;
    tTestDirectory m_Scratch;
    tTestDirectory m_Temporary{"temporary"};
    tTestRegistry m_Registry;
};

// The report, its JSON and what check and check --live say of every file
// are the machine's, through the desk's driver; the desk's own installation
// and registry are untouched.
TEST_F(Bundle, ReplayedOnACleanInstallationGivesTheMachinesReport)
{
    InstallMachine();
#ifndef _WIN32
    // A file its users cannot read (as root every file can be read).
    const bool locked = geteuid() != 0;
    if (locked)
        chmod(m_Install.Write("PXIe Chassis/locked.ini", "[Chassis]\n").c_str(), 0);
#endif
    const std::vector<std::vector<std::string>> commands = {
        {}, {"--json"}, {"check"}, {"check", "--json"}, {"check", "--live"}, {"tree", "--json"}};
    std::vector<tRun> machine;
    for (const std::vector<std::string>& command : commands)
        machine.push_back(Run(command));
    EXPECT_EQ(0u, machine[0].out.find("Acme Z: 1 chassis\n"
                                      "  chassis 1  root buses  0x05\n"
                                      "Quellmark QX-1: 2 chassis\n"
                                      "  chassis 1  root buses  0x03  0x08\n"
                                      "  chassis 2  root buses  0x22  0x28\n"
                                      "Quellmark QX-2: 0 chassis\n"))
        << machine[0].out;
    const tRun recorded = Run({"record", "--bundle"});
    ASSERT_EQ(kExitOk, recorded.exitCode) << recorded.err;
    EXPECT_EQ("", recorded.err);
    const std::string bundle = m_Scratch.Write("case.bundle", recorded.out);

    CleanDesk();
    EXPECT_EQ("No chassis models are installed.\n", Run({}).out);
    for (std::size_t i = 0; i < commands.size(); ++i)
    {
        std::vector<std::string> arguments = {"--replay", bundle};
        arguments.insert(arguments.end(), commands[i].begin(), commands[i].end());
        const tRun replay = Run(arguments);
        SCOPED_TRACE(arguments.size() > 2 ? arguments[2] : "the report");
        EXPECT_EQ(machine[i].exitCode, replay.exitCode) << replay.err;
        EXPECT_EQ(machine[i].err, replay.err);
        bool json = false;
        for (const std::string& argument : commands[i])
            json = json || argument == "--json";
        if (!json)
        {
            EXPECT_EQ(WithoutPlaces(machine[i].out), WithoutPlaces(replay.out));
            continue;
        }
        // The same files, judged alike, in the run's own installation, and
        // the tree from the simulator shipped beside the driver.
        std::string out = replay.out;
        const std::string scratch = JsonInner(m_Temporary.Path() + "chassis-report-replay-");
        const std::string separator = JsonInner(kSeparator);
        for (std::size_t at = out.find(scratch); at != std::string::npos; at = out.find(scratch, at + 1))
        {
            const std::size_t end = out.find(separator, at + scratch.size());
            ASSERT_NE(std::string::npos, end) << out;
            out.replace(at, end + separator.size() - at, JsonInner(m_Install.Path()));
        }
        const std::string beside = testfiles::ProgramDirectory() + testfiles::BridgeLibraryFile();
        const std::string shipped =
            testfiles::ProgramDirectory() + VEDO_SIMULATOR_DIRECTORY + kSeparator + testfiles::BridgeLibraryFile();
        EXPECT_EQ(machine[i].out, Replaced(out, JsonInner(shipped), JsonInner(beside)));
    }
    // The desk's own installation, through its registry, after every replay.
    EXPECT_EQ("No chassis models are installed.\n", Run({}).out);
    // --install-dir names the descriptions in place of the bundle's.
    const tRun elsewhere = Run({"--replay", bundle, "--install-dir", m_Install.Path(), "Acme", "Z"});
    EXPECT_EQ(kExitOk, elsewhere.exitCode) << elsewhere.err;
    EXPECT_EQ("Acme Z: 1 chassis\n  chassis 1  root buses  0x05\n", elsewhere.out);
    const tRun none = Run({"--replay", bundle, "--install-dir", m_Clean.Path()});
    EXPECT_EQ("No chassis models are installed.\n", none.out);
}

// What the desk reads in the bundle: versions, platform, settings, the
// registry value the driver read, and every file of the description
// directory with its bytes, whatever they are.
TEST_F(Bundle, HoldsTheFilesAsTheyAreAndWhatTheDriverRead)
{
    InstallMachine();
    const tRun recorded = Run({"record", "--bundle"});
    ASSERT_EQ(kExitOk, recorded.exitCode) << recorded.err;
    const std::string& text = recorded.out;
    const std::string install = m_Install.Path();
    const std::string directory = install + "PXIe Chassis" + kSeparator;
    for (const std::string& line : {
             std::string("vedovodiv-bundle 1\n"),
             std::string("\ntool " VEDO_VERSION "\n"),
             std::string("\ndriver " VEDO_VERSION "\n"),
             "\ndriver-file " + testfiles::ProgramDirectory() + VEDO_LIBRARY_FILE + "\n",
             std::string("\nbridge-library " VEDO_VERSION "\n"),
             "\nbridge-library-file " + testfiles::ProgramDirectory() + testfiles::BridgeLibraryFile() + "\n",
             "\nsetting " QMPCIBRD_SIM_TOPOLOGY_VARIABLE "=" + m_Scratch.PathOf("topology.txt") + "\n",
             "\nregistry-value HKEY_LOCAL_MACHINE\\" + std::string(kInstallKey) + "\\Path REG_SZ " + install + "\n",
             "\ninstallation " + directory + "\n",
             std::string("\nfile qx1.ini\nsize 119\n"),
             std::string("| [Chassis]%0D\n| Vendor=Quellmark%0D\n"),
             std::string("\n| Bridge1SubsystemID=1a2b:0b01\n\\ no line end\nend\n"),
             std::string("\n| ; caf%E9 100%25%20\n"),
             std::string("\nfile utf16.ini\nsize 24\n"),
             std::string("\n| %FF%FE[%00C%00h%00a%00s%00s%00i%00s%00]%00%0D%00\n| %00\n\\ no line end\nend\n"),
             std::string("\nfile qx1.ini~\nsize 19\n"),
             std::string("\nfile notes.txt\nsize 0\n"),
             std::string("\nfile old.ini\nkind directory\n"),
             std::string("\ntopology\nsize "),
             std::string("| bridge 0x00000031 id=10b5:8747 subsystem=1a2b:0c01 slot=MR00:1D "),
         })
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
    EXPECT_NE(std::string::npos, text.find("\nplatform " +
#ifdef _WIN32
                                           std::string("Windows ")
#else
                                           std::string("Linux ")
#endif
                                               ))
        << text;
#ifdef _WIN32
    EXPECT_EQ(std::string::npos, text.find("\nregistry-file ")) << text;
#else
    EXPECT_NE(std::string::npos, text.find("\nregistry-file " + std::string(std::getenv("VEDOVODIV_REGISTRY")) + "\n"))
        << text;
#endif
    // No text can end a line of it or steer a terminal.
    for (const char c : text)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
}

// The registry value and the directory as the driver met them on the
// machine, so that the desk's report fails as the machine's did: a value
// without its trailing separator, no value, no description directory.
TEST_F(Bundle, CarriesWhatWasWrongWithTheRegistryToTheDesk)
{
    Describe("qx1.ini", descriptiontext::Description("Quellmark", "QX-1", {"1a2b:0a01"}));
    std::string path = m_Install.Path();
    path.pop_back();
    const struct
    {
        const char* what;
        void (*make)(tTestRegistry&, tTestDirectory&, const std::string&);
    } cases[] = {
        {"no separator", [](tTestRegistry& registry, tTestDirectory&,
                            const std::string& value) { registry.SetText(kInstallKey, "Path", value); }},
        {"no value", [](tTestRegistry& registry, tTestDirectory&,
                        const std::string&) { registry.DeleteValue(kInstallKey, "Path"); }},
        {"no description directory",
         [](tTestRegistry&, tTestDirectory& install, const std::string&) { install.Remove("PXIe Chassis"); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.make(m_Registry, m_Install, path);
        const tRun machine = Run({"--json"});
        EXPECT_EQ(kExitProblem, machine.exitCode);
        const tRun recorded = Run({"record", "--bundle"});
        EXPECT_EQ(kExitOk, recorded.exitCode) << recorded.err;
        const std::string bundle = m_Scratch.Write("case.bundle", recorded.out);
        CleanDesk();
        const tRun replay = Run({"--replay", bundle, "--json"});
        EXPECT_EQ(machine.exitCode, replay.exitCode);
        EXPECT_EQ(FirstLine(machine.err), FirstLine(replay.err));
        EXPECT_EQ(machine.out.substr(0, machine.out.find("\"message\"")),
                  replay.out.substr(0, replay.out.find("\"message\"")));
        m_Registry.SetText(kInstallKey, "Path", m_Install.Path());
        m_Install.MakeDirectory("PXIe Chassis");
    }
}

// A bundle that is not of its form is refused before anything is loaded,
// with its line and what is wrong there; the words it quotes are shown as
// every text from outside, and are the exact bytes in the error object.
TEST_F(Bundle, MalformedBundlesAreRefusedWithTheirLine)
{
    const std::string head = "vedovodiv-bundle 1\n# a comment\n\nrecorded 2026-03-01T10:00:00Z\n";
    const std::string file = "file qx.ini\nsize 4\n| a\n| b\nend\n";
    const std::string topology = "topology\nsize 8\n| fault x\nend\n";
    std::string crowded = head;
    for (int entry = 0; entry <= 10000; ++entry)
        crowded += "file " + std::to_string(entry) + ".ini\nkind other\nend\n";
    const struct
    {
        std::string text;
        std::string reason; // after "line "
    } cases[] = {
        {crowded, "30005: more than 10000 entries, which no description directory holds"},
        {"vedovodiv-bundle 2\n", "1: the bundle's form '2' is not the one this tool reads (1): a newer tool wrote it"},
        {"vedovodiv-bundle\n", "1: the bundle's form '' is not the one this tool reads (1): a newer tool wrote it"},
        {head + "colour blue\n", "5: unknown line 'colour blue'"},
        {head + "recorded today\n", "5: a second 'recorded' line"},
        {head + "registry-value Path\n",
         "5: a registry value is written \"registry-value KEY\\NAME TYPE DATA\", not 'Path'"},
        {head + "platform Linux\x1b]0;owned\x07\n", "5: a control character (a bundle writes them %HH)"},
        {head + "platform caf\xe9\n",
         "5: a byte that is not UTF-8 (a bundle writes such bytes %HH: was the file converted to another encoding?)"},
        {head + "platform 100%\n", "5: a \"%\" not followed by two hexadecimal digits (a bundle writes \"%\" as %25)"},
        {head + "file qx.ini\nsize 5\n| a\n| b\nend\n",
         "9: the text of the file 'qx.ini' begun at line 5 is 4 bytes, but its size is 5: lines were changed, added "
         "or removed since it was written (for a change that is meant, write \"size 4\")"},
        {head + "file qx.ini\n| a\nend\n", "7: the file 'qx.ini' begun at line 5 has no \"size\" line"},
        {head + "file qx.ini\nsize 4\n|a\n", "7: an entry holds \"kind directory\" or \"kind other\", \"unreadable\", "
                                             "\"size\", \"mode\" and its lines of text, not '|a'"},
        {head + "file qx.ini\nsize 4\n| a\n| b\nsize 4\nend\n",
         "9: the lines of a text are followed by 'size 4'; each begins with \"| \" (\"|\" alone for an empty line), "
         "and the block ends with \"end\""},
        {head + "file qx.ini\nsize 1\n\\ no line end\nend\n", "7: \"\\ no line end\" without a line of text before it"},
        {head + "file qx.ini\nsize x\nend\n", "6: the size 'x' is no number of bytes"},
        {head + "file qx.ini\nmode 0999\nend\n", "6: the mode '0999' is no octal number of permission bits"},
        {head + "file qx.ini\nkind directory\nsize 0\nend\n",
         "8: the entry 'qx.ini' begun at line 5 is no regular file that was read, so it has no size or text"},
        {head + file + file, "14: the file 'qx.ini' is given twice"},
        {head + "file ../qx.ini\nend\n", "5: the name '../qx.ini' is no file name of one directory"},
        {head + file.substr(0, file.size() - 4), "8: the file ends inside the entry 'qx.ini' begun at line 5, before "
                                                 "its \"end\""},
        {head + topology + topology, "9: a second topology"},
        {head + topology, "7 (line 1 of its topology): fault needs an entry point, a code and optionally when"},
        {head + "colour \x1b[31mred\n", "5: unknown line 'colour \x1b[31mred'"},
        {head + "topology\nsize 16\n| bridge 1 id=1:2\nend\n", "7 (line 1 of its topology): bridge lacks subsystem="},
    };
    for (const auto& c : cases)
    {
        const std::string path = m_Scratch.Write("malformed.bundle", c.text);
        SCOPED_TRACE(c.text);
        // The error object on standard output, the text on standard error.
        const tRun run = Run({"--replay", path, "--json"});
        EXPECT_EQ(kExitProblem, run.exitCode);
        const std::string message = "the bundle " + path + " is malformed: line " + c.reason;
        EXPECT_EQ("{\"error\": {\"code\": null, \"name\": null, \"message\": " + JsonText(message) +
                      ", \"recording\": " + JsonText(path) + "}}\n",
                  run.out);
        EXPECT_EQ(std::string::npos, run.err.find('\x1b')) << run.err;
        if (message.find('\x1b') == std::string::npos)
        {
            EXPECT_EQ("chassis-report: " + programrun::ShownText(message) + "\n", run.err);
        }
    }
}

// The report's --install-dir: the driver itself reads the descriptions of
// that directory (its count comes from discovery over them), not those the
// registry names, and a directory that cannot be read is named as given.
TEST_F(Bundle, ReportReadsTheInstallDirectoryThroughTheDriver)
{
    Describe("qx1.ini", descriptiontext::Description("Quellmark", "QX-1", {"1a2b:0a01"}));
    tTestDirectory other;
    other.Write("PXIe Chassis/z.ini", descriptiontext::Description("Acme", "Z", {"1a2b:0c01"}));
    UseTopology(Bridge(0x11, "1a2b:0a01", "MR00:1C", 3) + Bridge(0x31, "1a2b:0c01", "MR00:1D", 5));
    std::string directory = other.Path();
    directory.pop_back(); // as a person types it
    tRun run = Run({"--install-dir", directory});
    EXPECT_EQ(kExitOk, run.exitCode) << run.err;
    EXPECT_EQ("Acme Z: 1 chassis\n  chassis 1  root buses  0x05\n", run.out);
    run = Run({"--install-dir", directory, "--json", "Acme", "Z"});
    EXPECT_EQ("[\n  {\"vendor\": \"Acme\", \"model\": \"Z\", \"code\": 0, \"name\": null, \"count\": 1, \"chassis\": "
              "[{\"rootBuses\": [5]}], \"why\": []}\n]\n",
              run.out);
    // The registry's model is not the driver's to find.
    run = Run({"--install-dir", directory, "Quellmark", "QX-1"});
    EXPECT_EQ(kExitProblem, run.exitCode);
    EXPECT_EQ(0u, run.out.find("Quellmark QX-1: 0 chassis\n  error -313331 ")) << run.out;
    // The registry's own, afterwards.
    EXPECT_EQ("Quellmark QX-1: 1 chassis\n  chassis 1  root buses  0x03\n", Run({}).out);

    const std::string absent = m_Scratch.PathOf("absent");
    run = Run({"--install-dir", absent, "--json"});
    EXPECT_EQ(kExitProblem, run.exitCode);
    EXPECT_EQ(0u, run.out.find("{\"error\": {\"code\": -313327, \"name\": \"qmhwdberr_listingFailed\", \"message\": "
                               "\"the description directory cannot be listed: the directory " +
                               JsonInner(absent + kSeparator) + " given with --install-dir does not exist"))
        << run.out;
    EXPECT_NE(std::string::npos, run.err.find(" given with --install-dir does not exist")) << run.err;
}
} // namespace

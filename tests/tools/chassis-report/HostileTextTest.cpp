// Texts from outside the tool (vendor and model names, file names, paths of
// the installation and of the bridge library) that try to steer a terminal,
// forge lines or break JSON, through every output form of chassis-report:
// text shows them escaped, JSON stays strict and gives the bytes back, the
// Graphviz graph stays UTF-8, and a recording holds no line a path made.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/StrictJson.h"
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

using programrun::tRun;

// A hostile text and how text output must show it.
struct tHostile
{
    const char* name;
    std::string text;
    std::string shown;
};

// Only a text with a control character (C0, DEL, C1) or a byte that is not
// UTF-8, or one that begins with a double quote, is shown in its quoted
// form; every other is shown as it is, backslashes and quotes included, so
// that a path can be pasted as printed.
const std::vector<tHostile>& HostileTexts()
{
    static const std::vector<tHostile> texts = {
        {"terminal escapes", "V\x1b]0;title\x07\x1b[2J", "\"V\\x1b]0;title\\x07\\x1b[2J\""},
        {"C1 control and DEL",
         "V\xc2\x9b"
         "31m\x7f"
         "end",
         "\"V\\xc2\\x9b31m\\x7fend\""},
        {"not UTF-8", "V\x7f\xc3\x28", "\"V\\x7f\\xc3(\""},
        {"broken sequences", "V\xff\xe2\x82 \xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80z",
         "\"V\\xff\\xe2\\x82 \\xed\\xa0\\x80 \\xc0\\xaf \\xf4\\x90\\x80\\x80z\""},
        {"escape look-alikes", "V\\x1b\\\\u0041", "V\\x1b\\\\u0041"},
        {"characters JSON uses for bytes", "V\xee\xbe\x80\xee\xbf\xbfz", "V\xee\xbe\x80\xee\xbf\xbfz"},
        {"quotes, tab and vertical tab", "V\"q\"\tt\x0bu", "\"V\\\"q\\\"\\tt\\x0bu\""},
        {"plain Unicode", "V Qu\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x94\x8cz", "V Qu\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x94\x8cz"},
        {"a Windows path", "C:\\Program Files\\Q \"x\"\\", "C:\\Program Files\\Q \"x\"\\"},
        {"a backslash and a tab", "V\\\tw", "\"V\\\\\\tw\""},
        {"a leading quote", "\"V\" w", "\"\\\"V\\\" w\""},
    };
    return texts;
}

// `text` as it stands inside a message that is shown quoted as a whole
// (the shared-bridge warning names every model of the table).
std::string InQuotedMessage(const std::string& text)
{
    const std::string quoted = programrun::QuotedText(text);
    return quoted.substr(1, quoted.size() - 2);
}

// How the graph writes a shown text inside a quoted string.
std::string DotText(const std::string& shown)
{
    std::string text;
    for (const char c : shown)
        text += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    return text;
}

// Empty when `text` is output a terminal can show safely: UTF-8 whose only
// control character is the line feed; otherwise what is wrong.
std::string Unsafe(const std::string& text)
{
    if (!strictjson::IsUtf8(text))
        return "not UTF-8";
    for (size_t at = 0; at < text.size(); ++at)
    {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if ((c < 0x20 && c != '\n') || c == 0x7F ||
            (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xA0))
            return "control character at byte " + std::to_string(at);
    }
    return "";
}

// The strings of strict JSON output as the bytes they stand for, with a
// failure when the output is not strict JSON.
std::vector<std::string> JsonStrings(const std::string& out, const std::string& form)
{
    strictjson::cReader reader(out);
    EXPECT_TRUE(reader.Read()) << form << ": " << reader.Error() << "\n" << out;
    std::vector<std::string> strings;
    for (const std::string& text : reader.Strings())
        strings.push_back(strictjson::BytesOf(text));
    return strings;
}

bool Holds(const std::vector<std::string>& strings, const std::string& text)
{
    for (const std::string& s : strings)
        if (s == text)
            return true;
    return false;
}

#ifndef _WIN32
using programrun::RunningUnderValgrind;
#endif

class HostileText : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Registry.SetText(kInstallKey, "Path", m_Install.Path());
        m_Install.MakeDirectory("PXIe Chassis");
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
        // One model per hostile text, named by it, each with a bridge of its
        // own and one bridge all of them match, which makes the live check
        // name the models in its warnings too.
        std::string topology = "bridge 0xff id=10b5:8747 subsystem=1a2b:0cff slot=MR01:01 address=00:00.0 "
                               "attr:0x20000300=0x90\n";
        for (size_t i = 0; i < HostileTexts().size(); ++i)
        {
            const std::string own = std::to_string(i + 10);
            m_Descriptions.push_back({"hostile" + own + ".ini", "[Chassis]\nVendor=" + HostileTexts()[i].text +
                                                                    "\nModel=" + HostileTexts()[i].text +
                                                                    "\n[RootBusBridges]\nBridge1SubsystemID=1a2b:0c" +
                                                                    own + "\nBridge2SubsystemID=1a2b:0cff\n"});
            topology += "bridge 0x" + own + " id=10b5:8747 subsystem=1a2b:0c" + own + " slot=MR00:" + own +
                        " address=00:00.0 attr:0x20000300=0x" + own + "\n";
        }
        for (const auto& description : m_Descriptions)
            m_Install.Write("PXIe Chassis/" + description.first, description.second);
        m_TopologyFile = m_Scratch.Write("topology.txt", topology);
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, m_TopologyFile);
    }
    void TearDown() override { testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, ""); }

    tRun Run(const std::vector<std::string>& arguments)
    {
        const tRun run = programrun::Run(testfiles::ProgramDirectory() + VEDO_TOOL_FILE, arguments, m_Scratch);
        EXPECT_NE(-1, run.exitCode) << arguments.front();
        return run;
    }

    // Runs a text form: both streams safe to show, the output returned.
    std::string RunText(const std::vector<std::string>& arguments, const std::string& form)
    {
        const tRun run = Run(arguments);
        EXPECT_EQ("", Unsafe(run.out)) << form << "\n" << run.out;
        EXPECT_EQ("", Unsafe(run.err)) << form << "\n" << run.err;
        return run.out;
    }

    // Graphviz, where it is installed, takes the graph without a warning;
    // not under valgrind, which would follow dot too.
    void DrawWithGraphviz(const std::string& graph)
    {
#ifndef _WIN32
        if (RunningUnderValgrind() || std::system("command -v dot >/dev/null 2>&1") != 0)
        {
            std::printf("note: no Graphviz dot run here; the graph was checked as text only\n");
            return;
        }
        const std::string file = m_Scratch.Write("hostile.dot", graph);
        const std::string warnings = m_Scratch.PathOf("dot.err");
        EXPECT_EQ(0, std::system(
                         ("dot -Tsvg '" + file + "' -o '" + m_Scratch.PathOf("hostile.svg") + "' 2>'" + warnings + "'")
                             .c_str()));
        EXPECT_EQ("", testfiles::ReadFile(warnings));
#else
        (void)graph;
#endif
    }

    tTestDirectory m_Install;
    tTestDirectory m_Scratch;
    tTestRegistry m_Registry;
    std::vector<std::pair<std::string, std::string>> m_Descriptions;
    std::string m_TopologyFile;
};

TEST_F(HostileText, TextFormsShowEveryTextEscaped)
{
    const std::string report = RunText({}, "report");
    const std::string check = RunText({"check"}, "check");
    const std::string live = RunText({"check", "--live"}, "check --live");
    const std::string tree = RunText({"tree"}, "tree");
    const std::string graph = RunText({"tree", "--dot"}, "tree --dot");
    for (const tHostile& hostile : HostileTexts())
    {
        const std::string name = hostile.shown + " " + hostile.shown;
        EXPECT_NE(std::string::npos, ("\n" + report).find("\n" + name + ": ")) << hostile.name << "\n" << report;
        EXPECT_NE(std::string::npos, check.find("\n    used: " + name + ", 2 root-bus bridges\n"))
            << hostile.name << "\n"
            << check;
        EXPECT_NE(std::string::npos, live.find("\n    used: " + name + ", 2 root-bus bridges\n")) << hostile.name;
        EXPECT_NE(std::string::npos, live.find(" " + InQuotedMessage(hostile.text + " " + hostile.text) + " entry 2"))
            << hostile.name << "\n"
            << live;
        EXPECT_NE(std::string::npos, tree.find("\n" + name + ": ")) << hostile.name << "\n" << tree;
        EXPECT_NE(std::string::npos, tree.find("  " + name + " entry 1: chassis 1, position 1")) << hostile.name;
        EXPECT_NE(std::string::npos, graph.find("label=\"" + DotText(name + " chassis 1") + "\";"))
            << hostile.name << "\n"
            << graph;
        EXPECT_NE(std::string::npos, graph.find("\\n" + DotText(name) + " entry 1: chassis 1")) << hostile.name;
    }
    DrawWithGraphviz(graph);
}

TEST_F(HostileText, JsonFormsAreStrictAndGiveTheBytesBack)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--json"}, std::vector<std::string>{"check", "--json"},
          std::vector<std::string>{"check", "--live", "--json"}, std::vector<std::string>{"tree", "--json"}})
    {
        std::string form;
        for (const std::string& argument : arguments)
            form += argument + " ";
        const tRun run = Run(arguments);
        EXPECT_EQ("", Unsafe(run.err)) << form << "\n" << run.err;
        const std::vector<std::string> strings = JsonStrings(run.out, form);
        for (const tHostile& hostile : HostileTexts())
            EXPECT_TRUE(Holds(strings, hostile.text)) << form << hostile.name << "\n" << run.out;
    }
}

// Lines of `out` that hold `part`, joined.
std::string LinesHolding(const std::string& out, const std::string& part)
{
    std::istringstream lines(out);
    std::string found;
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos)
            found += line + "\n";
    return found;
}

bool HoldsPart(const std::vector<std::string>& strings, const std::string& part)
{
    for (const std::string& s : strings)
        if (s.find(part) != std::string::npos)
            return true;
    return false;
}

// check FILE... quotes what it read (names, values, keys) in its findings
// and names the files: text shows all of it escaped, JSON gives it back.
TEST_F(HostileText, CheckOfFilesShowsNamesAndContentsEscaped)
{
    std::vector<std::string> paths;
    std::vector<std::string> names;
    for (size_t i = 0; i < HostileTexts().size(); ++i)
    {
        const std::string& text = HostileTexts()[i].text;
#ifdef _WIN32
        // No Windows file name holds a control character.
        const std::string name = "named" + std::to_string(i) + ".ini";
#else
        // The driver lists no file whose name holds a backslash or a control
        // character, or is not UTF-8, and check skips such a file (see
        // CheckOfFiles.JudgesEachNameAsTheDriversListingWould).
        bool nameable = text.find('\\') == std::string::npos && strictjson::IsUtf8(text);
        for (const char c : text)
            nameable = nameable && static_cast<unsigned char>(c) >= 0x20;
        const std::string name = "named" + std::to_string(i) + (nameable ? " " + text : "") + ".ini";
#endif
        names.push_back(name);
        paths.push_back(m_Scratch.Write(name, "[Chassis]\nVendor=" + text + "\nModel=" + text +
                                                  "\n[RootBusBridges]\nBridge1SubsystemID=1a2b:0c10 " + text + "\n"));
    }
    std::vector<std::string> arguments = {"check"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    const std::string check = RunText(arguments, "check FILE");
    for (size_t i = 0; i < HostileTexts().size(); ++i)
    {
        const tHostile& hostile = HostileTexts()[i];
        const size_t named = check.find(programrun::ShownText(paths[i]) + "\n  used: " + hostile.shown + " " +
                                        hostile.shown + ", 1 root-bus bridge\n");
        EXPECT_NE(std::string::npos, named) << hostile.name << "\n" << check;
        // The text after the identifiers, quoted in the finding of line 5,
        // which is shown quoted as a whole when the text needs it.
        const std::string finding = LinesHolding(check, programrun::ShownText(paths[i]) + ":5: warning: ");
        EXPECT_TRUE(finding.find(hostile.text) != std::string::npos ||
                    finding.find(InQuotedMessage(hostile.text)) != std::string::npos)
            << hostile.name << "\n"
            << check;
    }

    arguments.insert(arguments.begin() + 1, "--json");
    const tRun json = Run(arguments);
    EXPECT_EQ("", Unsafe(json.err)) << json.err;
    const std::vector<std::string> strings = JsonStrings(json.out, "check --json FILE");
    for (size_t i = 0; i < HostileTexts().size(); ++i)
    {
        const tHostile& hostile = HostileTexts()[i];
        EXPECT_TRUE(Holds(strings, hostile.text)) << hostile.name << "\n" << json.out;
        EXPECT_TRUE(Holds(strings, paths[i])) << hostile.name << "\n" << json.out;
        EXPECT_TRUE(HoldsPart(strings, "1a2b:0c10 " + hostile.text)) << hostile.name << "\n" << json.out;
    }
}

// describe takes the vendor and model as given into the draft, which reads
// back to the same bytes, and shows them, the bridges it names and every
// finding escaped on standard error; a hostile bridge argument too.
TEST_F(HostileText, DescribeShowsItsTextsEscaped)
{
    for (const tHostile& hostile : HostileTexts())
    {
#ifdef _WIN32
        // A command line reaches a Windows program through the ANSI code
        // page and the quoting of its arguments: only plain ASCII without
        // quotes arrives as given.
        bool plain = true;
        for (const char c : hostile.text)
            plain = plain && c != '"' && static_cast<unsigned char>(c) < 0x80;
        if (!plain)
            continue;
#endif
        const tRun draft = Run({"describe", "--vendor", hostile.text, "--model", hostile.text, "MR00:10", "MR00:11"});
        EXPECT_EQ("", Unsafe(draft.err)) << hostile.name << "\n" << draft.err;
        EXPECT_NE(std::string::npos,
                  draft.err.find("the driver finds 1 chassis of " + hostile.shown + " " + hostile.shown +
                                 ":\n  chassis 1  root buses  0x10  0x11  (these "
                                 "bridges)\n"))
            << hostile.name << "\n"
            << draft.err;
        // The draft is the file, byte for byte: the driver reads these names.
        EXPECT_NE(std::string::npos, draft.out.find("\nVendor=" + hostile.text + "\nModel=" + hostile.text + "\n"))
            << hostile.name << "\n"
            << draft.out;
        const std::string file = m_Scratch.Write("draft.ini", draft.out);
        const tRun check = Run({"check", "--json", file});
        const std::vector<std::string> strings = JsonStrings(check.out, "check --json draft");
        EXPECT_TRUE(Holds(strings, hostile.text)) << hostile.name << "\n" << check.out;

        const tRun bad = Run({"describe", "--vendor", "V", "--model", "M", "MR00:" + hostile.text});
        EXPECT_EQ(1, bad.exitCode) << hostile.name;
        EXPECT_EQ("", Unsafe(bad.err)) << hostile.name << "\n" << bad.err;
        EXPECT_NE(std::string::npos, bad.err.find(programrun::ShownText("MR00:" + hostile.text)))
            << hostile.name << "\n"
            << bad.err;
    }
}

// A malformed topology file's path and words, quoted in the simulator's
// reason beside the driver (which the report shows, the host's standard
// error stream getting nothing from the library) and in --replay's refusal:
// both show them escaped, and the error object gives them back.
TEST_F(HostileText, TopologyErrorsShowThePathAndTheWordsEscaped)
{
#ifdef _WIN32
    // No Windows file name holds a control character.
    const std::string name = "t.topo";
    const std::string shownName = name;
#else
    const std::string name = "topo \x1b[2J\x07\nforged/t\xff.topo";
    const std::string shownName = "topo \\x1b[2J\\x07\\x0aforged/t\\xff.topo";
#endif
    const std::string file = m_Scratch.Write(name, "session 2\nbogus\xc2\x9b\xff\\x41\n");
    // The simulator escapes byte by byte, a backslash doubled, as its
    // manual says; the tool shows each text as a whole.
    std::string shown;
    for (const char c : m_Scratch.Path())
        shown += c == '\\' ? std::string("\\\\") : std::string(1, c);
    shown += shownName;

    testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, file);
    const tRun beside = Run({"Quellmark", "QX-1"});
    EXPECT_EQ("", beside.err);
    EXPECT_EQ("", Unsafe(beside.out)) << beside.out;
    // The library's own escaped text, shown as the tool shows any text.
    const std::string reason = ": line 2: unknown directive 'bogus\\xc2\\x9b\\xff\\\\x41'";
    EXPECT_NE(std::string::npos, beside.out.find(" says: " + programrun::ShownText(shown + reason) + "\n"))
        << beside.out;

    const tRun replay = Run({"--replay", file});
    EXPECT_EQ(1, replay.exitCode);
    EXPECT_EQ("chassis-report: the recording " + programrun::ShownText(file) + " is malformed: \"" +
                  "line 2: unknown directive 'bogus\\xc2\\x9b\\xff\\\\x41'\"\n",
              replay.err);
    const tRun json = Run({"--replay", file, "--json"});
    EXPECT_EQ(1, json.exitCode);
    EXPECT_EQ("", Unsafe(json.err)) << json.err;
    const std::vector<std::string> strings = JsonStrings(json.out, "--replay --json");
    EXPECT_TRUE(Holds(strings, file)) << json.out;
    EXPECT_TRUE(
        Holds(strings, "the recording " + file + " is malformed: line 2: unknown directive 'bogus\xc2\x9b\xff\\x41'"))
        << json.out;
}

#ifndef _WIN32
// A bridge library's reason is its own words, escaped by the library once:
// one that begins with a double quote (a topology file named so, given by a
// path relative to the tool's working directory) is shown as the library
// gave it, not quoted and escaped a second time.
TEST_F(HostileText, ALibrarysReasonIsEscapedOnce)
{
    // In the working directory, which the test shares with the tool: a name
    // of this process alone, removed before the checks.
    const std::string name = "\"reason " + std::to_string(getpid()) + ".topo";
    testfiles::WriteFile(name, "bogus\\x41\n");
    testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, name);
    const tRun beside = Run({"Quellmark", "QX-1"});
    const tRun tree = Run({"tree"});
    std::filesystem::remove(name);
    const std::string said = name + ": line 1: unknown directive 'bogus\\\\x41'";
    EXPECT_NE(std::string::npos, beside.out.find(" says: " + said + "\n")) << beside.out;
    EXPECT_NE(std::string::npos, tree.err.find("\n  the library says: " + said + "\n")) << tree.err;
}
#endif

#ifndef _WIN32
constexpr int kExitOk = 0;

// Names no Windows file could have are left out, as names with a backslash
// are: a line break in one would forge a line of the check. Other names
// the driver reads are shown escaped.
TEST_F(HostileText, FileNamesWithControlCharactersAreNotListed)
{
    const std::string forged = "[Chassis]\nVendor=Forged\nModel=Line\n";
    m_Install.Write("PXIe Chassis/new\nline.ini", forged);
    m_Install.Write("PXIe Chassis/\x1b[2J.ini", forged);
    m_Install.Write("PXIe Chassis/tab\t.ini", forged);
    m_Install.Write("PXIe Chassis/del\x7f\xc2\x9b.ini", "[Chassis]\nVendor=Acme\nModel=Del\n");
    const std::string check = RunText({"check"}, "check");
    EXPECT_EQ(std::string::npos, check.find("Forged")) << check;
    EXPECT_NE(std::string::npos, check.find("\n  \"del\\x7f\\xc2\\x9b.ini\"\n    used: Acme Del, 0 root-bus bridges\n"))
        << check;
    const tRun report = Run({});
    EXPECT_EQ(std::string::npos, report.out.find("Forged")) << report.out;
    EXPECT_NE(std::string::npos, ("\n" + report.out).find("\nAcme Del: 0 chassis\n")) << report.out;
}

// An installation directory and a bridge library whose paths hold control
// characters, through every form that shows them, and an installation
// directory that is not UTF-8, which the driver cannot list.
TEST_F(HostileText, PathsAreShownEscapedAndGivenBackByJson)
{
    const std::string name = "inst \x1b]0;t\x07 \xc2\x9b/";
    const std::string install = m_Scratch.Path() + name;
    const std::string shownInstall = "\"" + m_Scratch.Path() + "inst \\x1b]0;t\\x07 \\xc2\\x9b/PXIe Chassis/\"";
    for (const auto& description : m_Descriptions)
        m_Scratch.Write(name + "PXIe Chassis/" + description.first, description.second);
    const std::string libraryDirectory = m_Scratch.Path() + "lib \x1b[2J\x7f\nforged line/";
    const std::string shownLibrary = "\"" + m_Scratch.Path() + "lib \\x1b[2J\\x7f\\nforged line/libqmpcibrd.so\"";
    ASSERT_EQ(0, mkdir(libraryDirectory.c_str(), 0700));
    std::filesystem::copy_file(testfiles::ProgramDirectory() + testfiles::BridgeLibraryFile(),
                               libraryDirectory + "libqmpcibrd.so");
    const std::string driver = libraryDirectory + "libVedovodiv.so";

    const std::string check = RunText({"check", "--install-dir", install}, "check");
    EXPECT_EQ(0u, check.find("Descriptions in " + shownInstall + "\n  hostile")) << check;
    const std::string live = RunText({"check", "--live", "--install-dir", install, "--library", driver}, "live");
    EXPECT_NE(std::string::npos, live.find("\nLive tree: " + std::to_string(HostileTexts().size() + 1) +
                                           " bridges from " + shownLibrary + "\n"))
        << live;
    RunText({"tree", "--install-dir", install, "--library", driver}, "tree");
    DrawWithGraphviz(RunText({"tree", "--dot", "--install-dir", install, "--library", driver}, "tree --dot"));

    const std::string listed = install + "PXIe Chassis/";
    const std::vector<std::string> checked =
        JsonStrings(Run({"check", "--json", "--install-dir", install}).out, "check");
    EXPECT_TRUE(Holds(checked, listed));
    EXPECT_TRUE(Holds(checked, listed + m_Descriptions.front().first));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"check", "--live", "--json", "--install-dir", install, "--library", driver},
          std::vector<std::string>{"tree", "--json", "--install-dir", install, "--library", driver}})
    {
        const tRun run = Run(arguments);
        const std::vector<std::string> strings = JsonStrings(run.out, arguments.front());
        EXPECT_TRUE(Holds(strings, libraryDirectory + "libqmpcibrd.so")) << run.out;
        EXPECT_TRUE(Holds(strings, listed + m_Descriptions.front().first)) << run.out;
    }

    // Not UTF-8: the driver cannot list it, and every form says so.
    const std::string unlisted = m_Scratch.Path() + "bytes \xff\xfe\xc3/";
    m_Scratch.Write("bytes \xff\xfe\xc3/PXIe Chassis/a.ini", m_Descriptions.front().second);
    EXPECT_EQ(0u, RunText({"check", "--install-dir", unlisted}, "check")
                      .find("Descriptions in \"" + m_Scratch.Path() + "bytes \\xff\\xfe\\xc3/PXIe Chassis/\"\n"));
    EXPECT_TRUE(Holds(JsonStrings(Run({"check", "--json", "--install-dir", unlisted}).out, "check"),
                      unlisted + "PXIe Chassis/"));
    EXPECT_TRUE(Holds(
        JsonStrings(Run({"check", "--live", "--json", "--install-dir", unlisted, "--library", driver}).out, "live"),
        unlisted + "PXIe Chassis/"));
    RunText({"tree", "--install-dir", unlisted, "--library", driver}, "tree");

    // Errors name the paths escaped too.
    const tRun missing = Run({"tree", "--library", m_Scratch.Path() + "gone\x1b[2J/libVedovodiv.so"});
    EXPECT_NE(kExitOk, missing.exitCode);
    EXPECT_EQ("", Unsafe(missing.err)) << missing.err;
    EXPECT_NE(std::string::npos, missing.err.find("\"" + m_Scratch.Path() + "gone\\x1b[2J/libqmpcibrd.so\""))
        << missing.err;
}

// The bridge library's path goes into the recording's header escaped: a
// directory whose name holds a line break and a directive adds no line, and
// the replay answers as the library did.
TEST_F(HostileText, RecordingHeaderHoldsNoLineAPathMade)
{
    const std::string directory = m_Scratch.Path() + "lib\nfault OpenSession -313007\n\x1b[2J";
    ASSERT_EQ(0, mkdir(directory.c_str(), 0700));
    std::filesystem::copy_file(testfiles::ProgramDirectory() + testfiles::BridgeLibraryFile(),
                               directory + "/libqmpcibrd.so");
    const tRun recorded = Run({"record", "--library", directory + "/libVedovodiv.so"});
    ASSERT_EQ(kExitOk, recorded.exitCode) << recorded.err;
    EXPECT_EQ("", Unsafe(recorded.out)) << recorded.out;
    EXPECT_NE(std::string::npos, recorded.out.find("\n# bridge library: \"" + m_Scratch.Path() +
                                                   "lib\\nfault OpenSession -313007\\n\\x1b[2J/libqmpcibrd.so\"\n"))
        << recorded.out;
    std::istringstream lines(recorded.out);
    size_t bridges = 0;
    for (std::string line; std::getline(lines, line);)
    {
        EXPECT_TRUE(line.compare(0, 1, "#") == 0 || line.compare(0, 7, "bridge ") == 0 ||
                    line.compare(0, 22, "fault SetAttributeU32 ") == 0 ||
                    line.compare(0, 19, "fault EepromUpdate ") == 0)
            << line;
        bridges += line.compare(0, 7, "bridge ") == 0 ? 1 : 0;
    }
    EXPECT_EQ(HostileTexts().size() + 1, bridges);

    // Replayed, the recording opens sessions and gives the same bridges.
    testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, m_Scratch.Write("replay.topo", recorded.out));
    const tRun replayed = Run({"record"});
    EXPECT_EQ(kExitOk, replayed.exitCode) << replayed.err;
    EXPECT_EQ(recorded.out.substr(recorded.out.find("\nbridge ")), replayed.out.substr(replayed.out.find("\nbridge ")));
}
#endif
} // namespace

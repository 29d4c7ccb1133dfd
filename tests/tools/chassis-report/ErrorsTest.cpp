// The tool's errors, run as a person or a script runs it: each names what is
// wrong and the fix (the registry file or key, the installation directory,
// the PCI bridge library and where it was looked for, the argument not
// understood), the driver's code still shown; under --json a failed command
// writes one error object on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge_libraries/api/qmpcibrd_api.h"
#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/StrictJson.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRegistry.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{
// Runs the chassis-report program as a child process, once or more per test, and compares its exit
// code, standard output and standard error with literal text. The fixture first builds a working
// installation directory and a registry value that names it; a test then breaks one thing, or
// passes bad arguments, and starts the tool. The child learns of the setup only through files, the
// registry and inherited environment variables, so everything must be in place before the run.
// Most tests walk a table of cases and build the expected wording from shared pieces, once escaped
// for text output and once plain for JSON. Outside Windows further tests run the tool as a user
// without rights; on Windows they cover the registry's two views and paste a suggested command
// into cmd.exe.
constexpr char kInstallKey[] = "SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion";
// A problem met while working gives 1, a command line that is refused gives 2; scripts can tell
// the two apart, so the tests check the number and not just failure.
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;
// These texts hold the number, the name and the sentence exactly as the tool prints them, in
// parentheses after a summary. Some JSON expectations below spell the number and the name again,
// so a change here has to be made there too.
constexpr char kListingFailed[] = "-313327 qmhwdberr_listingFailed: A directory cannot be listed.";
constexpr char kNotFound[] = "-52006 qmapalerr_wrongType: The object is of the wrong kind, or was not found.";
constexpr char kUnavailable[] =
    "-52003 qmapalerr_unavailable: The library is not initialised, or a value cannot be used.";
constexpr char kCannotLoad[] =
    "-52005 qmapalerr_invalidParameter: An argument is missing or out of range, or a library cannot be loaded.";
constexpr char kMemoryFull[] = "-52000 qmapalerr_memoryFull: Out of memory.";
constexpr char kInvalidText[] = "-313325 qmhwdberr_invalidText: A text is not valid for its use.";
// The two summaries for registry trouble: this one when the value could not be obtained at all,
// the next when a directory was obtained but its descriptions could not be listed.
constexpr char kFromRegistry[] = "the installation directory cannot be read from the registry";
constexpr char kNotListed[] = "the description directory cannot be listed";
#ifdef _WIN32
constexpr char kSeparator[] = "\\";
#else
constexpr char kSeparator[] = "/";
#endif

using programrun::ShownText;
using programrun::tRun;

std::string Tool()
{
    // The file name is appended directly, so ProgramDirectory() has to end with a separator.
    return testfiles::ProgramDirectory() + VEDO_TOOL_FILE;
}

// The JSON string literal of a text without control characters.
std::string JsonText(const std::string& text)
{
    // Only the backslash and the quote are escaped: a\b becomes "a\\b" with its quotes. A control
    // character would pass through raw and could not match what the tool writes.
    std::string escaped = "\"";
    for (const char c : text)
        escaped += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    return escaped + "\"";
}

#ifndef _WIN32
// An ASCII text as UTF-16LE with its byte-order mark.
std::string Utf16(const std::string& text)
{
    // These two bytes are the little-endian byte-order mark; the low byte of each character
    // therefore comes first below.
    std::string wide = "\xFF\xFE";
    // The zero is added as a character, not as a string literal, which would add nothing: 'A'
    // becomes the bytes 41 00. This holds for ASCII only, where the high byte is zero.
    for (const char c : text)
        wide += std::string(1, c) + '\0';
    return wide;
}
#endif

// Builds the command line shown in a failing case's trace. Arguments are joined without quoting,
// so an empty one shows only as an extra space; the result is for reading, not for running.
std::string Shown(const std::vector<std::string>& arguments)
{
    std::string shown = "chassis-report";
    for (const std::string& argument : arguments)
        shown += " " + argument;
    return shown;
}

// The shared starting point: an installation that works, which each test then spoils in one way.
// The directories and the registry live as long as the test, and the members' order makes the
// registry go first on destruction, before the directories its value names.
class ChassisReportErrors : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Path() ends with the separator, which the value needs: the driver puts the name of the
        // description directory straight after it.
        m_Registry.SetText(kInstallKey, "Path", m_Install.Path());
        m_Install.MakeDirectory("PXIe Chassis");
        m_Install.Write("PXIe Chassis/qx1.ini", "[Chassis]\nVendor=Quellmark\nModel=QX-1\n[RootBusBridges]\n"
                                                "Bridge1SubsystemID=1a2b:0a01\n");
        // Both variables are inherited by the tool. Resetting them here matters between tests as
        // well, because BridgeLibraryFaultsShowTheLibrarysReason leaves the topology variable set
        // to its own file.
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
    }

    // Starts a new process on each call, so a registry value, file or variable changed between two
    // calls is seen by the second.
    tRun Run(const std::vector<std::string>& arguments) { return programrun::Run(Tool(), arguments, m_Scratch); }

    // How the tool names where the installation directory is recorded, and
    // the member of the JSON error object that says so.
    std::string Where() const
    {
#ifdef _WIN32
        return std::string("the registry key HKEY_LOCAL_MACHINE\\") + kInstallKey;
#else
        return "the registry file " + RegistryFile();
#endif
    }
    // Returns the key and the JSON string together, without a comma or brace, so that a test can
    // set it into an expected object. Unlike Where(), it gives the path in JSON escaping.
    std::string WhereMember() const
    {
#ifdef _WIN32
        return std::string("\"registryKey\": ") + JsonText(std::string("HKEY_LOCAL_MACHINE\\") + kInstallKey);
#else
        return "\"registryFile\": " + JsonText(RegistryFile());
#endif
    }
#ifndef _WIN32
    static std::string RegistryFile()
    {
        // The variable is read at the time of the call, so the answer follows a test that changes
        // it. It must be set, since a std::string cannot be built from a null pointer.
        return std::getenv("VEDOVODIV_REGISTRY");
    }
#endif

    // The installation directory without its separator.
    std::string Bare() const
    {
        std::string bare = m_Install.Path();
        // Takes off one character, which relies on the path being non-empty and ending with a
        // separator of one character.
        bare.pop_back();
        return bare;
    }

    tTestDirectory m_Install;
    tTestDirectory m_Scratch;
    tTestRegistry m_Registry;
};

// Each command line has one thing the tool must object to, and the message has to single it out.
// For Acme Z Quellmark, the first two words form a vendor and model pair and the third is left
// over, so Quellmark is the argument named.
TEST_F(ChassisReportErrors, UsageErrorsNameTheBadArgument)
{
    const struct
    {
        std::vector<std::string> arguments;
        std::string message;
        std::string argument; // the one the JSON error object names; empty: none
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus", "--bogus"},
        {{"check", "-x"}, "unknown option -x", "-x"},
        {{"--json", "--bogus"}, "unknown option --bogus", "--bogus"},
        {{"--bogus", "--json"}, "unknown option --bogus", "--bogus"},
        {{"--library"}, "--library needs a value: the path of the driver", "--library"},
        {{"check", "--json", "--install-dir"}, "--install-dir needs a value: a directory", "--install-dir"},
        {{"chek"},
         "unknown command chek (the commands are check, tree, describe, record and import; a report takes a vendor and "
         "a model, in pairs)",
         "chek"},
        {{"--json", "tree"}, "the command tree must come first", "tree"},
        {{"Acme", "Z", "Quellmark"}, "the vendor Quellmark has no model: vendor and model go in pairs", "Quellmark"},
        {{"tree", "--json", "Acme", "Z"}, "tree takes no vendor and model: Acme", "Acme"},
        {{"record", "--install-dir", "x"}, "--install-dir goes only with check, tree and the report", "--install-dir"},
        {{"--bundle", "--json"}, "--bundle goes only with record", "--bundle"},
        {{"import", "--bundle", "a.txt"},
         "import writes a topology file and loads nothing: --bundle does not go with import",
         "--bundle"},
        {{"tree", "--install-dir", ""}, "--install-dir needs a directory, not an empty text", "--install-dir"},
        {{"record", "--json"}, "record writes a topology file, not JSON: --json does not go with record", "--json"},
        {{"check", "--dot"}, "--dot goes only with tree", "--dot"},
        {{"tree", "--json", "--dot"}, "--json and --dot do not go together", "--dot"},
        {{"tree", "--live"}, "--live goes only with check", "--live"},
        {{"check", "--library", "x"},
         "check loads no driver: --library goes with check only together with --live",
         "--library"},
        {{"--replay"}, "--replay needs a value: a recorded or imported topology file", "--replay"},
        {{"tree", "--json", "--replay", "x.topo"}, "--replay comes first, before the command", "--replay"},
        {{"--replay", "x.topo", "import", "--json", "lspci.txt"},
         "import reads lspci's output, not a recorded tree: --replay does not go with import",
         "--replay"},
        {{"import", "--json"}, "import needs a file: what lspci printed", "import"},
        {{"import", "a.txt", "b.txt"}, "import takes one file: b.txt", "b.txt"},
        {{"import", "--json", "a.txt"},
         "import writes a topology file and loads nothing: --json does not go with import",
         "--json"},
        {{"import", "--library", "x", "a.txt"},
         "import writes a topology file and loads nothing: --library does not go with import",
         "--library"},
        {{"--replay", "x.topo", "record", "--json"},
         "record writes a topology file, not JSON: --json does not go with record",
         "--json"},
    };
    // The cases share no state: the command line is refused whatever the files it names hold, so
    // names such as a.txt and x.topo need not exist.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Shown(c.arguments));
        const tRun run = Run(c.arguments);
        EXPECT_EQ(kExitUsage, run.exitCode);
        // What is wrong, then the usage.
        EXPECT_EQ(0u, run.err.find("chassis-report: " + c.message + "\nusage: chassis-report ")) << run.err;
        // The object is expected wherever --json stands, even after the argument that is refused
        // (--bogus --json) or when --json itself is what is refused (record --json). Hence the
        // search through all arguments rather than a look at the first.
        bool json = false;
        for (const std::string& argument : c.arguments)
            json = json || argument == "--json";
        // Standard output is compared whole: one object and a newline, or nothing. The code and
        // name are null because the command line was refused by the tool itself, with no driver
        // code behind it.
        EXPECT_EQ(json ? "{\"error\": {\"code\": null, \"name\": null, \"message\": " + JsonText(c.message) +
                             ", \"argument\": " + JsonText(c.argument) + "}}\n"
                       : "",
                  run.out);
    }
}

// An argument or a path from outside shows escaped in the error's text, and
// as it is in the error object, which stays strict JSON.
TEST_F(ChassisReportErrors, TextFromOutsideInAnErrorIsEscaped)
{
    // Neither path is created, so the control characters have to survive only in the tool's
    // messages and not in a file name on disk.
    const std::string absent = m_Scratch.PathOf("es\x1b[2Jc");
    const std::string recording = m_Scratch.PathOf("no\tsuch.topo");
    // Each case carries one text twice: escaped, as a terminal may show it, and raw, as a JSON
    // reader gets it back after decoding. In the literal "\x07gus" the hexadecimal escape ends
    // before the g, which is no hexadecimal digit.
    const struct
    {
        std::vector<std::string> arguments;
        std::string shown;  // in the error's text
        std::string string; // a string of the error object
    } cases[] = {
        {{"--json", "--bo\x1b]0;x\x07gus"},
         "unknown option \"--bo\\x1b]0;x\\x07gus\"",
         "unknown option --bo\x1b]0;x\x07gus"},
        {{"check", "--json", "--install-dir", absent},
         "the directory " + ShownText(absent + kSeparator) + " given with --install-dir does not exist",
         absent + kSeparator + "PXIe Chassis" + kSeparator},
        {{"--replay", recording, "tree", "--json"},
         "chassis-report: cannot read the recording " + ShownText(recording) + ": ",
         recording},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shown);
        const tRun run = Run(c.arguments);
        // The cases end with different codes, since an unknown option is a usage error and an
        // absent directory is not, so only failure is asked for here.
        EXPECT_NE(0, run.exitCode);
        EXPECT_NE(std::string::npos, run.err.find(c.shown)) << run.err;
        // Bell, tab and escape are the control characters the cases put in. The newline is left
        // out of the set because the tool's own messages use it.
        EXPECT_EQ(std::string::npos, run.err.find_first_of("\x07\x09\x1b")) << run.err;
        // JSON allows no raw control character inside a string, so a successful read already shows
        // that the object escapes them. The strings compared below are the decoded ones.
        strictjson::cReader reader(run.out);
        // Asserted, not just expected: the search below means nothing on text that did not parse.
        ASSERT_TRUE(reader.Read()) << reader.Error() << "\n" << run.out;
        EXPECT_EQ(0u, run.out.find("{\"error\": {\"code\": ")) << run.out;
        // The raw text may be a whole string or a part of a longer one, such as the message, so
        // every string is searched for it.
        bool found = false;
        for (const std::string& text : reader.Strings())
            found = found || text.find(c.string) != std::string::npos;
        EXPECT_TRUE(found) << run.out;
    }
}

// The registry value's problems, in every platform's registry: the value
// and the directory it names, each with the driver's code and the fix.
TEST_F(ChassisReportErrors, RegistryValueProblemsNameTheValueAndTheFix)
{
    // The expected texts are built before the loop, from the fixture's paths, and none depends on
    // the state a case sets up.
    const std::string where = Where();
    // The driver joins this to the value as it stands. With the value /x/inst it therefore looks
    // in /x/instPXIe Chassis/, which is the path the expected text quotes for a value without its
    // separator.
    const std::string description = std::string("PXIe Chassis") + kSeparator;
#ifdef _WIN32
    const std::string add = std::string("reg add \"HKLM\\") + kInstallKey + "\" /v Path /t REG_SZ /d ";
    // After C++ escaping this ends with two backslashes and a quote. The doubling is for reg,
    // which would otherwise read a single backslash as escaping the quote; /reg:32 writes to the
    // view the driver reads.
    const std::string example = add + "\"<installation directory>\\\\\" /reg:32 /f";
    const std::string noValue = where + " has no value \"Path\"; add it: " + example;
    const std::string notText =
        "the value \"Path\" of " + where + " is a REG_DWORD, not a text; replace it: " + example;
    const std::string fixed = "correct it: " + add + "\"" + ShownText(Bare()) + "\\\\\" /reg:32 /f";
#else
    const std::string example = "\"Path\"=\"/etc/vedovodiv/\"";
    const std::string noValue = std::string("the key [HKEY_LOCAL_MACHINE\\") + kInstallKey + "] of " + where +
                                " has no value \"Path\"; add " + example +
                                " below it (the installation directory, ending with \"/\")";
    const std::string notText =
        "the value \"Path\" in " + where + " is a REG_DWORD, not a text; write it as " + example;
    const std::string fixed = "write \"Path\"=\"" + Bare() + "/\"";
#endif
    // The code tells how far the driver got: not found while the value itself is absent or of the
    // wrong type, listing failed once a text was read, even an empty one, and no descriptions
    // could be listed with it.
    const struct
    {
        const char* name;
        const char* code;
        const char* summary;
        std::string cause;
    } cases[] = {
        {"no value", kNotFound, kFromRegistry, noValue},
        {"not a text", kNotFound, kFromRegistry, notText},
        {"no trailing separator", kListingFailed, kNotListed,
         "the value \"Path\"=\"" + ShownText(Bare()) + "\" in " + where + " does not end with \"" + kSeparator +
             "\", so the driver looks for descriptions in \"" + ShownText(Bare() + description) + "\"; " + fixed},
        {"empty", kListingFailed, kNotListed,
         "the value \"Path\" in " + where + " is empty, so the driver looks for descriptions in \"" + description +
             "\" below the current directory; write the installation directory into it, ending with \"" + kSeparator +
             "\""},
        {"a directory that does not exist", kListingFailed, kNotListed,
         "the installation directory " + ShownText(m_Install.PathOf("gone") + kSeparator) + " (the value \"Path\" in " +
             where + ") does not exist; correct \"Path\", or install the descriptions there"},
        {"no description directory", kListingFailed, kNotListed,
         "the installation directory " + ShownText(m_Install.Path()) + " (the value \"Path\" in " + where +
             ") has no directory \"" + description + "\"; create it and put the chassis descriptions in it"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Puts back what an earlier case deleted, overwrote or removed, so that each case has a
        // single defect. In the first pass both are already there.
        m_Registry.SetText(kInstallKey, "Path", m_Install.Path());
        m_Install.MakeDirectory("PXIe Chassis");
        const std::string name = c.name;
        // The case's name chooses the defect, so a name changed in the table must be changed here
        // too; one that matches nothing falls to the last branch and removes the description
        // directory. The DWORD's bytes need their explicit length of 4, because a plain literal
        // would stop at the first zero.
        if (name == "no value")
            m_Registry.DeleteValue(kInstallKey, "Path");
        else if (name == "not a text")
            m_Registry.Set(kInstallKey, "Path", REG_DWORD, std::string("\x01\0\0\0", 4));
        else if (name == "no trailing separator")
            m_Registry.SetText(kInstallKey, "Path", Bare());
        else if (name == "empty")
            m_Registry.SetText(kInstallKey, "Path", "");
        else if (name == "a directory that does not exist")
            m_Registry.SetText(kInstallKey, "Path", m_Install.PathOf("gone") + kSeparator);
        else
            m_Install.Remove("PXIe Chassis");
        const tRun run = Run({});
        EXPECT_EQ(kExitProblem, run.exitCode);
        EXPECT_EQ("", run.out);
        // Compared whole: one line with the summary and the code, then the cause indented by two
        // spaces, and nothing after it.
        EXPECT_EQ(std::string("chassis-report: ") + c.summary + " (" + c.code + ")\n  " + c.cause + "\n", run.err);
    }
}

// The issue's own example, a value without its trailing separator: every
// command names the value and the fix, and under --json writes the error
// object, or the model's message, on standard output.
TEST_F(ChassisReportErrors, EveryCommandNamesTheFix)
{
    // The directory itself stays valid, so the lost separator is the only defect.
    m_Registry.SetText(kInstallKey, "Path", Bare());
    // The text outputs show the paths in it escaped; JSON has them as they are.
    const auto causeShowing = [this](std::string (*show)(const std::string&)) {
#ifdef _WIN32
        const std::string fixed = std::string("correct it: reg add \"HKLM\\") + kInstallKey +
                                  "\" /v Path /t REG_SZ /d \"" + show(Bare()) + "\\\\\" /reg:32 /f";
#else
        const std::string fixed = "write \"Path\"=\"" + show(Bare()) + "/\"";
#endif
        // The sentence is put together once, and the function passed in decides how each path in
        // it looks, so the text and JSON forms cannot drift apart in their wording.
        return "the value \"Path\"=\"" + show(Bare()) + "\" in " + Where() + " does not end with \"" + kSeparator +
               "\", so the driver looks for descriptions in \"" + show(Bare() + "PXIe Chassis" + kSeparator) + "\"; " +
               fixed;
    };
    // The escaped form goes into every text expectation.
    const std::string cause = causeShowing(ShownText);
    // The unchanged form goes into JSON, where JsonText adds the only escaping. The lambda
    // captures nothing, which is what lets it convert to the function pointer that causeShowing
    // takes.
    const std::string plainCause = causeShowing([](const std::string& path) { return path; });
    // The same summary and cause appear in two frames: behind the program's name on standard
    // error, and behind an indented "error:" within check's listing on standard output.
    const std::string stderrLines =
        std::string("chassis-report: ") + kNotListed + " (" + kListingFailed + ")\n  " + cause + "\n";
    const std::string checkLines =
        std::string("  error: ") + kNotListed + " (" + kListingFailed + ")\n  " + cause + "\n";
    // JSON has the summary and the cause in one message, joined by a colon instead of a line
    // break, followed by the member that says where the value is recorded.
    const std::string object = "{\"error\": {\"code\": -313327, \"name\": \"qmhwdberr_listingFailed\", \"message\": " +
                               JsonText(std::string(kNotListed) + ": " + plainCause) + ", " + WhereMember() + "}}\n";
    // An empty text is found in any output, so with outIsAll false, as for a plain tree, or with
    // an empty err, that stream goes unchecked. A report on a named model treats the failure as
    // that model's result, on standard output; the other commands write the error object under
    // --json and still explain themselves on standard error.
    const struct
    {
        std::vector<std::string> arguments;
        std::string out; // standard output holds this
        bool outIsAll;   // and nothing else
        std::string err; // standard error holds this
    } cases[] = {
        {{}, "", true, stderrLines},
        {{"--json"}, object, true, stderrLines},
        {{"Quellmark", "QX-1"},
         std::string("Quellmark QX-1: 0 chassis\n  error ") + kListingFailed + "\n  " + cause + "\n",
         true,
         ""},
        {{"--json", "Quellmark", "QX-1"},
         "\"code\": -313327, \"name\": \"qmhwdberr_listingFailed\", \"message\": " + JsonText(plainCause) +
             ", \"count\": 0",
         false,
         ""},
        {{"check"}, checkLines, false, ""},
        {{"check", "--json"}, object, true, stderrLines},
        {{"check", "--live"}, checkLines, false, ""},
        {{"check", "--live", "--json"}, object, true, stderrLines},
        {{"tree"}, "", false, stderrLines},
        {{"tree", "--json"}, object, true, stderrLines},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Shown(c.arguments));
        const tRun run = Run(c.arguments);
        EXPECT_EQ(kExitProblem, run.exitCode);
        // The comparison is exact where standard output must hold one object, or nothing;
        // otherwise the expected part may stand among other lines.
        if (c.outIsAll)
            EXPECT_EQ(c.out, run.out);
        else
            EXPECT_NE(std::string::npos, run.out.find(c.out)) << run.out;
        EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
    }
}

// The registry still names a good directory here, so a failure shows that --install-dir was used
// in its place. The messages must then blame the option and not the registry value.
TEST_F(ChassisReportErrors, InstallationDirectoryGivenIsNamed)
{
    // Gives the third case a path that exists but is a regular file.
    m_Scratch.Write("a-file", "");
    const std::string description = std::string("PXIe Chassis") + kSeparator;
    // The causes go from no such path, through a directory without descriptions, to a path of the
    // wrong kind. The directory appears with a separator at its end in every message: one is added
    // to the paths given without, and none to the scratch path, which already has one.
    const struct
    {
        std::string directory;
        std::string cause;
    } cases[] = {
        {m_Install.PathOf("absent"), "the directory " + ShownText(m_Install.PathOf("absent") + kSeparator) +
                                         " given with --install-dir does not exist; name an existing directory"},
        {m_Scratch.Path(), "the directory " + ShownText(m_Scratch.Path()) +
                               " given with --install-dir has no directory \"" + description +
                               "\"; create it and put the chassis descriptions in it"},
        {m_Scratch.PathOf("a-file"), "the directory " + ShownText(m_Scratch.PathOf("a-file") + kSeparator) +
                                         " given with --install-dir is not a directory; name the directory that "
                                         "holds \"PXIe Chassis\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.directory);
        const tRun run = Run({"check", "--install-dir", c.directory});
        EXPECT_EQ(kExitProblem, run.exitCode);
        // The command check puts this error in its listing on standard output, so standard error
        // is not looked at.
        EXPECT_NE(std::string::npos, run.out.find(std::string("  error: ") + kNotListed + " (" + kListingFailed +
                                                  ")\n  " + c.cause + "\n"))
            << run.out;
    }
}

// The bridge library that the tool binds beside the driver: where it
// looked, in the system's own terms, for each command that reads the tree.
TEST_F(ChassisReportErrors, BridgeLibraryNotFoundSaysWhereItWasLookedFor)
{
    // A fresh directory, apart from the program's own, so that no bridge library can be found
    // beside the driver path.
    tTestDirectory empty;
    // No file is made at this path. Only its directory counts, since the expected error is about
    // the library beside it and not about the driver.
    const std::string driver = empty.PathOf("driver-without-bridge-library");
    const std::string library = empty.PathOf(testfiles::BridgeLibraryFile());
    // Stops at the opening parenthesis: what follows is the system's reason, whose start the test
    // leaves open. Its end is checked together with the remedy.
    const std::string summary = std::string("chassis-report: the PCI bridge library was not found (") + kCannotLoad +
                                ")\n  searched beside the driver, the one place the tool looks: " + ShownText(library) +
                                " (";
    const std::string fix =
        "); install the PCI bridge library beside the driver, or name with --library a driver that has it beside it\n";
#ifdef _WIN32
    // Error 126 is Windows' "module not found"; elsewhere the tool states the reason in words.
    const std::string reason = "Windows error 126";
#else
    const std::string reason = "no such file";
#endif
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"tree", "--library", driver},
                                                      std::vector<std::string>{"check", "--live", "--library", driver},
                                                      std::vector<std::string>{"record", "--library", driver}})
    {
        SCOPED_TRACE(Shown(arguments));
        const tRun run = Run(arguments);
        EXPECT_EQ(kExitProblem, run.exitCode);
        EXPECT_EQ(0u, run.err.find(summary)) << run.err;
        // Joining the two makes the reason stand directly before the closing parenthesis, at the
        // end of the search entry.
        EXPECT_NE(std::string::npos, run.err.find(reason + fix)) << run.err;
        // The error detail only with --verbose; no Windows error number on Linux.
        EXPECT_EQ(std::string::npos, run.err.find("detail")) << run.err;
#ifndef _WIN32
        EXPECT_EQ(std::string::npos, run.err.find("error 126")) << run.err;
#endif
    }

    const tRun json = Run({"tree", "--json", "--library", driver});
    EXPECT_EQ(kExitProblem, json.exitCode);
    const std::string start = "{\"error\": {\"code\": -52005, \"name\": \"qmapalerr_invalidParameter\", \"message\": "
                              "\"the PCI bridge library was not found: searched beside the driver, ";
    EXPECT_EQ(0u, json.out.find(start)) << json.out;
    // In the "searched" entry the path is followed, within the same string, by the reason in
    // parentheses. The closing quote is therefore cut off there: "/x/lib.so" becomes "/x/lib.so
    // with no quote at its end, and the text goes on with a space and a parenthesis.
    const std::string quoted = JsonText(library);
    EXPECT_NE(std::string::npos, json.out.find("\"library\": " + quoted + ", \"searched\": [" +
                                               quoted.substr(0, quoted.size() - 1) + " ("))
        << json.out;
    const std::string end = reason + ")\"]}}\n";
    // The first place where the ending occurs must also be the last possible one, so the object
    // closes once and only a newline follows.
    EXPECT_EQ(json.out.size() - end.size(), json.out.find(end)) << "one object, and nothing after it\n" << json.out;
    EXPECT_EQ(std::string::npos, json.out.find("\"detail\"")) << json.out;

    // With --verbose the detail, itself a JSON text, shows as it is on standard error. In the
    // error object it is the value of a string, so its own quotes appear there with backslashes.
    const tRun verbose = Run({"tree", "--json", "--verbose", "--library", driver});
    EXPECT_NE(std::string::npos, verbose.err.find("\n  detail: {\"error_constant\":\"qmapalerr_invalidParameter\""))
        << verbose.err;
    EXPECT_NE(std::string::npos, verbose.out.find(", \"detail\": \"{\\\"error_constant\\\":")) << verbose.out;
}

// A library that is present but unusable must not be reported as not found, because the remedy
// differs: replace the file instead of installing one. The test takes two kinds in turn, a file
// that is no library at all and a real one that lacks an entry point.
TEST_F(ChassisReportErrors, BridgeLibraryThatIsNoneIsNamed)
{
    tTestDirectory beside;
    const std::string driver = beside.PathOf("driver");
    const std::string library = beside.PathOf(testfiles::BridgeLibraryFile());

    // A file with plain text has the right name and place, so the search succeeds and it is the
    // loading that fails.
    beside.Write(testfiles::BridgeLibraryFile(), "not a library\n");
    tRun run = Run({"tree", "--library", driver});
    EXPECT_EQ(kExitProblem, run.exitCode);
    EXPECT_EQ(0u, run.err.find(std::string("chassis-report: the PCI bridge library cannot be loaded (") + kCannotLoad +
                               ")\n  searched beside the driver, the one place the tool looks: " + ShownText(library) +
                               " ("))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("); replace the one beside the driver with a working one, or name with "
                                              "--library a driver that has it beside it\n"))
        << run.err;
#ifdef _WIN32
    // Only the presence of a number is checked, not which one.
    EXPECT_NE(std::string::npos, run.err.find(", Windows error ")) << run.err;
#else
    // The dynamic loader's own words, without the path it begins with.
    EXPECT_EQ(std::string::npos, run.err.find("error 126")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find(library + ": ")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("no such file")) << run.err;
#endif

    // Overwrites the text file with a library that loads, built without one of the functions the
    // tool binds. The path stays the same, so only the content can explain the different message.
    testfiles::WriteFile(library, testfiles::ReadFile(testfiles::ProgramDirectory() + "missing-entry" + kSeparator +
                                                      testfiles::BridgeLibraryFile()));
    run = Run({"tree", "--library", driver});
    EXPECT_EQ(kExitProblem, run.exitCode);
    // With the library loaded the tool can say exactly what it lacks, so there is no loader's
    // reason and no list of places searched.
    EXPECT_EQ("chassis-report: the PCI bridge library " + ShownText(library) +
                  " lacks the entry point QmPciBrd_EepromUpdate (" + kCannotLoad +
                  ")\n  it is no PCI bridge library, or one of another version; install the one that comes with "
                  "the driver in its place\n",
              run.err);
}

// The value of member `key` of the JSON text's first object that has it
// (strings only); "(absent)" without one.
std::string JsonMember(const std::string& out, const std::string& key)
{
    strictjson::cReader reader(out);
    // Expected, not asserted, because an assertion returns without a value and this function has
    // one to return.
    EXPECT_TRUE(reader.Read()) << reader.Error() << "\n" << out;
    // The list holds member names and string values alike, in the order of the text, so a string
    // value comes right after its name.
    const std::vector<std::string>& strings = reader.Strings();
    const auto found = std::find(strings.begin(), strings.end(), key);
    // Numbers and null are not in the list: in {"code": -5, "name": "x"} a search for code would
    // yield name. Ask only for members whose value is a string. The second test guards against a
    // name that is the last entry.
    return found == strings.end() || found + 1 == strings.end() ? "(absent)" : *(found + 1);
}

// Lines of `err` that a bridge library wrote: its own prefix begins them.
std::string LibraryLines(const std::string& err)
{
    std::string lines;
    for (size_t start = 0; start < err.size();)
    {
        // The end is put just after the newline, so a line is copied with it. A last line without
        // one runs to the end of the text, which also ends the loop.
        size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        // The 8 is the length of the prefix; a shorter remainder simply compares unequal.
        if (err.compare(start, 8, "qmpcibrd") == 0)
            lines += err.substr(start, end - start);
        start = end;
    }
    return lines;
}

// A fault inside the bridge library (a malformed topology, a call the
// topology fails) reaches every command that meets it with the library's
// reason, beside the code's name and sentence: in the report's text and its
// model's "message", in the error of tree, check --live and record and in
// their error object ("message", "libraryReason"). The library writes to
// the standard error stream only when asked with QMPCIBRD_STDERR=1.
TEST_F(ChassisReportErrors, BridgeLibraryFaultsShowTheLibrarysReason)
{
    const std::string bridge = "bridge 0x10 id=1a2b:0001 subsystem=1a2b:0a01 slot=MR00:08 address=00:01.0\n";
    // The reason starts at the bare file name because the directory before it changes from run to
    // run; the code is the whole text the tool prints, of which the JSON check uses the start.
    const struct
    {
        const char* what;
        std::string topology;
        std::string code;   // as the tool describes it
        std::string reason; // a part of the library's that names no path
    } faults[] = {
        {"malformed topology", bridge + "bogus\n",
         "-313007 qmpcibrderr_treeInvalid: The PCI bridge library cannot read the PCI tree.",
         "faults.topo: line 2: unknown directive 'bogus'"},
        {"injected fault", bridge + "fault FindBridgesByPciIds -313011\n",
         "-313011 qmpcibrderr_noMemory: The PCI bridge library ran out of memory.",
         "faults.topo injects -313011 at line 2 (FindBridgesByPciIds session=1 vendor=* device=* subvendor="},
    };
    for (const auto& fault : faults)
    {
        SCOPED_TRACE(fault.what);
        // Write gives back the path, which the variable then carries to the tool. The second case
        // overwrites the file of the first.
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, m_Scratch.Write("faults.topo", fault.topology));
        // A report on a model finds the fault while doing its work, so it shows it as that model's
        // result on standard output and keeps standard error empty.
        const tRun report = Run({"Quellmark", "QX-1"});
        EXPECT_EQ(kExitProblem, report.exitCode);
        EXPECT_EQ("", report.err);
        EXPECT_EQ(0u,
                  report.out.find("Quellmark QX-1: 0 chassis\n  error " + fault.code + "\n  the PCI bridge library "))
            << report.out;
        EXPECT_NE(std::string::npos, report.out.find(fault.reason)) << report.out;
        const tRun reportJson = Run({"--json", "Quellmark", "QX-1"});
        EXPECT_NE(std::string::npos, JsonMember(reportJson.out, "message").find(fault.reason)) << reportJson.out;
        EXPECT_EQ("", reportJson.err);

        // These commands cannot go on without the tree, so for them the fault is an error of the
        // whole command, told on standard error.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"tree"}, {"check", "--live"}, {"record"}})
        {
            SCOPED_TRACE(Shown(arguments));
            const tRun run = Run(arguments);
            EXPECT_EQ(kExitProblem, run.exitCode);
            // Nothing in the library's own voice may appear: the reason has to come through the
            // tool's message alone.
            EXPECT_EQ("", LibraryLines(run.err)) << run.err;
            EXPECT_NE(std::string::npos, run.err.find(" (" + fault.code + ")\n  the library says: ")) << run.err;
            EXPECT_NE(std::string::npos, run.err.find(fault.reason)) << run.err;
        }
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"tree", "--json"}, {"check", "--live", "--json"}})
        {
            SCOPED_TRACE(Shown(arguments));
            const tRun json = Run(arguments);
            EXPECT_EQ(kExitProblem, json.exitCode);
            // The first 7 characters of the described code are the number: a minus sign and six
            // digits, as in -313007. Only the common start of the name is compared.
            EXPECT_EQ(0u,
                      json.out.find("{\"error\": {\"code\": " + fault.code.substr(0, 7) + ", \"name\": \"qmpcibrderr_"))
                << json.out;
            EXPECT_NE(std::string::npos, JsonMember(json.out, "message").find(fault.reason)) << json.out;
            // The reason is also a member of its own, so that a script need not cut it out of the
            // message.
            EXPECT_NE(std::string::npos, JsonMember(json.out, "libraryReason").find(fault.reason)) << json.out;
        }

        // Set for a single run and reset at once; left on, it would break the next case, which
        // expects no lines from the library.
        testfiles::SetVariable(QMPCIBRD_STDERR_VARIABLE, "1");
        const tRun asked = Run({"record"});
        testfiles::SetVariable(QMPCIBRD_STDERR_VARIABLE, "");
        const std::string lines = LibraryLines(asked.err);
        // The library's output begins with the prefix that LibraryLines looks for, so this also
        // shows that the empty results above were not due to a filter that matches nothing.
        EXPECT_EQ(0u, lines.find("qmpcibrd simulator: ")) << asked.err;
        EXPECT_NE(std::string::npos, lines.find(fault.reason)) << asked.err;
    }
}

// Without a driver there is no driver code to show, so the code and name are null. The loader's
// own reason differs between systems, so only the start of the message and the end of the object
// are compared.
TEST_F(ChassisReportErrors, DriverThatCannotBeLoadedGivesAnErrorObject)
{
    const std::string driver = m_Scratch.PathOf("no-such-driver");
    const tRun run = Run({"--json", "--library", driver, "Quellmark", "QX-1"});
    EXPECT_EQ(kExitProblem, run.exitCode);
    EXPECT_EQ(0u, run.out.find("{\"error\": {\"code\": null, \"name\": null, \"message\": \"cannot load ")) << run.out;
    // The position counted from the end shows that the library's path is the last member and that
    // nothing follows the object.
    EXPECT_EQ(run.out.size() - std::string(", \"library\": " + JsonText(driver) + "}}\n").size(),
              run.out.find(", \"library\": " + JsonText(driver) + "}}\n"))
        << run.out;
    EXPECT_EQ(0u, run.err.find("chassis-report: cannot load ")) << run.err;
}

// Recordings --replay cannot replay, each refused before anything is
// loaded, with the reason and the file: on standard error, and as the error
// object under --json. Nothing waits for a pipe that no program writes to,
// and nothing longer than a topology file may be is read.
TEST_F(ChassisReportErrors, ReplayRefusesARecordingItCannotReplay)
{
    const std::string huge = m_Scratch.Write("huge.topo", "session 2\n");
    // Extends the small file to 67108865 bytes, one more than 64 MiB, so the limit is tested at
    // its edge without writing that much text.
    std::filesystem::resize_file(m_Scratch.NativePath("huge.topo"), (std::uintmax_t{64} << 20) + 1);
    m_Scratch.MakeDirectory("directory");
    // Named, because the list is a vector that gets one more case below where pipes exist.
    struct tCase
    {
        std::string recording;
        std::string reason; // after the recording's path
    };
    std::vector<tCase> cases = {
        {m_Scratch.Write("malformed.topo", "# recorded\nbridge 0x10 id=1:2\n"),
         " is malformed: line 2: bridge lacks subsystem="},
        {m_Scratch.PathOf("directory"), ": it is a directory, not a topology file"},
        {huge, ": it is larger than the 64 MiB a topology file may have"},
#ifndef _WIN32
        {"/dev/zero", ": it is a device, not a file or a pipe"},
#endif
    };
#ifndef _WIN32
    const std::string pipe = m_Scratch.PathOf("nobody-writes.topo");
    // Opening a pipe to read normally waits until a writer opens it. With no writer here, a tool
    // that waited would hang this test, not fail it.
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    cases.push_back({pipe, ": the pipe gave no text: no program wrote to it"});
#endif
    for (const tCase& c : cases)
    {
        SCOPED_TRACE(c.recording);
        // The start of the reason decides the wording. " is malformed: ..." continues a sentence
        // about the recording, while a reason beginning with a colon explains why it cannot be
        // read.
        const std::string said = c.reason.compare(0, 4, " is ") == 0 ? "the recording " : "cannot read the recording ";
        const tRun run = Run({"--replay", c.recording});
        EXPECT_EQ(kExitProblem, run.exitCode);
        EXPECT_EQ("", run.out);
        // The path is escaped in this text, and plain in the object's message and "recording"
        // member below.
        EXPECT_EQ("chassis-report: " + said + ShownText(c.recording) + c.reason + "\n", run.err);
        const tRun json = Run({"--replay", c.recording, "--json"});
        EXPECT_EQ(kExitProblem, json.exitCode);
        EXPECT_EQ("{\"error\": {\"code\": null, \"name\": null, \"message\": " +
                      JsonText(said + c.recording + c.reason) + ", \"recording\": " + JsonText(c.recording) + "}}\n",
                  json.out);
    }
}

#ifndef _WIN32
// The driver's own search for the bridge library, after its call gave
// -52005: a library beside the driver that lacks an entry point stops the
// search there, so the report names it.
TEST_F(ChassisReportErrors, ReportNamesTheBridgeLibraryTheDriverFound)
{
    // The driver is copied here so that its search beside itself meets the incomplete library, and
    // not the complete one that lies beside the programs.
    tTestDirectory beside;
    const std::string driver =
        beside.Write(VEDO_LIBRARY_FILE, testfiles::ReadFile(testfiles::ProgramDirectory() + VEDO_LIBRARY_FILE));
    const std::string library = beside.Write(
        testfiles::BridgeLibraryFile(),
        testfiles::ReadFile(testfiles::ProgramDirectory() + "missing-entry/" + testfiles::BridgeLibraryFile()));
    // The same diagnosis as the tool gives for its own search, but on one line and without the
    // code, which the report prints separately on the line above.
    const std::string cause = "the PCI bridge library " + library +
                              " lacks the entry point QmPciBrd_EepromUpdate: it is no PCI bridge library, or one of "
                              "another version; install the one that comes with the driver in its place";
    const tRun run = Run({"--library", driver, "Quellmark", "QX-1"});
    EXPECT_EQ(kExitProblem, run.exitCode);
    EXPECT_EQ(std::string("Quellmark QX-1: 0 chassis\n  error ") + kCannotLoad + "\n  " + cause + "\n", run.out);

    const tRun json = Run({"--json", "--library", driver, "Quellmark", "QX-1"});
    // For a model the JSON report has a result with a count of 0 in place of an error object, and
    // the cause is its message.
    EXPECT_NE(std::string::npos, json.out.find("\"name\": \"qmapalerr_invalidParameter\", \"message\": " +
                                               JsonText(cause) + ", \"count\": 0"))
        << json.out;
}

// The registry file's own problems, each with its line where it has one.
TEST_F(ChassisReportErrors, RegistryFileProblemsNameTheFileAndTheLine)
{
    // Only the path is made here; the loop decides for each case what stands at it.
    const std::string file = m_Scratch.PathOf("registry.reg");
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const std::string key = std::string("[HKEY_LOCAL_MACHINE\\") + kInstallKey + "]";
    const std::string where = "the registry file " + file;
    const std::string example = "\"Path\"=\"/etc/vedovodiv/\"";
    const std::string correct = "; correct that line";
    // What to put at the path: a file with the case's text, nothing, a directory, an empty file
    // with the variable pointing to a name below it, or a file with valid text stretched to a
    // great size.
    enum tSetup
    {
        kText,
        kNone,
        kDirectory,
        kBelowAFile,
        kHuge,
    };
    // A sparse file as large as the file system allows, up to 2^62 bytes.
    uint64_t huge = uint64_t{1} << 62;
    {
        const std::string probe = m_Scratch.Write("huge.probe", "");
        // Each refusal divides the size by 16, but never below one byte over 64 MiB, where the
        // loop ends in any case. Where the limit is 2^44 bytes, the exponents tried are 62, 58,
        // 54, 50, 46 and 42, and 2^42 is kept. Should even the lowest size fail, the assertion in
        // the case that uses it reports that.
        while (truncate(probe.c_str(), static_cast<off_t>(huge)) != 0 && huge > (uint64_t{64} << 20) + 1)
            huge = std::max(huge / 16, (uint64_t{64} << 20) + 1);
        m_Scratch.Remove("huge.probe");
    }
    const struct
    {
        const char* name;
        tSetup setup;
        std::string text;
        const char* code;
        std::string cause;
    } cases[] = {
        {"missing", kNone, "", kNotFound,
         where +
             " (named by VEDOVODIV_REGISTRY) does not exist; create it with the lines \"Windows Registry "
             "Editor Version 5.00\", \"" +
             key + "\" and " + example + " (the installation directory, ending with \"/\")"},
        {"below a file", kBelowAFile, "", kNotFound,
         "the registry file " + file +
             "/registry.reg cannot exist: a part of its path is not a directory; correct "
             "the path"},
        {"a directory", kDirectory, "", kUnavailable,
         where + " is not a regular file; put the registry file, a text file, in its place"},
        {"empty", kText, "", kUnavailable,
         where + " is malformed at line 1: the file holds no line but blank lines and comments; begin it with the "
                 "line \"Windows Registry Editor Version 5.00\""},
        {"another first line", kText, "; exported\n\nWindows Registry Editor 5\n" + key + "\n", kUnavailable,
         where + " is malformed at line 3: the file's first line is neither \"Windows Registry Editor Version "
                 "5.00\" nor \"REGEDIT4\"; begin it with the line \"Windows Registry Editor Version 5.00\""},
        {"a key line without its bracket", kText, header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\n", kUnavailable,
         where + " is malformed at line 3: a key line without its closing \"]\"" + correct},
        {"a value without its opening quote", kText, header + key + "\n\"Path\"=/opt/x/\"\n", kUnavailable,
         where +
             " is malformed at line 4: the data after \"=\" is neither a quoted text nor dword:, hex: or hex(n): "
             "data" +
             correct},
        {"an unquoted name", kText, header + key + "\nPath=\"/opt/x/\"\n", kUnavailable,
         where + " is malformed at line 4: a value line begins with neither a quoted name nor \"@\"" + correct},
        {"no equals sign", kText, header + key + "\n\"Path\" \"/opt/x/\"\n", kUnavailable,
         where + " is malformed at line 4: no \"=\" after the value's name" + correct},
        {"lines after a value over three lines", kText,
         header + key + "\n\"Other\"=hex:01,02,\\\n  03,04,\\\n  05\n\"Path\"=\"/opt/x/\n", kUnavailable,
         where +
             " is malformed at line 7: the data after \"=\" is neither a quoted text nor dword:, hex: or hex(n): "
             "data" +
             correct},
        {"a file that ends inside a value", kText, header + key + "\n\"Path\"=hex(1):2f,00,\\\n", kUnavailable,
         where + " is malformed at line 4: the file ends inside this value, continued with \"\\\"" + correct},
        {"a UTF-16 file, as the registry editor writes one", kText, Utf16(header + key + "\r\nPath=\"/opt/x/\"\r\n"),
         kUnavailable,
         where + " is malformed at line 4: a value line begins with neither a quoted name nor \"@\"" + correct},
        {"no key", kText, header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"Path\"=\"/opt/x/\"\n", kNotFound,
         where + " has no key " + key + "; add it with the value " + example +
             " (the installation directory, ending with \"/\")"},
        {"a path that is not UTF-8", kText, header + key + "\n\"Path\"=\"/opt/\xFFx/\"\n", kInvalidText,
         "the value \"Path\"=\"/opt/\\xffx/\" in " + where +
             " is not UTF-8 text, so the driver cannot read the installation directory from it; write the path in "
             "UTF-8"},
        {"too large to read", kHuge, header + key + "\n\"Path\"=\"/opt/x/\"\n", kMemoryFull,
         where + " is " + std::to_string(huge) +
             " bytes, more than the 64 MiB a registry file may have, so it is not read; put the registry file, a "
             "text file of a few lines, in its place"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The previous case may have left a file or a directory here, and the variable may point
        // below it, so both are set back first.
        m_Scratch.Remove("registry.reg");
        testfiles::SetVariable("VEDOVODIV_REGISTRY", file);
        // The huge file gets valid text too, so its size is the only thing that can be refused.
        if (c.setup == kText || c.setup == kHuge)
            m_Scratch.Write("registry.reg", c.text);
        if (c.setup == kHuge)
            ASSERT_EQ(0, truncate(file.c_str(), static_cast<off_t>(huge)));
        else if (c.setup == kDirectory)
            m_Scratch.MakeDirectory("registry.reg");
        else if (c.setup == kBelowAFile)
        {
            // An ordinary file now stands where the path needs a directory, so the path the
            // variable names can never exist.
            m_Scratch.Write("registry.reg", "");
            testfiles::SetVariable("VEDOVODIV_REGISTRY", file + "/registry.reg");
        }
        const tRun run = Run({});
        EXPECT_EQ(kExitProblem, run.exitCode);
        EXPECT_EQ(std::string("chassis-report: ") + kFromRegistry + " (" + c.code + ")\n  " + c.cause + "\n", run.err);
        const tRun json = Run({"--json"});
        EXPECT_EQ(0u, json.out.find("{\"error\": {\"code\": ")) << json.out;
        // Only the member's name is checked, since one case uses a longer path than the others.
        EXPECT_NE(std::string::npos, json.out.find(", \"registryFile\": ")) << json.out;
    }
    // The line goes into the error object too.
    m_Scratch.Write("registry.reg", header + key + "\nPath=\"/opt/x/\"\n");
    const tRun json = Run({"--json"});
    // The 14 is the length of the text searched for, newline included, so the line number has to
    // be the object's last member.
    EXPECT_EQ(json.out.size() - 14, json.out.find(", \"line\": 4}}\n")) << json.out;
}

// The tool run as a user without rights, which it becomes when the test
// runs as root (nobody, 65534), from a copy in `scratch`/bin that this user
// reaches (the build tree may lie below a directory only its owner can
// enter, a clone into a fresh mktemp -d), its streams in files of
// `scratch`. The exit code is -1 when the run cannot be made under
// valgrind: this user cannot read its suppressions.
tRun RunUnprivileged(const tTestDirectory& scratch, const std::vector<std::string>& arguments)
{
    // One of the exit codes from 100 up that the child uses for trouble before the tool starts;
    // unlike the others it is turned into -1, so the caller can skip instead of fail.
    constexpr int kValgrindCannotFollow = 103;
    // The other user must be able to enter the directory to run the copy, and to create files
    // there, because TMPDIR is set to it.
    EXPECT_EQ(0, chmod(scratch.NativePath().c_str(), 0777));
    // The programs are copied on the first call only; a test's second run with the same directory
    // uses them again.
    if (!std::filesystem::exists(scratch.NativePath("bin")))
        programrun::InstallPrograms(scratch, {VEDO_TOOL_FILE, VEDO_LIBRARY_FILE, "libqmpcibrd.so"});
    // Lets the other user enter the directory and run the programs whatever the umask was when it
    // was made.
    EXPECT_EQ(0, chmod(scratch.NativePath("bin").c_str(), 0755));
    const std::string outPath = scratch.PathOf("tool.out");
    const std::string errPath = scratch.PathOf("tool.err");
    const std::string tool = scratch.PathOf(std::string("bin/") + VEDO_TOOL_FILE);
    // execv takes pointers to non-const characters but does not change them, hence the casts. The
    // list is complete before the fork, and the strings it points into live until the function
    // returns.
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    tRun run;
    const pid_t child = fork();
    EXPECT_NE(-1, child);
    if (child == 0)
    {
        // Both files are opened before the rights are given up, so the output can be written even
        // where the other user could not open them.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // The child leaves with _exit throughout: exit would flush output buffers copied from the
        // test program and run its exit handlers a second time.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(100);
        // The group has to change first, because after setuid the process no longer has the right
        // to change it. Run by an ordinary user, the test keeps that user, who already lacks
        // root's rights.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(101);
        // Valgrind, which follows the tool, reads its suppressions from the
        // source tree, which this user may not reach.
        if (programrun::RunningUnderValgrind() && access(VEDO_SOURCE_DIR "/tests/support/valgrind.supp", R_OK) != 0)
            _exit(kValgrindCannotFollow);
        // Under valgrind its files go where this user may write.
        setenv("TMPDIR", scratch.Path().c_str(), 1);
        // Returns only if the program could not be started, which the next line reports as 102.
        execv(tool.c_str(), argv.data());
        _exit(102);
    }
    int status = 0;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    // The child's special code and an end by a signal both become -1; the signal has already
    // failed the check above. Callers treat any negative value as a run that was not made.
    run.exitCode = WIFEXITED(status) && WEXITSTATUS(status) != kValgrindCannotFollow ? WEXITSTATUS(status) : -1;
    EXPECT_GT(100, run.exitCode) << "100 and up: the child could not be set up";
    run.out = testfiles::ReadFile(outPath);
    run.err = testfiles::ReadFile(errPath);
    return run;
}

// The name of the user the tool runs as in RunUnprivileged, and of this one.
std::string UserName(uid_t user)
{
    // The entry lies in storage that a later call may overwrite, so the name is copied into the
    // returned string at once. A user without an entry, as can happen in a container, is shown by
    // number.
    const passwd* entry = getpwuid(user);
    return entry ? entry->pw_name : "uid " + std::to_string(user);
}
std::string UnprivilegedUser()
{
    // The number has to match the one RunUnprivileged changes to, and the same test for root
    // decides it.
    return UserName(geteuid() == 0 ? 65534 : geteuid());
}

// A registry file that this user may not read, whose name holds a quote, a
// space and a control character: the chmod line the tool suggests, pasted
// into sh as printed, makes it readable.
TEST_F(ChassisReportErrors, UnreadableRegistryFileIsNamedWithACommandToPaste)
{
    // The first line alone is a valid start, so once the file can be read the complaint has to
    // move on to the key that is not there.
    const std::string file = m_Scratch.Write("it's a\x01 registry.reg", "Windows Registry Editor Version 5.00\n");
    // Takes every right away, the owner's too, so the file is unreadable also when the test runs
    // as an ordinary user who owns it.
    ASSERT_EQ(0, chmod(file.c_str(), 0));
    testfiles::SetVariable("VEDOVODIV_REGISTRY", file);
    const tRun run = RunUnprivileged(m_Scratch, {});
    if (run.exitCode < 0)
        GTEST_SKIP() << "the unprivileged user cannot read valgrind's suppressions here; the run without valgrind "
                        "checks this case";
    EXPECT_EQ(kExitProblem, run.exitCode);
    // The scratch directory's path holds nothing a shell gives a meaning to.
    const std::string command = "chmod a+r \"$(printf '" + m_Scratch.Path() + "it'\\''s a\\001 registry.reg')\"";
    // The message shows the control character as \x01 but the command as \001, since octal is the
    // form printf in sh is sure to know. In the command, '\'' closes the quoted text, adds a quote
    // and opens it again, and the double quotes around $(...) keep the space from splitting the
    // path in two.
    EXPECT_EQ(std::string("chassis-report: ") + kFromRegistry +
                  " (-52009 qmapalerr_accessDenied: Access was denied.)\n  the registry file \"" + m_Scratch.Path() +
                  "it's a\\x01 registry.reg\" cannot be read by this user (Permission denied); make it readable for "
                  "every user (" +
                  command + ")\n",
              run.err);

    // Pasted as printed, by the file's owner; not under valgrind, which
    // would follow the shell and chmod too.
    if (programrun::RunningUnderValgrind())
    {
        // The message has already been checked at this point, so the test ends as passed and does
        // not count as skipped.
        std::printf("note: the command was not pasted under valgrind; the run without it pastes it\n");
        return;
    }
    // std::system hands the text to sh, so the quoting is tested by a real shell.
    ASSERT_EQ(0, std::system(command.c_str()));
    struct stat info;
    ASSERT_EQ(0, stat(file.c_str(), &info));
    // Adding read for everyone to mode 0000 gives exactly 0444. Because the command says a+r and
    // not just +r, the umask has no part in it.
    EXPECT_EQ(0444u, info.st_mode & 0777);
    const tRun again = RunUnprivileged(m_Scratch, {});
    EXPECT_EQ(kExitProblem, again.exitCode);
    // The run still fails, but over the absent key: the other user has now read the file.
    EXPECT_NE(std::string::npos, again.err.find(" has no key [HKEY_LOCAL_MACHINE\\SOFTWARE\\Quellmark\\Vantorel\\"))
        << again.err;
}

// A description the user who runs the tool (or a host) may not read: check
// says "permission denied" and the fix for that user, not only for root, and
// the report of its model names the file so.
TEST_F(ChassisReportErrors, UnreadableDescriptionIsNamedForTheUserWhoRunsTheTool)
{
    // The space in the name makes the quotes in the suggested chmod command necessary, and the
    // fixture's qx1.ini stays readable beside it.
    const std::string file = m_Install.Write("PXIe Chassis/qx 2.ini", "[Chassis]\nVendor=Quellmark\nModel=QX-2\n");
    // As root, one only its owner reads; otherwise one its owner cannot read either.
    const unsigned mode = geteuid() == 0 ? 0600 : 0;
    ASSERT_EQ(0, chmod(file.c_str(), mode));
    // Opens the two directories to everyone, so that the file's own mode is the only obstacle.
    // With a closed directory the tool would meet a different error.
    for (const std::string& directory :
         {m_Install.NativePath().string(), m_Install.NativePath("PXIe Chassis").string()})
        ASSERT_EQ(0, chmod(directory.c_str(), 0755));
    // A registry file this user reads.
    const std::string registry =
        m_Scratch.Write("registry.reg", std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") +
                                            kInstallKey + "]\n\"Path\"=\"" + m_Install.Path() + "\"\n");
    // Replaces the fixture's registry for this test by a file in the scratch directory, which
    // RunUnprivileged opens to the other user.
    testfiles::SetVariable("VEDOVODIV_REGISTRY", registry);
    char shownMode[8];
    // Four octal digits, as in 0600 or 0000, with room in the buffer for the terminating zero.
    std::snprintf(shownMode, sizeof shownMode, "%04o", mode);
    // Run by root, the sentence names two users, the one the tool runs as and root as owner, with
    // mode 0600. Run by anyone else, both names are the same and the mode is 0000.
    const std::string reason = "permission denied: this user (" + UnprivilegedUser() + ") cannot read it (owner " +
                               UserName(geteuid()) + ", mode " + shownMode +
                               "), nor can a host that runs as any user but its owner; make it readable for every "
                               "user (as its owner or with sudo): chmod a+r '" +
                               file + "'";

    const tRun check = RunUnprivileged(m_Scratch, {"check"});
    if (check.exitCode < 0)
        GTEST_SKIP() << "the unprivileged user cannot read valgrind's suppressions here; the run without valgrind "
                        "checks this case";
    EXPECT_EQ(kExitProblem, check.exitCode) << check.err;
    // The listing gives the file's name on a line of its own, then the reason and the code, so the
    // whole block is matched at once.
    EXPECT_NE(std::string::npos, check.out.find("  qx 2.ini\n    skipped: " + reason +
                                                " (-313316 qmhwdberr_fileUnreadable: A file cannot be found or "
                                                "read.)\n"))
        << check.out;
    const tRun report = RunUnprivileged(m_Scratch, {"Quellmark", "QX-2"});
    EXPECT_EQ(kExitProblem, report.exitCode) << report.err;
    // The report has to explain why the model has no description, and gives the skipped file with
    // the same reason that check gives.
    EXPECT_NE(std::string::npos, report.out.find("; the driver skips 1 file there: qx 2.ini (" + reason + ")"))
        << report.out;
}
#else
// The key missing from the 32-bit view, which the driver reads, and on a
// 64-bit system present in the 64-bit view only.
TEST(ChassisReportErrorsWithoutKey, MissingKeyIsNamedWithTheCommandThatAddsIt)
{
    // This test stands outside the fixture, whose setup would create the very key that has to be
    // absent.
    tTestDirectory scratch;
    const std::string key = std::string("the registry key HKEY_LOCAL_MACHINE\\") + kInstallKey;
    const std::string add = std::string("reg add \"HKLM\\") + kInstallKey +
                            "\" /v Path /t REG_SZ /d \"<installation directory>\\\\\" /reg:32 /f";
    tRun run = programrun::Run(Tool(), {}, scratch);
    EXPECT_EQ(kExitProblem, run.exitCode);
    EXPECT_EQ(std::string("chassis-report: ") + kFromRegistry + " (" + kNotFound + ")\n  " + key +
                  " does not exist (in the 32-bit view, which the driver reads); add it: " + add + "\n",
              run.err);
#ifdef _WIN64
    tTestRegistry registry;
    registry.SetText64(kInstallKey, "Path", scratch.Path());
    // The key now exists in one view only. The message has to say so, because a user who looks at
    // the 64-bit view would see the key and not understand the error.
    run = programrun::Run(Tool(), {}, scratch);
    EXPECT_EQ(kExitProblem, run.exitCode);
    EXPECT_EQ(std::string("chassis-report: ") + kFromRegistry + " (" + kNotFound + ")\n  " + key +
                  " exists only in the 64-bit view of the registry, and the driver reads the 32-bit view; add it "
                  "there: " +
                  add + "\n",
              run.err);
#endif
}

// The value "Path" in the 32-bit view, as the driver reads it; empty when
// it cannot be read.
std::string InstallValue()
{
    HKEY key = nullptr;
    // The flag selects the 32-bit view whether the test itself is built for 32 or 64 bits.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return "";
    char value[1024] = {};
    // One byte less than the zeroed buffer is offered, so the text is terminated even if the
    // stored value has no zero at its end.
    DWORD size = sizeof value - 1;
    DWORD type = REG_NONE;
    const LONG read = RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    // A value longer than the buffer or of another type, REG_EXPAND_SZ included, also counts as
    // unreadable and gives the empty text.
    return read == ERROR_SUCCESS && type == REG_SZ ? std::string(value) : "";
}

// A value without its trailing separator, naming a directory whose name
// cmd.exe would take otherwise (spaces, %PATH% and a lone %, &, ^ and
// parentheses): the reg add line the tool suggests, pasted into cmd.exe as
// printed, stores the directory with its separator, and the driver reads
// that back.
TEST_F(ChassisReportErrors, RegAddLinePastedIntoCmdStoresTheValue)
{
    // docs/chassis-report.md shows the line for a plain directory so.
    m_Registry.SetText(kInstallKey, "Path", "C:\\Program Files\\Quellmark");
    const tRun shown = Run({});
    // Turns the source directory's path into one with backslashes on drive Z: for instance,
    // /src/docs becomes Z:\src\docs.
    std::string document = VEDO_SOURCE_DIR "/docs/chassis-report.md";
    std::replace(document.begin(), document.end(), '/', '\\');
    document = "Z:" + document;
    // The document must hold the tool's output to the letter as a code block, so whoever rewords
    // this message has to change the document as well.
    EXPECT_NE(std::string::npos, testfiles::ReadFile(document).find("```\n" + shown.err + "```\n")) << shown.err;

    const std::string directory = "C:\\Program Files\\Quellmark %PATH% 50% & Co ^(x86)";
    m_Registry.SetText(kInstallKey, "Path", directory);
    const tRun run = Run({});
    EXPECT_EQ(kExitProblem, run.exitCode);
    // Each % outside the quotes, so that cmd.exe expands no variable; the
    // backslash before the closing quote doubled for reg's reading of it.
    const std::string line = std::string("reg add \"HKLM\\") + kInstallKey +
                             "\" /v Path /t REG_SZ /d \"C:\\Program Files\\Quellmark \"%\"PATH\"%\" 50\"%\" & Co "
                             "^(x86)\\\\\" /reg:32 /f";
    // Asserted, because the line is executed next and has to be exactly the one the tool printed.
    // The & and ^ stay inside the quotes, where cmd.exe gives them no meaning.
    ASSERT_NE(std::string::npos, run.err.find("; correct it: " + line + "\n")) << run.err;

    // The full path makes sure that the system's own cmd.exe runs, whatever PATH says.
    char system[MAX_PATH] = {};
    ASSERT_NE(0u, GetSystemDirectoryA(system, MAX_PATH));
    // The line is passed as one text and not as a list of arguments, so that cmd.exe gets the
    // quotes just as they were printed.
    const tRun pasted = programrun::RunLine(std::string(system) + "\\cmd.exe", "/c " + line, m_Scratch);
    EXPECT_EQ(0, pasted.exitCode) << pasted.out << pasted.err;
    // One backslash at the end, not two: reg has read the doubled one as a single character, and
    // the percent signs have arrived unexpanded.
    EXPECT_EQ(directory + "\\", InstallValue());
    const tRun again = Run({});
    EXPECT_EQ(kExitProblem, again.exitCode);
    // The complaint has changed from the separator to a directory that does not exist, so the
    // driver has read back the whole name, special characters included.
    EXPECT_NE(std::string::npos, again.err.find("\n  the installation directory " + directory +
                                                "\\ (the value \"Path\" in " + Where() + ") does not exist;"))
        << again.err;
}
#endif
} // namespace

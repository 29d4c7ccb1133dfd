// Why a command failed, in words that name the fix: the registry file or key
// and what is wrong with it, the installation directory, the PCI bridge
// library and where it was looked for, or the argument that is not
// understood. The tool looks for itself, read-only, after a call of the
// driver's failed; the driver's code is still shown. Each problem goes to
// the standard error stream for people; the first of a run is kept for the
// error object that a failed command writes under --json.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/payload.h"

// A message in the tool's own words with texts from outside (paths, what the
// system or a library said, arguments) in it, kept twice: as the text
// outputs show it, each outside text through Shown, and as it is, for the
// JSON output, which escapes the message as a whole.
struct tWords
{
    std::string shown;
    std::string plain;

    tWords() = default;
    // The tool's own words.
    tWords(const char* own) : shown(own), plain(own) {}
    explicit tWords(const std::string& own) : shown(own), plain(own) {}
    bool empty() const { return plain.empty(); }
    tWords& operator+=(const tWords& more);
};
tWords operator+(tWords words, const tWords& more);
tWords operator+(tWords words, const char* own);
tWords operator+(const char* own, const tWords& words);
// A text from outside.
tWords Outside(const std::string& text);
// A path from outside, as people on this system write it (DisplayPath).
tWords OutsidePath(const std::string& path);
// A text or path from outside in the tool's double quotes (ShownInQuotes).
tWords OutsideInQuotes(const std::string& text);
tWords OutsidePathInQuotes(const std::string& path);
// A command line the tool suggests, `command` followed by the path as a
// word this platform's shell takes pasted (ShellWord); where no pasted line
// can carry the path, the path as Shown shows it.
tWords Command(const char* command, const std::string& path);

struct tProblem
{
    bool hasCode = false; // a code of the driver's goes with it
    int32_t code = 0;
    tWords summary; // what failed
    tWords cause;   // what is wrong, and the fix; empty when the tool cannot tell
    // Further members of the JSON error object: each a name and a JSON value.
    std::vector<std::pair<std::string, std::string>> members;
    std::string detail; // an error detail payload's text, shown with --verbose

    // The summary, followed by ": " and the cause when there is one.
    tWords Message() const;
};

// With --verbose, each problem shows its error detail payload.
void SetVerboseProblems(bool verbose);
bool VerboseProblems();

// Writes "chassis-report: SUMMARY (CODE)" to `errors`, then the cause and,
// with --verbose, the detail indented on lines of their own; the run's
// first problem is kept.
void ReportProblem(const tProblem& problem, FILE* errors);
// Keeps the problem when it is the run's first, writing nothing: for a
// failure already written in words of its own.
void KeepProblem(const tProblem& problem);
// The first problem reported or kept in this run, or null.
const tProblem* FirstProblem();

// {"error": {"code": N or null, "name": ..., "message": ..., further
// members, "detail" with --verbose}}, with a line end.
std::string JsonError(const tProblem& problem);

// The member ", \"message\": ..." of a JSON object whose result is `code`:
// why it failed, the diagnosis' message or else the code's sentence (null
// without either); "" for a code that is no error.
std::string JsonMessageMember(int32_t code, const tProblem& diagnosis);

// A failure with the driver's code `code`.
tProblem CodeProblem(int32_t code, const tWords& summary);

// A command line the tool does not understand; `argument` is the one at
// fault, empty when it is the combination.
tProblem UsageProblem(const tWords& summary, const std::string& argument);

// Why reading the installation failed with `code` (summary `summary`): the
// registry file (Linux) or key (Windows) and its value "Path", or the
// directory it names, or the directory given with --install-dir
// (`installDirectory`, empty for the registry's). The cause stays empty when
// nothing found explains the code.
tProblem DiagnoseInstallation(int32_t code, const tWords& summary, const std::string& installDirectory);

// Value `name` of key `keyPath` below HKEY_LOCAL_MACHINE (32-bit view) as
// the registry's narrow calls give it: its type and bytes. False when it
// cannot be read.
bool ReadNarrowValue(const char* keyPath, const char* name, uint32_t& type, std::string& bytes);

// Why binding the PCI bridge library at `libraryPath` failed, from the
// binding's payload: not found, not loadable or lacking an entry point.
tProblem DiagnoseBridgeBinding(const std::string& libraryPath, const tPayload& payload);

// Why no installed description has `vendor` and `model` (-313331): the
// descriptions that differ from them only in letter case or white space,
// the files of the description directory the driver skips, and *.ini files
// beside the directory or in a directory of it, where the driver does not
// look; pointing to check.
tProblem DiagnoseMissingModel(const std::string& vendor, const std::string& model);

// A call into the PCI bridge library at `library` that failed with `code`,
// whose error detail payload text is `detail`: the library's reason for it
// ("library_reason") is the cause, and with the library the member
// "libraryReason". With an empty summary the cause names the library.
tProblem BridgeCallProblem(int32_t code, const tWords& summary, const std::string& library, const std::string& detail);

// The cause of code `code` of a call of the driver at `driverPath`, where
// the tool can tell it: the registry and the installation, or the PCI bridge
// library the driver looked for. Empty cause otherwise.
tProblem DiagnoseDriverCode(int32_t code, const std::string& driverPath);

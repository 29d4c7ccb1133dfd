// chassis-report: shows what the chassis driver finds on this computer.
//
//   chassis-report [--json] [--install-dir DIR] [--library PATH] [VENDOR MODEL ...]
//       loads the driver like a host application and prints, for each
//       installed chassis model (or the models given), the number of chassis
//       and the root bus numbers of each; with --install-dir the driver reads
//       DIR in place of the registry's installation (PrivateInstallation.h)
//   chassis-report check [--json] [--install-dir DIR] [--live] [--library PATH]
//       says, file by file, what the driver will do with each chassis
//       description of the installation (or of DIR); with --live also what
//       each description's discovery makes of the live PCI tree, and where
//       that is likely not what the description's author meant
//   chassis-report tree [--json | --dot] [--install-dir DIR] [--library PATH]
//       draws every bridge of the live PCI tree by slot path, with the
//       description entries that match it and the chassis discovery put it in
//   chassis-report check [--json] FILE...
//       the same for description files not installed, with every finding of
//       each and its line
//   chassis-report record [--bundle] [--library PATH]
//       writes the PCI bridge tree that the bridge library beside the driver
//       reports as a topology file of the simulated bridge library; with
//       --bundle a support bundle of the tree, the installed descriptions,
//       the registry value, versions and settings (CaseBundle.h)
//   chassis-report import FILE
//       writes the PCI bridge tree of lspci's output (-vvv -nn, -xxx) as such
//       a topology file
//   chassis-report --replay TOPOLOGY COMMAND ...
//       runs the command over a recorded or imported tree, through the driver
//       and the simulated bridge library shipped beside it; over a bundle's
//       tree with the bundle's descriptions unless --install-dir is given
//   chassis-report describe --vendor V --model M [--library PATH] BRIDGE...
//       drafts a description from the live tree and says what the driver's
//       discovery would find with it (Describe.h)
//
// An error says what is wrong and the fix (Diagnose.h); --verbose adds the
// error detail, and under --json a command that fails writes an error object
// on standard output in place of its result.
//
// Exit status: 0 all well, 1 the driver reported an error, a description
// has a problem (for check --live also a warning about the live tree), the
// tree could not be read, the driver's exports disagree with the discovery
// shown, or a recording would not replay as the library answered; 2 bad
// usage.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "CaseBundle.h"
#include "CheckFiles.h"
#include "Describe.h"
#include "Descriptions.h"
#include "Diagnose.h"
#include "Driver.h"
#include "Import.h"
#include "Live.h"
#include "PrivateInstallation.h"
#include "Record.h"
#include "Replay.h"
#include "Text.h"
#include "Tree.h"
#include "platform/errorcodes.h"

namespace
{
constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;

struct tModelReport
{
    std::string vendor;
    std::string model;
    int32_t code = 0;
    std::vector<std::vector<uint32_t>> chassis;
    tProblem diagnosis; // why the driver failed, where the tool can tell
    // Why the count is 0 or smaller than the tree suggests (Live.h).
    std::vector<tLiveWarning> why;
};

// "[{"rule": ..., "text": ...}, ...]".
std::string JsonWarnings(const std::vector<tLiveWarning>& warnings)
{
    std::string text;
    for (const tLiveWarning& warning : warnings)
        text += (text.empty() ? "{\"rule\": " : ", {\"rule\": ") + Json(warning.rule) +
                ", \"text\": " + Json(warning.Text()) + "}";
    return "[" + text + "]";
}

// A warning or note on lines of its own: `lead` and the summary, then each
// item and the advice indented two more.
void PrintWarning(const std::string& lead, const tLiveWarning& warning)
{
    const std::string more(lead.find_first_not_of(' ') + 2, ' ');
    std::printf("%s%s\n", lead.c_str(), Shown(warning.summary).c_str());
    for (const std::string& item : warning.items)
        std::printf("%s%s\n", more.c_str(), Shown(item).c_str());
    std::printf("%s%s\n", more.c_str(), Shown(warning.advice).c_str());
}

// A code the bridge library gave rather than a layer of the driver: the
// contract's codes (not -313008, the binding's own), and any code the
// system does not define, which only a library can return.
bool FromBridgeLibrary(int32_t code)
{
    return (code <= QMPCIBRD_BUFFER_TOO_SMALL && code >= QMPCIBRD_NO_BUS_BEHIND && code != qmpcibrderr_notBound) ||
           DescribeErrorCode(code).name == nullptr;
}

void PrintReports(const std::vector<tModelReport>& reports, bool json)
{
    if (json)
    {
        std::printf("[");
        for (size_t m = 0; m < reports.size(); ++m)
        {
            const tModelReport& r = reports[m];
            std::printf("%s\n  {\"vendor\": %s, \"model\": %s, %s%s, \"count\": %zu, \"chassis\": [", m ? "," : "",
                        Json(r.vendor).c_str(), Json(r.model).c_str(), JsonCode(r.code).c_str(),
                        JsonMessageMember(r.code, r.diagnosis).c_str(), r.chassis.size());
            for (size_t c = 0; c < r.chassis.size(); ++c)
            {
                std::printf("%s{\"rootBuses\": [", c ? ", " : "");
                for (size_t b = 0; b < r.chassis[c].size(); ++b)
                    std::printf("%s%u", b ? ", " : "", static_cast<unsigned>(r.chassis[c][b]));
                std::printf("]}");
            }
            std::printf("], \"why\": %s}", JsonWarnings(r.why).c_str());
        }
        std::printf("\n]\n");
        return;
    }
    if (reports.empty())
        std::printf("No chassis models are installed.\n");
    for (const tModelReport& r : reports)
    {
        std::printf("%s %s: %zu chassis\n", Shown(r.vendor).c_str(), Shown(r.model).c_str(), r.chassis.size());
        if (r.code != 0)
            std::printf("  %s %s\n", r.code < 0 ? "error" : "warning", DescribeCode(r.code).c_str());
        if (r.code < 0 && !r.diagnosis.Message().empty())
            std::printf("  %s\n", r.diagnosis.Message().shown.c_str());
        if (r.code < 0 && VerboseProblems() && !r.diagnosis.detail.empty())
            std::printf("  detail: %s\n", Shown(r.diagnosis.detail).c_str());
        for (size_t c = 0; c < r.chassis.size(); ++c)
        {
            std::printf("  chassis %zu  root buses", c + 1);
            for (const uint32_t bus : r.chassis[c])
                std::printf("  0x%02X", static_cast<unsigned>(bus));
            std::printf("\n");
        }
        for (const tLiveWarning& why : r.why)
            PrintWarning("  why: ", why);
    }
}

// The live model of each file of the installation (null for a file not
// used, or without a live tree).
std::vector<const tLiveModel*> LiveModelsByFile(const tLiveTree* live, size_t files)
{
    std::vector<const tLiveModel*> models(files, nullptr);
    if (live)
        for (const tLiveModel& model : live->models)
            if (model.file < files && !models[model.file])
                models[model.file] = &model;
    return models;
}

// Why each model's count is 0 or smaller than the tree suggests, from the
// tree read through `bridgeLibrary` and the installation's descriptions
// (those the driver reads, from the registry) discovered over it as check
// --live discovers them. Nothing when the tree or the installation cannot
// be read: the driver's own error then says why.
void ExplainCounts(std::vector<tModelReport>& reports, const tInstallation& installation,
                   const std::string& bridgeLibrary)
{
    if (std::none_of(reports.begin(), reports.end(), [](const tModelReport& r) { return r.code >= 0; }))
        return;
    if (installation.code < 0)
        return;
#ifdef _WIN32
    FILE* quiet = std::fopen("NUL", "w");
#else
    FILE* quiet = std::fopen("/dev/null", "w");
#endif
    if (!quiet)
        return;
    tLiveTree live;
    const bool read = ExamineLiveTree(bridgeLibrary, installation, live, quiet);
    std::fclose(quiet);
    if (!read)
        return;
    for (tModelReport& report : reports)
    {
        const auto model = std::find_if(live.models.begin(), live.models.end(), [&](const tLiveModel& m) {
            return m.vendor == report.vendor && m.model == report.model;
        });
        // Only where the tool's discovery gives what the driver gave.
        if (report.code < 0 || model == live.models.end() || model->code < 0 ||
            model->report.chassis.size() != report.chassis.size())
            continue;
        for (const tLiveWarning* why : CountExplanations(*model))
            report.why.push_back(*why);
    }
}

bool DriverAgrees(const tLiveTree& live)
{
    for (const tLiveModel& model : live.models)
        if (!model.agrees)
            return false;
    return true;
}

// `live`: the live tree of check --live, null without it; `compared`:
// whether its models were checked against the driver; `cause`: what is
// wrong with the installation, when it cannot be read.
void PrintCheck(const tInstallation& installation, const tLiveTree* live, bool compared, bool json,
                const tWords& cause = {})
{
    const std::vector<const tLiveModel*> liveModels = LiveModelsByFile(live, installation.files.size());
    if (json)
    {
        std::printf("{\"directory\": %s, %s, ", Json(DisplayPath(installation.directory)).c_str(),
                    JsonCode(installation.code).c_str());
        if (live)
            std::printf("\"bridgeLibrary\": %s, \"bridgeCount\": %zu, \"driverAgrees\": %s, ",
                        Json(DisplayPath(live->library)).c_str(), live->bridges.size(),
                        !compared             ? "null"
                        : DriverAgrees(*live) ? "true"
                                              : "false");
        std::printf("\"files\": [");
        for (size_t i = 0; i < installation.files.size(); ++i)
        {
            const tFileVerdict& f = installation.files[i];
            std::printf("%s\n  {\"path\": %s, \"indexed\": %s, \"vendor\": %s, \"model\": %s, \"bridges\": %u, %s, "
                        "\"reason\": %s, %s",
                        i ? "," : "", Json(DisplayPath(f.path)).c_str(), f.indexed ? "true" : "false",
                        Json(f.vendor).c_str(), Json(f.model).c_str(), static_cast<unsigned>(f.bridgeCount),
                        JsonCode(f.code).c_str(), Json(f.reason).c_str(), JsonFindings(f).c_str());
            if (live)
            {
                const tLiveModel* model = liveModels[i];
                if (!model)
                    std::printf(", \"live\": null");
                else
                {
                    std::printf(", \"live\": {%s%s, \"chassis\": [", JsonCode(model->code).c_str(),
                                JsonMessageMember(model->code, ModelDiagnosis(*live, *model)).c_str());
                    for (size_t c = 0; c < model->report.chassis.size(); ++c)
                    {
                        std::printf("%s{\"rootBuses\": [", c ? ", " : "");
                        const std::vector<uint32_t>& buses = model->report.chassis[c].rootBuses;
                        for (size_t b = 0; b < buses.size(); ++b)
                            std::printf("%s%u", b ? ", " : "", static_cast<unsigned>(buses[b]));
                        std::printf("]}");
                    }
                    std::printf("], \"consistent\": %s, \"warnings\": %s, \"notes\": %s}",
                                model->code >= 0 && model->warnings.empty() ? "true" : "false",
                                JsonWarnings(model->warnings).c_str(), JsonWarnings(model->notes).c_str());
                }
            }
            std::printf("}");
        }
        std::printf("\n]}\n");
        return;
    }
    const std::string directory = DisplayPath(installation.directory);
    std::printf("Descriptions in %s\n", Shown(directory).c_str());
    if (live && live->bridges.empty())
        std::printf("Live tree: no bridge, read from %s\n  %s\n", Shown(live->emptyWhere).c_str(),
                    Shown(live->emptyFix).c_str());
    else if (live)
        std::printf("Live tree: %zu bridge%s from %s\n", live->bridges.size(), live->bridges.size() == 1 ? "" : "s",
                    ShownPath(live->library).c_str());
    if (installation.code != 0)
        std::printf("  error: %s (%s)\n", installation.reason.c_str(), DescribeCode(installation.code).c_str());
    if (installation.code != 0 && !cause.empty())
        std::printf("  %s\n", cause.shown.c_str());
    for (size_t i = 0; i < installation.files.size(); ++i)
    {
        const tFileVerdict& f = installation.files[i];
        // Files by their name within the description directory.
        const std::string path = DisplayPath(f.path);
        const std::string name =
            path.compare(0, directory.size(), directory) == 0 ? path.substr(directory.size()) : path;
        if (f.indexed)
            std::printf("  %s\n    used: %s %s, %u root-bus bridge%s\n", Shown(name).c_str(), Shown(f.vendor).c_str(),
                        Shown(f.model).c_str(), static_cast<unsigned>(f.bridgeCount), f.bridgeCount == 1 ? "" : "s");
        else
            std::printf("  %s\n    %s: %s%s\n", Shown(name).c_str(), f.scanFails ? "error" : "skipped",
                        Shown(f.reason).c_str(), f.code ? (" (" + DescribeCode(f.code) + ")").c_str() : "");
        PrintFindings(f, name, "    ", stdout);
        const tLiveModel* model = liveModels[i];
        if (!model)
            continue;
        const size_t count = model->report.chassis.size();
        if (model->code < 0)
            std::printf("    live error: discovery fails (%s)\n", DescribeCode(model->code).c_str());
        if (const tWords cause = ModelDiagnosis(*live, *model).cause; !cause.empty())
            std::printf("      %s\n", cause.shown.c_str());
        else if (model->warnings.empty())
            std::printf("    live: %zu chassis, consistent with the tree\n", count);
        else
            std::printf("    live: %zu chassis\n", count);
        for (const tLiveWarning& warning : model->warnings)
            PrintWarning("    live warning: ", warning);
        for (const tLiveWarning& note : model->notes)
            PrintWarning("    live note: ", note);
    }
    if (!live)
        return;
    if (!compared)
        std::printf("Not compared with the driver, which reads the installation the registry names.\n");
    else
        std::printf("%s\n", DriverAgrees(*live) ? "The driver's exports give the same chassis."
                                                : "The driver's exports give other chassis: see the errors.");
}

int Usage(FILE* out, int status)
{
    std::fprintf(out, "usage: chassis-report [--json] [--install-dir DIR] [--library PATH] [VENDOR MODEL ...]\n"
                      "       chassis-report check [--json] [--install-dir DIR] [--live] [--library PATH]\n"
                      "       chassis-report check [--json] FILE...\n"
                      "       chassis-report tree [--json | --dot] [--install-dir DIR] [--library PATH]\n"
                      "       chassis-report record [--library PATH] > machine.topo\n"
                      "       chassis-report record --bundle [--library PATH] > case.bundle\n"
                      "       chassis-report import FILE > machine.topo\n"
                      "       chassis-report --replay machine.topo [COMMAND] [OPTION ...]\n"
                      "       chassis-report describe --vendor V --model M [--library PATH] BRIDGE...\n"
                      "       chassis-report --version\n");
    if (out == stdout)
        std::fprintf(out, "\ncheck shows what a newly started host reads. A running host keeps each model's\n"
                          "description as it first read it until it unloads the driver: install a\n"
                          "description by moving a complete file into the directory, and restart a host\n"
                          "that already read that model.\n"
                          "\ncheck --live and tree read the PCI tree through the bridge library beside the\n"
                          "driver and run each description's discovery with the driver's own code; both\n"
                          "compare it with the driver's exports unless --install-dir is given. A count\n"
                          "of 0, or one smaller than the tree suggests, is explained with the bridges\n"
                          "concerned, by check --live and below the report (why:).\n"
                          "\nimport reads what lspci prints (lspci -vvv -nn, lspci -xxx) and writes its\n"
                          "bridges as record does. --replay runs any command over such a file, through\n"
                          "the driver and the simulated bridge library installed beside it.\n"
                          "\nrecord --bundle writes one file for a support case: the tree, the files of the\n"
                          "description directory as they are, the registry value, versions and settings.\n"
                          "--replay of a bundle uses its descriptions, unless --install-dir names others.\n"
                          "\nVEDOVODIV_TRACE=[2:]FILE (or stderr) makes the driver append a line per call,\n"
                          "with the reason of each failure; level 2 adds discovery's decisions.\n"
                          "\nAn error names what is wrong (the registry file or key, the installation\n"
                          "directory, the bridge library and where it was looked for) and the fix;\n"
                          "--verbose adds the driver's error detail. Under --json a command that fails\n"
                          "writes {\"error\": {\"code\", \"name\", \"message\", ...}} on standard output.\n");
    return status;
}

// A command line that is not understood: what is wrong, then the usage;
// under --json also the error object on standard output.
int UsageError(const tWords& summary, const std::string& argument, bool json)
{
    const tProblem problem = UsageProblem(summary, argument);
    std::fprintf(stderr, "chassis-report: %s\n", summary.shown.c_str());
    if (json)
        std::fputs(JsonError(problem).c_str(), stdout);
    return Usage(stderr, kExitUsage);
}

// The error object of the run's first problem on standard output, in place
// of the command's result.
int JsonFailure()
{
    const tProblem* first = FirstProblem();
    std::fputs(JsonError(first ? *first : UsageProblem("the command failed", "")).c_str(), stdout);
    return kExitProblem;
}

bool IsCommand(const std::string& argument)
{
    return argument == "check" || argument == "record" || argument == "tree" || argument == "import" ||
           argument == "describe";
}

// Whether --json is among the arguments, for the usage errors found before
// it is reached. The values of the options that take one are skipped.
bool WantsJson(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--json")
            return true;
        if (argument == "--library" || argument == "--install-dir")
            ++i;
    }
    return false;
}

// The driver at `library` cannot be loaded, as `error` says.
tProblem DriverLoadProblem(const std::string& library, const std::string& error)
{
    tProblem problem;
    problem.summary = Outside(error);
    problem.members.push_back({"library", Json(DisplayPath(library))});
    return problem;
}

// Loads the driver and compares; false (and says why) when it cannot be
// loaded or disagrees.
bool Compare(const std::string& library, tLiveTree& live)
{
    cDriver driver;
    std::string error;
    if (!driver.Load(library, error))
    {
        ReportProblem(DriverLoadProblem(library, error), stderr);
        return false;
    }
    return CompareWithDriver(driver, live, stderr);
}

// check --live and tree: the live tree over the installation's
// descriptions, compared with the driver's exports when the descriptions
// are the installation's own.
int RunLive(const std::string& library, const std::string& bridgeLibrary, const std::string& installDirectory,
            bool check, bool json, tTreeFormat format)
{
    const tInstallation installation = ExamineInstallation(installDirectory, check);
    bool problems = installation.code < 0;
    for (const tFileVerdict& f : installation.files)
        problems = problems || (check && (!f.indexed || !f.findings.empty())) || f.scanFails;
    tWords cause;
    if (installation.code < 0)
    {
        const tProblem problem = DiagnoseInstallation(installation.code, tWords(installation.reason), installDirectory);
        cause = problem.cause;
        // check shows it among its results.
        if (!check || json)
            ReportProblem(problem, stderr);
    }

    tLiveTree live;
    if (!ExamineLiveTree(bridgeLibrary, installation, live, stderr))
    {
        if (json)
            return JsonFailure();
        if (check)
            PrintCheck(installation, nullptr, false, json, cause);
        return kExitProblem;
    }
    const bool compared = installDirectory.empty();
    if (compared && !Compare(library, live))
        problems = true;
    for (const tLiveModel& model : live.models)
        problems = problems || model.code < 0 || (check && !model.warnings.empty());
    problems = problems || live.readFailures;
    if (json && FirstProblem())
        return JsonFailure();
    if (check)
        PrintCheck(installation, &live, compared, json, cause);
    else
        PrintTree(live, installation, compared, format, stdout);
    return problems ? kExitProblem : kExitOk;
}
} // namespace

int main(int argc, char** argv)
{
    // --replay FILE first: the command after it runs over that tree.
    std::string replay;
    if (argc > 2 && std::strcmp(argv[1], "--replay") == 0)
    {
        replay = argv[2];
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (argc > 1 && std::strcmp(argv[1], "describe") == 0)
        return RunDescribe(argc - 2, argv + 2, replay);
    const bool wantsJson = WantsJson(argc, argv);
    bool json = false;
    bool dot = false;
    bool live = false;
    bool bundle = false;
    bool libraryGiven = false;
    std::string command;
    std::string library = cDriver::DefaultPath();
    std::string installDirectory;
    bool installDirectoryGiven = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h")
            return Usage(stdout, kExitOk);
        if (argument == "--version")
            return PrintVersion(stdout);
        if (argument == "--json")
            json = true;
        else if (argument == "--dot")
            dot = true;
        else if (argument == "--live")
            live = true;
        else if (argument == "--bundle")
            bundle = true;
        else if (argument == "--verbose")
            SetVerboseProblems(true);
        else if (argument == "--library" && i + 1 < argc)
        {
            library = argv[++i];
            libraryGiven = true;
        }
        else if (argument == "--install-dir" && i + 1 < argc)
        {
            installDirectory = argv[++i];
            installDirectoryGiven = true;
        }
        else if (argument == "--replay")
            return UsageError(i == 1 ? tWords("--replay needs a value: a recorded or imported topology file")
                                     : tWords("--replay comes first, before the command"),
                              argument, wantsJson);
        else if (argument == "--library" || argument == "--install-dir")
            return UsageError(tWords(argument) + " needs a value: " +
                                  (argument == "--library" ? "the path of the driver" : "a directory"),
                              argument, wantsJson);
        else if (IsCommand(argument) && i == 1)
            command = argument;
        else if (!argument.empty() && argument[0] == '-')
            return UsageError("unknown option " + Outside(argument), argument, wantsJson);
        else
            names.push_back(argument);
    }
    if (command == "import")
    {
        if (!replay.empty())
            return UsageError("import reads lspci's output, not a recorded tree: --replay does not go with import",
                              "--replay", wantsJson);
        if (names.empty())
            return UsageError("import needs a file: what lspci printed", "import", wantsJson);
        if (names.size() > 1)
            return UsageError("import takes one file: " + Outside(names[1]), names[1], wantsJson);
        const char* option = json                    ? "--json"
                             : dot                   ? "--dot"
                             : live                  ? "--live"
                             : bundle                ? "--bundle"
                             : libraryGiven          ? "--library"
                             : installDirectoryGiven ? "--install-dir"
                                                     : nullptr;
        if (option)
            return UsageError(tWords("import writes a topology file and loads nothing: ") + option +
                                  " does not go with import",
                              option, wantsJson);
        return ImportCommand(names[0], stdout, stderr);
    }
    const bool check = command == "check";
    const bool record = command == "record";
    const bool tree = command == "tree";
    // An empty --install-dir would mean the registry's installation.
    const bool badDirectory = installDirectoryGiven && installDirectory.empty();
    if (command.empty() && names.size() % 2 != 0)
    {
        const std::string& odd = names.back();
        if (names.size() == 1 && IsCommand(odd))
            return UsageError("the command " + tWords(odd) + " must come first", odd, wantsJson);
        if (names.size() == 1 && odd == argv[1])
            return UsageError(
                "unknown command " + Outside(odd) +
                    " (the commands are check, tree, describe, record and import; a report takes a vendor "
                    "and a model, in pairs)",
                odd, wantsJson);
        return UsageError("the vendor " + Outside(odd) + " has no model: vendor and model go in pairs", odd, wantsJson);
    }
    // check FILE...: the files alone, without an installation or a tree.
    const bool checkFiles = check && !names.empty();
    if (!command.empty() && !names.empty() && !checkFiles)
        return UsageError(tWords(command) + " takes no vendor and model: " + Outside(names.front()), names.front(),
                          wantsJson);
    if (installDirectoryGiven && !check && !tree && !command.empty())
        return UsageError("--install-dir goes only with check, tree and the report", "--install-dir", wantsJson);
    if (badDirectory)
        return UsageError("--install-dir needs a directory, not an empty text", "--install-dir", wantsJson);
    if (record && json)
        return UsageError("record writes a topology file, not JSON: --json does not go with record", "--json",
                          wantsJson);
    if (bundle && !record)
        return UsageError("--bundle goes only with record", "--bundle", wantsJson);
    if (dot && !tree)
        return UsageError("--dot goes only with tree", "--dot", wantsJson);
    if (dot && json)
        return UsageError("--json and --dot do not go together", "--dot", wantsJson);
    if (live && !check)
        return UsageError("--live goes only with check", "--live", wantsJson);
    if (check && libraryGiven && !live)
        return UsageError("check loads no driver: --library goes with check only together with --live", "--library",
                          wantsJson);
    if (checkFiles && (installDirectoryGiven || live))
        return UsageError(tWords("check FILE... reads the named files alone: ") + (live ? "--live" : "--install-dir") +
                              " does not go with files",
                          live ? "--live" : "--install-dir", wantsJson);
    if (checkFiles)
        return RunCheckFiles(names, json, stdout) == 0 ? kExitOk : kExitProblem;

    std::string bridgeLibrary = BridgeLibraryBeside(library);
    if (!replay.empty() && !StartReplay(replay, library, bridgeLibrary, stderr, !installDirectoryGiven))
        return json ? JsonFailure() : kExitProblem;
    SetReplayedRecording(replay);

    if (record && bundle)
        return RecordBundle(library, bridgeLibrary, stdout, stderr) == 0 ? kExitOk : kExitProblem;
    if (record)
        return RecordTree(bridgeLibrary, stdout, stderr) == 0 ? kExitOk : kExitProblem;

    if (tree || (check && live))
        return RunLive(library, bridgeLibrary, installDirectory, check, json,
                       dot    ? tTreeFormat::dot
                       : json ? tTreeFormat::json
                              : tTreeFormat::text);

    if (check)
    {
        const tInstallation installation = ExamineInstallation(installDirectory, true);
        tWords cause;
        if (installation.code < 0)
        {
            const tProblem problem =
                DiagnoseInstallation(installation.code, tWords(installation.reason), installDirectory);
            cause = problem.cause;
            if (json)
            {
                ReportProblem(problem, stderr);
                return JsonFailure();
            }
        }
        PrintCheck(installation, nullptr, false, json, cause);
        bool problems = installation.code < 0;
        for (const tFileVerdict& f : installation.files)
            problems = problems || !f.indexed || !f.findings.empty();
        return problems ? kExitProblem : kExitOk;
    }

    // The driver reads the installation from the registry: given one, it
    // reads a registry of this run's own that names it.
    tWords why;
    if (installDirectoryGiven && !UsePrivateRegistry(InstallValueFor(installDirectory), why))
    {
        ReportProblem(UsageProblem("--install-dir cannot be given to the driver: " + why, "--install-dir"), stderr);
        return json ? JsonFailure() : kExitProblem;
    }
    std::vector<tModelReport> reports;
    bool incomplete = false;
    // The models to list, and which of those named are installed.
    const tInstallation installation = ExamineInstallation(installDirectory);
    if (names.empty())
    {
        if (installation.code < 0)
        {
            ReportProblem(DiagnoseInstallation(installation.code, tWords(installation.reason), installDirectory),
                          stderr);
            return json ? JsonFailure() : kExitProblem;
        }
        for (const tFileVerdict& f : installation.files)
        {
            if (f.indexed)
                reports.push_back({f.vendor, f.model, 0, {}, {}, {}});
            // Its model cannot be known, and the driver fails while it lasts.
            else if (f.scanFails)
            {
                std::fprintf(stderr, "chassis-report: %s: %s\n", ShownPath(f.path).c_str(), Shown(f.reason).c_str());
                incomplete = true;
            }
        }
        // In the driver's own key order: vendor, then model, byte by byte.
        std::sort(reports.begin(), reports.end(), [](const tModelReport& a, const tModelReport& b) {
            return std::tie(a.vendor, a.model) < std::tie(b.vendor, b.model);
        });
    }
    for (size_t i = 0; i < names.size(); i += 2)
        reports.push_back({names[i], names[i + 1], 0, {}, {}, {}});

    cDriver driver;
    std::string error;
    if (!driver.Load(library, error))
    {
        ReportProblem(DriverLoadProblem(library, error), stderr);
        return json ? JsonFailure() : kExitProblem;
    }
    std::vector<cDriver::tQuestion> questions;
    for (const tModelReport& report : reports)
        questions.push_back(
            {report.vendor, report.model,
             std::any_of(installation.files.begin(), installation.files.end(), [&](const tFileVerdict& f) {
                 return f.indexed && f.vendor == report.vendor && f.model == report.model;
             })});
    std::vector<cDriver::tAnswer> answers = driver.QueryAll(questions);
    bool failed = incomplete;
    for (size_t m = 0; m < reports.size(); ++m)
    {
        tModelReport& report = reports[m];
        report.code = answers[m].code;
        report.chassis = std::move(answers[m].chassis);
        if (report.code == qmhwdberr_noDescription)
            report.diagnosis = DiagnoseMissingModel(report.vendor, report.model);
        else if (report.code < 0)
            report.diagnosis = FromBridgeLibrary(report.code)
                                   ? DiagnoseBridgeCode(report.code, bridgeLibrary, report.vendor, report.model)
                                   : DiagnoseDriverCode(report.code, library);
        failed = failed || report.code < 0;
    }
    // The installation as the driver reads it, from the registry: with
    // --install-dir the run's own, whose value names DIR as the driver
    // wants it (paths are shown as the driver forms them).
    const tInstallation registered = installDirectory.empty() ? tInstallation() : ExamineInstallation("");
    ExplainCounts(reports, installDirectory.empty() ? installation : registered, bridgeLibrary);
    PrintReports(reports, json);
    return failed ? kExitProblem : kExitOk;
}

#include "Describe.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "CheckFiles.h"
#include "Descriptions.h"
#include "Driver.h"
#include "Live.h"
#include "PrivateInstallation.h"
#include "Record.h"
#include "Replay.h"
#include "Text.h"
#include "driver_tools/inifile/IniDocument.h"
#include "driver_tools/inifile/IniTokenizer.h"
#include "hardware_database/cPxiDeviceDbManager.h"
#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "base/hexdigit.h"
#include "platform/payload.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace
{
constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;
using tDescription = cPxieChassisDriverDescIni;

int Usage()
{
    std::fprintf(stderr, "usage: chassis-report describe --vendor V --model M [--library PATH] BRIDGE...\n"
                         "  BRIDGE: a slot path as tree prints it (MR00:1C,00) or a PCI address\n"
                         "  ([DDDD:]BB:DD.F); one stands for the bridges directly below it.\n");
    return kExitUsage;
}

// What is wrong first, then the usage.
int UsageError(const std::string& what)
{
    std::fprintf(stderr, "chassis-report: %s\n", what.c_str());
    return Usage();
}

std::string PairText(uint16_t first, uint16_t second)
{
    return Format("%04x:%04x", first, second);
}

// Whether `text` has the form of a PCI address, [DDDD:]BB:DD.F in
// hexadecimal digits and nothing else; its parts (domain, bus, device,
// function) when it has. Whether they are in range is the caller's; a part
// above 32 bits reads as 2^32.
bool AddressForm(const std::string& text, uint64_t parts[4])
{
    std::vector<uint64_t> numbers;
    std::string separators;
    for (size_t at = 0;;)
    {
        const size_t start = at;
        uint64_t value = 0;
        for (int digit; at < text.size() && (digit = HexDigitValue(text[at])) >= 0; ++at)
            value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(digit), uint64_t{1} << 32);
        if (at == start)
            return false;
        numbers.push_back(value);
        if (at == text.size())
            break;
        if (numbers.size() == 4 || (text[at] != ':' && text[at] != '.'))
            return false;
        separators += text[at++];
    }
    if (separators != "::." && separators != ":.")
        return false;
    parts[0] = numbers.size() == 4 ? numbers[0] : 0;
    std::copy(numbers.end() - 3, numbers.end(), parts + 1);
    return true;
}

// How much of `text` reads as a slot path as tree prints it, "MR" and a
// kind of two hexadecimal digits, ":", then elements of two hexadecimal
// digits joined by ","; letter case ignored.
size_t SlotPathForm(const std::string& text)
{
    const auto hex = [&](size_t at) {
        return at + 2 <= text.size() && HexDigitValue(text[at]) >= 0 && HexDigitValue(text[at + 1]) >= 0;
    };
    if (text.size() < 2 || std::toupper(static_cast<unsigned char>(text[0])) != 'M' ||
        std::toupper(static_cast<unsigned char>(text[1])) != 'R')
        return 0;
    if (!hex(2))
        return 2;
    if (text.size() < 5 || text[4] != ':')
        return 4;
    size_t valid = 5;
    for (size_t at = 5; hex(at);)
    {
        valid = at + 2;
        if (valid == text.size() || text[valid] != ',')
            break;
        at = valid + 1;
    }
    return valid;
}

// What tree a bridge was looked for in: a tree read from the wrong place
// (the sysfs root or the topology forgotten) has other bridges, or none.
std::string Among(const tLiveTree& tree)
{
    const tTreeSource source = TreeSource(tree.library);
    if (tree.bridges.empty())
        return ": the tree read from " + source.where + " has no bridge. " + source.fix;
    return " among the " + std::to_string(tree.bridges.size()) + (tree.bridges.size() == 1 ? " bridge" : " bridges") +
           " read from " + source.where;
}

// The bridge an argument names, as an index in the tree; says why not on
// standard error.
bool Resolve(const std::string& argument, const tLiveTree& tree, cPciBrdWrapper_sc* session, size_t& index)
{
    uint64_t parts[4] = {};
    const bool address = AddressForm(argument, parts);
    if (address)
    {
        // The bridge libraries take the domain and bus as one 32-bit bus
        // number, domain * 256 + bus: a larger part would name another bus.
        static const struct
        {
            const char* what;
            uint64_t most;
        } ranges[] = {{"domain", 0xFFFFFF}, {"bus", 0xFF}, {"device", 0x1F}, {"function", 7}};
        for (size_t i = 0; i < 4; ++i)
            if (parts[i] > ranges[i].most)
            {
                std::fprintf(stderr, "chassis-report: %s is not a PCI address: its %s is above 0x%llx\n",
                             Shown(argument).c_str(), ranges[i].what, static_cast<unsigned long long>(ranges[i].most));
                return false;
            }
    }
    else
    {
        const size_t valid = SlotPathForm(argument);
        if (valid == 0)
        {
            std::fprintf(stderr,
                         "chassis-report: %s is neither a slot path (MR00:1C,00) nor a PCI address "
                         "([DDDD:]BB:DD.F)\n",
                         Shown(argument).c_str());
            return false;
        }
        if (valid != argument.size())
        {
            std::fprintf(stderr,
                         "chassis-report: %s is not a slot path as tree prints it (MR, a kind of two hexadecimal "
                         "digits, \":\", then elements of two hexadecimal digits joined by \",\"): %s does not "
                         "go on with %s\n",
                         Shown(argument).c_str(), Shown(argument.substr(0, valid)).c_str(),
                         ShownInQuotes(argument.substr(valid)).c_str());
            return false;
        }
        // Slot paths are matched without regard to case, as the libraries'
        // search by slot path matches them.
        std::string upper = argument;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (index = 0; index < tree.bridges.size(); ++index)
            if (tree.bridges[index].slotPathCode == 0 && tree.bridges[index].slotPath == upper)
                return true;
        std::fprintf(stderr, "chassis-report: no bridge has the slot path %s%s\n", Shown(upper).c_str(),
                     Shown(Among(tree)).c_str());
        return false;
    }
    const uint32_t domain = static_cast<uint32_t>(parts[0]);
    const uint32_t bus = static_cast<uint32_t>(parts[1]);
    const uint32_t device = static_cast<uint32_t>(parts[2]);
    const uint32_t function = static_cast<uint32_t>(parts[3]);
    uint32_t reference = 0;
    tPayloadOwner found;
    if (session)
        session->FindBridgeByAddress(domain * 256 + bus, device, function, reference, found.Get());
    if (!session || IsError(found.Get()))
    {
        std::fprintf(stderr, "chassis-report: no bridge at %s%s\n", Shown(argument).c_str(),
                     Shown(Among(tree)).c_str());
        return false;
    }
    for (index = 0; index < tree.bridges.size(); ++index)
        if (tree.bridges[index].reference == reference)
            return true;
    std::fprintf(stderr, "chassis-report: the bridge at %s is not in the library's list\n", Shown(argument).c_str());
    return false;
}

// A value as the driver's INI engine reads it back unchanged, or false.
bool Written(const std::string& value, std::string& line)
{
    ini::tOptions options = ini::DefaultOptions();
    options.exactNames = true;
    if (value.empty() || value.find_first_of("\r\n") != std::string::npos || value.find('\0') != std::string::npos)
        return false;
    // Quotes only where the engine would change the value without them.
    const ini::tText text{value.data(), value.size()};
    if (ini::Trim(text).length == value.size() && ini::StrippedQuote(options, text) == 0)
    {
        line = value;
        return true;
    }
    const int quote = ini::QuoteForWriting(options, text, '"');
    if (quote < 0)
        return false;
    line = quote ? std::string(1, static_cast<char>(quote)) + value + static_cast<char>(quote) : value;
    return true;
}

std::string Buses(const std::vector<uint32_t>& buses)
{
    std::string text;
    for (const uint32_t bus : buses)
        text += Format("  0x%02X", static_cast<unsigned>(bus));
    return text;
}

// Why no description can tell the chosen bridges apart, or empty: a
// description names a bridge by its subsystem pair alone.
std::string Impossible(const tLiveTree& tree, const std::vector<size_t>& chosen)
{
    std::map<std::pair<uint16_t, uint16_t>, std::vector<size_t>> byPair;
    for (const size_t index : chosen)
    {
        const tLiveBridge& bridge = tree.bridges[index];
        if (!bridge.hasIds)
            return tree.Name(bridge.reference) + ": its identifiers cannot be read (" + DescribeCode(bridge.idsCode) +
                   "), and a description names a bridge by them";
        byPair[{bridge.subsystemVendorId, bridge.subsystemId}].push_back(index);
    }
    if (byPair.size() == chosen.size())
        return "";
    std::string text;
    for (const auto& pair : byPair)
    {
        if (pair.second.size() < 2)
            continue;
        std::string names;
        for (const size_t index : pair.second)
            names += (names.empty() ? "" : ", ") + tree.bridges[index].slotPath;
        text += (text.empty() ? "" : "; ") + names + " share the subsystem pair " +
                PairText(pair.first.first, pair.first.second);
    }
    const std::string reason =
        byPair.size() == 1
            ? "every one of these bridges has the subsystem pair " +
                  PairText(byPair.begin()->first.first, byPair.begin()->first.second) +
                  ", so the first entry would match them all and each would start a chassis of its own"
            : text + ": entries for them match each of them alike, and discovery cannot tell which is which";
    return "no description can work: a description names a root-bus bridge by its subsystem vendor and subsystem "
           "identifiers only, and " +
           reason +
           ". The chassis' ports need distinct subsystem pairs (the chassis maker programs them in the switch's "
           "EEPROM)";
}
} // namespace

int PrintVersion(FILE* out)
{
    std::fprintf(out, "chassis-report %s\n", VEDO_VERSION);
    return kExitOk;
}

int RunDescribe(int argc, char** argv, const std::string& replay)
{
    std::string vendor;
    std::string model;
    bool vendorGiven = false;
    bool modelGiven = false;
    std::string library = cDriver::DefaultPath();
    std::vector<std::string> bridges;
    for (int i = 0; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h")
        {
            Usage();
            return kExitOk;
        }
        if (argument == "--version")
            return PrintVersion(stdout);
        if (argument == "--vendor" && i + 1 < argc)
        {
            vendor = argv[++i];
            vendorGiven = true;
        }
        else if (argument == "--model" && i + 1 < argc)
        {
            model = argv[++i];
            modelGiven = true;
        }
        else if (argument == "--library" && i + 1 < argc)
            library = argv[++i];
        else if (argument == "--vendor" || argument == "--model" || argument == "--library")
            return UsageError(argument + " needs a value");
        else if (!argument.empty() && argument[0] == '-')
            return UsageError("unknown option " + Shown(argument) + " of describe");
        else
            bridges.push_back(argument);
    }
    std::string vendorLine;
    std::string modelLine;
    if (!vendorGiven || !modelGiven)
        return UsageError(std::string("describe needs ") + (vendorGiven ? "--model" : "--vendor"));
    if (bridges.empty())
        return UsageError("describe needs a bridge: a slot path as tree prints it or a PCI address");
    if (!Written(vendor, vendorLine) || !Written(model, modelLine))
        return UsageError("a vendor or model must be one line of text, not empty");

    // The tree as check --live reads it, with no description.
    std::string bridgeLibrary = BridgeLibraryBeside(library);
    if (!replay.empty() && !StartReplay(replay, library, bridgeLibrary, stderr))
        return kExitProblem;
    SetReplayedRecording(replay);
    tLiveTree tree;
    if (!ExamineLiveTree(bridgeLibrary, tInstallation(), tree, stderr))
        return kExitProblem;
    std::vector<size_t> chosen;
    {
        // Addresses are looked up with the library's own search.
        const std::unique_ptr<cPciBrdWrapper_sc> session = OpenBridgeSession(bridgeLibrary, stderr);
        for (const std::string& argument : bridges)
        {
            size_t index = 0;
            if (!Resolve(argument, tree, session.get(), index))
                return kExitProblem;
            chosen.push_back(index);
        }
    }
    std::string what;
    if (chosen.size() == 1)
    {
        const size_t parent = chosen.front();
        chosen = tree.ChildrenOf(parent);
        what = "the bridges directly below " + Shown(tree.Name(tree.bridges[parent].reference));
        if (chosen.empty())
        {
            std::fprintf(stderr, "chassis-report: %s has no bridge directly below it\n",
                         Shown(tree.Name(tree.bridges[parent].reference)).c_str());
            return kExitProblem;
        }
    }
    else
        what = "the bridges named";
    for (size_t a = 0; a < chosen.size(); ++a)
        for (size_t b = a + 1; b < chosen.size(); ++b)
            if (chosen[a] == chosen[b])
            {
                std::fprintf(stderr, "chassis-report: %s is named twice\n",
                             Shown(tree.bridges[chosen[a]].slotPath).c_str());
                return kExitUsage;
            }
    const std::string impossible = Impossible(tree, chosen);
    if (!impossible.empty())
    {
        std::fprintf(stderr, "chassis-report: %s\n", Shown(impossible).c_str());
        return kExitProblem;
    }

    std::string draft = std::string("; ") + "Drafted by chassis-report describe from the live tree: " + what + ".\n" +
                        "; Check it with chassis-report check before installing it.\n[" +
                        tDescription::kChassisSection + "]\n" + tDescription::kVendorKey + "=" + vendorLine + "\n" +
                        tDescription::kModelKey + "=" + modelLine + "\n\n[" + tDescription::kBridgeSection + "]\n";
    for (size_t position = 0; position < chosen.size(); ++position)
    {
        const tLiveBridge& bridge = tree.bridges[chosen[position]];
        char key[tDescription::kBridgeKeySize];
        tDescription::FormatBridgeKey(static_cast<uint32_t>(position + 1), key);
        draft += "; " + Shown(tree.Name(bridge.reference)) + "\n" + key + "=" +
                 PairText(bridge.subsystemVendorId, bridge.subsystemId) + "\n";
    }
    std::fputs(draft.c_str(), stdout);
    std::fflush(stdout);

    // The draft alone in an installation of its own, read and tried as
    // check --live reads and tries an installed description.
    const cScratchDirectory scratch("chassis-report-describe");
    const std::filesystem::path directory = scratch.Path() / "PXIe Chassis";
    std::error_code error;
    if (scratch.Path().empty() || !std::filesystem::create_directory(directory, error))
    {
        std::fprintf(stderr, "chassis-report: no scratch directory for trying the draft\n");
        return kExitProblem;
    }
    const std::filesystem::path file = directory / "draft.ini";
    {
        std::ofstream out(file, std::ios::binary);
        out << draft;
        if (!out.flush())
        {
            std::fprintf(stderr, "chassis-report: the draft cannot be written for trying it\n");
            return kExitProblem;
        }
    }
#ifndef _WIN32
    chmod(file.c_str(), 0644); // readable as an installed one must be
#endif
    const tInstallation installation = ExamineInstallation(scratch.Path().u8string());
    tLiveTree tried;
    if (!ExamineLiveTree(bridgeLibrary, installation, tried, stderr))
        return kExitProblem;

    bool same = tried.bridges.size() == tree.bridges.size();
    for (size_t index = 0; same && index < tree.bridges.size(); ++index)
        same = tried.bridges[index].reference == tree.bridges[index].reference &&
               tried.bridges[index].slotPath == tree.bridges[index].slotPath;
    if (!same)
    {
        std::fprintf(stderr, "chassis-report: the tree changed while the draft was tried: run describe again\n");
        return kExitProblem;
    }
    if (installation.files.size() != 1 || !installation.files.front().indexed || tried.models.size() != 1)
    {
        std::fprintf(stderr, "chassis-report: the driver does not read the draft\n");
        if (installation.files.size() == 1)
            PrintFindings(installation.files.front(), "draft", "  ", stderr);
        return kExitProblem;
    }
    const tFileVerdict& verdict = installation.files.front();
    const tLiveModel& found = tried.models.front();
    PrintFindings(verdict, "draft", "", stderr);
    if (found.code < 0)
    {
        std::fprintf(stderr, "live error: discovery with the draft fails (%s)\n", DescribeCode(found.code).c_str());
        if (const tWords cause = ModelDiagnosis(tried, found).cause; !cause.empty())
            std::fprintf(stderr, "  %s\n", cause.shown.c_str());
        return kExitProblem;
    }
    std::fprintf(stderr, "With the draft alone, the driver finds %zu chassis of %s %s:\n", found.report.chassis.size(),
                 Shown(vendor).c_str(), Shown(model).c_str());
    size_t ours = 0;
    for (size_t c = 0; c < found.chassis.size(); ++c)
    {
        bool exact = found.chassis[c].size() == chosen.size();
        for (size_t p = 0; exact && p < chosen.size(); ++p)
            exact =
                found.chassis[c][p].entry == p + 1 && found.chassis[c][p].bridge == tree.bridges[chosen[p]].reference;
        if (exact && !ours)
            ours = c + 1;
        std::fprintf(stderr, "  chassis %zu  root buses%s%s\n", c + 1, Buses(found.report.chassis[c].rootBuses).c_str(),
                     exact ? "  (these bridges)" : "");
    }
    // Other chassis of the tree are not the draft's: tried alone, it names
    // none of their bridges, which check --live would count against it.
    bool silent = verdict.findings.empty();
    for (const tLiveWarning& warning : found.warnings)
    {
        if (warning.rule == "unnamed-bridges")
            continue;
        silent = false;
        std::fprintf(stderr, "live warning: %s\n", Shown(warning.summary).c_str());
        for (const std::string& item : warning.items)
            std::fprintf(stderr, "  %s\n", Shown(item).c_str());
        std::fprintf(stderr, "  %s\n", Shown(warning.advice).c_str());
    }
    if (ours && silent)
    {
        std::fprintf(stderr,
                     "The draft finds these bridges as chassis %zu, in the order given, and check --live "
                     "has nothing to say about it.\n",
                     ours);
        return kExitOk;
    }
    std::fprintf(stderr, "%s\n",
                 !ours ? "The draft finds no chassis made of exactly these bridges in this order: it does not "
                         "describe them."
                       : "The draft finds these bridges as a chassis, but check --live would warn of it (above).");
    return kExitProblem;
}

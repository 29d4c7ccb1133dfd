// The live tree: every bridge the bridge library beside the driver reports,
// read through the entry points the driver itself calls (the search with
// every identifier unset, slot paths, attribute 0x20000300) and, to show
// what a description needs, each bridge's identifiers and secondary bus
// (attribute 0x20000301 of this project's libraries), and each
// installed description's discovery over it by the driver's own code
// (discovery::ReportDiscovery), with what about the result is likely not
// what the description's author meant. The grouping is the driver's: the
// tool only reads it, and checks it against the loaded driver's exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Descriptions.h"
#include "Diagnose.h"
#include "Driver.h"
#include "driver_tools/slotpath/cSlotPath.h"
#include "source/qm/ChassisDiscovery.h"

// How a bridge whose root bus read answered that no bus lies behind it
// (qmpcibrderr_noBusBehind) is named.
constexpr char kNotConfigured[] = "not configured: no bus behind it";

struct tLiveBridge
{
    static constexpr size_t kNoParent = static_cast<size_t>(-1);
    uint32_t reference = 0;
    cSlotPath path;
    std::string slotPath;     // its text; empty when it could not be read
    int32_t slotPathCode = 0; // the library's error reading it
    bool hasRootBus = false;
    uint32_t rootBus = 0;    // attribute 0x20000300
    int32_t rootBusCode = 0; // the library's error reading it
    // Shown only; discovery reads none of them.
    bool hasAddress = false; // GetBridgeAddress answered a PCI address
    uint32_t bus = 0;        // domain * 256 + bus, as both our libraries number buses
    uint32_t device = 0;
    uint32_t function = 0;
    bool hasIds = false;
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
    uint16_t subsystemVendorId = 0;
    uint16_t subsystemId = 0;
    int32_t idsCode = 0;
    bool hasSecondaryBus = false;
    uint32_t secondaryBus = 0; // attribute 0x20000301
    int32_t secondaryBusCode = 0;
    // The bridge whose slot path is the longest proper leading part of this
    // one's (index in tLiveTree::bridges).
    size_t parent = kNoParent;
};

struct tLiveWarning
{
    // not-configured, below-anchor, short-chassis, left-over, tie,
    // shared-bridge, unmatched-entry, default-pair, unnamed-bridges,
    // no-bridge; for a note, no-match or no-entries
    std::string rule;
    std::string summary;            // what was found, ending in ":" when items follow
    std::vector<std::string> items; // the bridges or entries, one each
    std::string advice;             // what it likely means

    // The whole warning as one line.
    std::string Text() const;
};

// One chassis as discovery built it: (entry, bridge) per position, from 1.
struct tPosition
{
    uint32_t entry = 0;
    uint32_t bridge = 0;
};

struct tLiveModel
{
    size_t file = 0; // in tInstallation::files
    std::string vendor;
    std::string model;
    int32_t code = 0; // of the discovery
    // The error detail of the library call a failed discovery stopped at
    // (with the library's reason when it gave one); empty otherwise.
    std::string detail;
    discovery::tDiscoveryReport report;
    std::vector<std::vector<tPosition>> chassis;
    // (entry, bridge) -> (chassis, position), both from 1, of `chassis`.
    std::map<std::pair<uint32_t, uint32_t>, std::pair<size_t, size_t>> places;
    std::vector<tLiveWarning> warnings;
    // Why a count of 0 is no fault of the description or the tree: no
    // entry, or no bridge that an entry or anything like a chassis' names.
    std::vector<tLiveWarning> notes;
    // The loaded driver's answers (cDriver::QueryAll), when compared.
    bool compared = false;
    bool agrees = false;
    int32_t driverCode = 0;
    std::vector<std::vector<uint32_t>> driverChassis;
};

// Where one bridge stands in one model's discovery.
struct tMatch
{
    const tLiveModel* model = nullptr;
    uint32_t entry = 0;
    size_t chassis = 0;  // from 1; 0 when it went to none
    size_t position = 0; // from 1
};

struct tLiveTree
{
    std::string library;
    std::vector<tLiveBridge> bridges; // in the library's order, each once
    std::vector<tLiveModel> models;   // in the driver's key order
    bool readFailures = false;        // a slot path or root bus could not be read
    // Where the library read the tree and what to do, said when it holds
    // no bridge (TreeSource); empty otherwise.
    std::string emptyWhere;
    std::string emptyFix;

    // Where a match stands, by model index (see MatchesOf).
    struct tMatchPlace
    {
        size_t model;
        uint32_t entry;
        size_t chassis;
        size_t position;
    };
    // Made once by ExamineLiveTree, so that a tree of many bridges is drawn
    // and checked in about linear time: the index of each reference in
    // `bridges`, the children of each bridge and the roots in drawing
    // order, and the matches of each matched bridge.
    std::unordered_map<uint32_t, size_t> indexes;
    std::vector<std::vector<size_t>> children;
    std::vector<size_t> roots;
    std::unordered_map<uint32_t, std::vector<tMatchPlace>> matches;

    const tLiveBridge* Find(uint32_t reference) const;
    // The bridge's index in `bridges`, or tLiveBridge::kNoParent.
    size_t IndexOf(uint32_t reference) const;
    // "MR00:1C,00 (root bus 0x02)".
    std::string Name(uint32_t reference) const;
    // "0000:01:00.0" as lspci -D writes it, or empty when the library gave
    // the bridge no address.
    static std::string AddressOf(const tLiveBridge& bridge);
    // Every (model, entry) that matches the bridge, in model and entry order.
    std::vector<tMatch> MatchesOf(uint32_t reference) const;
    // Indexes of the bridges in drawing order: by kind, then depth first,
    // siblings by slot path and then in the library's order; bridges without
    // a slot path last.
    std::vector<size_t> DrawingOrder() const;
    const std::vector<size_t>& ChildrenOf(size_t parent) const; // kNoParent: the roots
};

// The warnings and notes that say why the model's count is 0 or smaller
// than the tree suggests: no bridge in the tree, bridges like the chassis'
// whose pairs no entry names, bridges left over, ports not configured.
std::vector<const tLiveWarning*> CountExplanations(const tLiveModel& model);

// The recording --replay runs over, for TreeSource to name; set before the
// tree is read.
void SetReplayedRecording(const std::string& recording);

// Where the bridge library at `libraryPath` reads its tree, in words
// (`where`): the replayed recording; the simulated library with the topology
// QMPCIBRD_SIM_TOPOLOGY names or without one; the Linux library below /sys
// or the directory QMPCIBRD_SYSFS_ROOT names; or a library the tool does not
// know. Which of this project's libraries it is, the tool finds in the
// library's file, which names the setting it reads. `fix`: what to do when
// that gives no bridge.
struct tTreeSource
{
    std::string where;
    std::string fix;
};
tTreeSource TreeSource(const std::string& libraryPath);

// Reads the tree through the library at `libraryPath` and runs the
// discovery of every indexed description of `installation` over the same
// session, which is closed and the library unloaded before it returns.
// False when the library cannot be used at all (why goes to `errors`).
bool ExamineLiveTree(const std::string& libraryPath, const tInstallation& installation, tLiveTree& tree, FILE* errors);

// Why the model's discovery over the tree failed, as far as the library
// said (an empty cause otherwise): for the text and JSON outputs.
tProblem ModelDiagnosis(const tLiveTree& tree, const tLiveModel& model);

// Why the driver's discovery of (vendor, model) failed with `code`, as far
// as the bridge library at `libraryPath` can say: the tool opens a session
// there itself as the driver did and, when that succeeds, runs the model's
// discovery over it (its description from the registry's installation); a
// failure with the same code gives the library's reason as the cause.
// Otherwise the cause stays empty.
tProblem DiagnoseBridgeCode(int32_t code, const std::string& libraryPath, const std::string& vendor,
                            const std::string& model);

// Asks the loaded driver for every model of the tree (cDriver::QueryAll:
// one UpdateCache where that answers as GetCount per model would) and
// compares its answers with the discovery shown. Each disagreement goes to
// `errors` as an error line; returns whether all agree.
bool CompareWithDriver(const cDriver& driver, tLiveTree& tree, FILE* errors);

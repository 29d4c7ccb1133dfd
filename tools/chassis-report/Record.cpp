#include "Record.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Diagnose.h"
#include "bridge_libraries/api/qmpcibrd_codes.h"
#include "bridge_libraries/tree/Answers.h"
#include "bridge_libraries/tree/BridgeTree.h"
#include "bridge_libraries/tree/TopologyText.h"
#include "platform/errorcodes.h"
#include "platform/payload.h"
#include "Text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#endif

namespace
{
std::string Hex(uint32_t value)
{
    return Format("0x%x", value);
}
} // namespace

std::string MachineName()
{
#ifdef _WIN32
    // The version the system gives programs without a manifest is 6.2;
    // ntdll's own call gives the real one.
    std::string name = "Windows";
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    using tGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto getVersion =
        ntdll ? reinterpret_cast<tGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (getVersion && getVersion(&version) == 0)
        name += Format(" %lu.%lu.%lu", version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber);
    name += sizeof(void*) == 8 ? ", x64 program" : ", x86 program";
    using tWineVersion = const char*(CDECL*)();
    const auto wineVersion =
        ntdll ? reinterpret_cast<tWineVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
              : nullptr;
    if (wineVersion)
        name += std::string(" under Wine ") + wineVersion();
    return name;
#else
    utsname names;
    if (uname(&names) != 0)
        return "unknown";
    return std::string(names.sysname) + " " + names.release + " " + names.machine;
#endif
}

std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &now);
#else
    gmtime_r(&now, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

namespace
{
// What the library says of one bridge, and what a replay would say.
struct tRecorded
{
    qmtree::tBridge bridge;
    int32_t attributeResult = 0;
    uint32_t attribute = 0;
    std::vector<uint32_t> children;
    int32_t parentResult = 0;
    uint32_t parent = 0;
};
} // namespace

std::string BridgeLibraryBeside(const std::string& driverPath)
{
    const std::size_t separator = driverPath.find_last_of("\\/");
    const std::string directory = separator == std::string::npos ? std::string() : driverPath.substr(0, separator + 1);
#ifdef _WIN32
    return directory + kPciBridgeLibraryName;
#else
    return directory + "libqmpcibrd.so";
#endif
}

std::unique_ptr<cPciBrdWrapper_sc> OpenBridgeSession(const std::string& libraryPath, FILE* errors)
{
    // A payload of its own for each query, so one that fails says which.
    tPayloadOwner load;
    auto wrapper = std::make_unique<cPciBrdWrapper_sc>(load.Get(), libraryPath.c_str());
    if (IsError(load.Get()))
    {
        ReportProblem(DiagnoseBridgeBinding(libraryPath, load.Get()), errors);
        return nullptr;
    }
    tPayloadOwner open;
    wrapper->Open(0, open.Get());
    if (IsError(open.Get()))
    {
        ReportProblem(BridgeCallProblem(open.Get().code,
                                        "the bridge library " + OutsidePath(libraryPath) + " opens no session",
                                        libraryPath, PayloadText(open.Get())),
                      errors);
        return nullptr;
    }
    return wrapper;
}

int RecordTree(const std::string& libraryPath, FILE* out, FILE* errors)
{
    std::string topology;
    const int status = RecordTopology(libraryPath, topology, errors);
    std::fputs(topology.c_str(), out);
    return status;
}

int RecordTopology(const std::string& libraryPath, std::string& out, FILE* errors)
{
    out.clear();
    const std::unique_ptr<cPciBrdWrapper_sc> session = OpenBridgeSession(libraryPath, errors);
    if (!session)
        return 1;
    cPciBrdWrapper_sc& wrapper = *session;
    const auto failed = [&](const std::string& what, const tPayloadOwner& query) {
        ReportProblem(
            BridgeCallProblem(query.Get().code, tWords(what) + " failed", libraryPath, PayloadText(query.Get())),
            errors);
        return 1;
    };

    tPayloadOwner find;
    std::vector<uint32_t> listed;
    wrapper.FindBridgesByPciIds(nullptr, nullptr, nullptr, nullptr, listed, find.Get());
    if (IsError(find.Get()))
        return failed("listing the bridges", find);

    // Every bridge once, in the library's order.
    std::vector<tRecorded> records;
    std::map<uint32_t, std::size_t> byReference;
    for (const uint32_t reference : listed)
    {
        if (!byReference.emplace(reference, records.size()).second)
        {
            std::fprintf(errors, "chassis-report: warning: the library lists bridge %s more than once\n",
                         Hex(reference).c_str());
            continue;
        }
        tRecorded record;
        qmtree::tBridge& bridge = record.bridge;
        bridge.reference = reference;
        tPayloadOwner ids, address, slot, attribute, children, parent;
        wrapper.GetBridgeIds(reference, bridge.vendorId, bridge.deviceId, bridge.subsystemVendorId, bridge.subsystemId,
                             ids.Get());
        if (IsError(ids.Get()))
            return failed("reading the identifiers of bridge " + Hex(reference), ids);
        wrapper.GetBridgeAddress(reference, bridge.bus, bridge.deviceNumber, bridge.function, address.Get());
        if (IsError(address.Get()))
            return failed("reading the address of bridge " + Hex(reference), address);
        cSlotPath path;
        wrapper.GetBridgeSlotPath(reference, path, slot.Get());
        tStatus status;
        InitStatus(status);
        path.Format(bridge.slotPath, status);
        if (IsError(slot.Get()) || status.code < 0)
            return failed("reading the slot path of bridge " + Hex(reference), slot);
        wrapper.GetAttributeU32(reference, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, record.attribute, attribute.Get());
        // A bridge without the attribute, or without a parent, is recorded
        // as such; the check below says whether the replay agrees.
        record.attributeResult = IsError(attribute.Get()) ? attribute.Get().code : 0;
        wrapper.GetBridgeChildren(reference, record.children, children.Get());
        if (IsError(children.Get()))
            return failed("reading the children of bridge " + Hex(reference), children);
        wrapper.GetBridgeParent(reference, record.parent, parent.Get());
        record.parentResult = IsError(parent.Get()) ? parent.Get().code : 0;
        records.push_back(std::move(record));
    }

    // The secondary bus is the bus of the bridge's children, or without any
    // its root bus number; the attribute is written too where it differs.
    std::vector<qmtree::tBridge> bridges;
    for (tRecorded& record : records)
    {
        qmtree::tBridge& bridge = record.bridge;
        const auto child = record.children.empty() ? byReference.end() : byReference.find(record.children.front());
        if (child != byReference.end())
        {
            bridge.hasSecondaryBus = true;
            bridge.secondaryBus = records[child->second].bridge.bus;
        }
        else if (record.attributeResult == 0)
        {
            bridge.hasSecondaryBus = true;
            bridge.secondaryBus = record.attribute;
        }
        if (record.attributeResult == 0 && (!bridge.hasSecondaryBus || record.attribute != bridge.secondaryBus))
            bridge.attributes[QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER] = record.attribute;
        bridges.push_back(bridge);
    }

    out += Format("# PCI bridge tree recorded by chassis-report record\n"
                  "# machine: %s\n"
                  "# recorded: %s\n"
                  "# bridge library: %s\n"
                  "# %u bridges in the library's order. Replayed, the tree is read-only like the\n"
                  "# machine it came from: the changing calls are refused.\n"
                  "fault SetAttributeU32 %d\n"
                  "fault EepromUpdate %d\n",
                  Shown(MachineName()).c_str(), UtcNow().c_str(), ShownPath(libraryPath).c_str(),
                  static_cast<unsigned>(bridges.size()), QMPCIBRD_READ_ONLY, QMPCIBRD_READ_ONLY);
    for (const qmtree::tBridge& bridge : bridges)
    {
        std::string line;
        if (!qmtree::FormatBridgeLine(bridge, line))
        {
            std::fprintf(errors, "chassis-report: bridge %s cannot be written as a topology line\n",
                         Hex(bridge.reference).c_str());
            return 1;
        }
        out += line + "\n";
    }

    // The replay's tree must place every bridge as the library did.
    const qmtree::cBridgeTree replay(bridges);
    int differences = 0;
    const auto differs = [&](uint32_t reference, const char* what) {
        ++differences;
        std::fprintf(errors, "chassis-report: warning: replayed, bridge %s gets %s\n", Hex(reference).c_str(), what);
    };
    for (const tRecorded& record : records)
    {
        const uint32_t reference = record.bridge.reference;
        uint32_t parent = 0;
        const int32_t parentResult = qmtree::GetBridgeParent(replay, reference, &parent, nullptr);
        if (parentResult != record.parentResult || (parentResult == 0 && parent != record.parent))
            differs(reference, "another parent");
        const qmtree::tBridge& bridge = *replay.Find(reference);
        if ((bridge.hasSecondaryBus ? replay.OnBus(bridge.secondaryBus) : std::vector<uint32_t>()) != record.children)
            differs(reference, "other children");
        uint32_t attribute = 0;
        const int32_t attributeResult =
            qmtree::GetAttributeU32(replay, reference, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, &attribute, nullptr);
        if (attributeResult != record.attributeResult || (attributeResult == 0 && attribute != record.attribute))
            differs(reference, "another root bus number");
    }
    return differences ? 1 : 0;
}

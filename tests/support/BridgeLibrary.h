// A PCI bridge library loaded by path, with every entry point it exports
// bound (the optional ones too), the two-call protocol run for the list
// queries and for the reason of a failure, and a transcript of
// its answers to every entry point over the tree it reports: two libraries
// that answer alike give the same transcript.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bridge_libraries/api/qmpcibrd_api.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace bridgelibrary
{
constexpr int32_t kTooSmall = QMPCIBRD_BUFFER_TOO_SMALL;

class cBridgeLibrary
{
public:
    explicit cBridgeLibrary(const std::string& path)
    {
#ifdef _WIN32
        m_Module = LoadLibraryA(path.c_str());
#else
        m_Module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        if (!m_Module)
            return;
#define QMTEST_BIND(name) name = reinterpret_cast<tQmPciBrd_##name>(Symbol("QmPciBrd_" #name));
        QMPCIBRD_ENTRY_POINTS(QMTEST_BIND)
        QMPCIBRD_OPTIONAL_ENTRY_POINTS(QMTEST_BIND)
#undef QMTEST_BIND
    }

    ~cBridgeLibrary()
    {
        if (!m_Module)
            return;
#ifdef _WIN32
        FreeLibrary(m_Module);
#else
        dlclose(m_Module);
#endif
    }

    cBridgeLibrary(const cBridgeLibrary&) = delete;
    cBridgeLibrary& operator=(const cBridgeLibrary&) = delete;

    bool IsLoaded() const
    {
        return m_Module != nullptr;
    }

#define QMTEST_DECLARE(name) tQmPciBrd_##name name = nullptr;
    QMPCIBRD_ENTRY_POINTS(QMTEST_DECLARE)
    QMPCIBRD_OPTIONAL_ENTRY_POINTS(QMTEST_DECLARE)
#undef QMTEST_DECLARE

private:
    void* Symbol(const char* name) const
    {
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(m_Module, name));
#else
        return dlsym(m_Module, name);
#endif
    }

#ifdef _WIN32
    HMODULE m_Module = nullptr;
#else
    void* m_Module = nullptr;
#endif
};

// A list query's answer: the result of the call that ended it and the
// entries (empty unless that result is 0).
struct tList
{
    int32_t result = 0;
    std::vector<uint32_t> items;
};

// Both calls of a list query: without a buffer, then with one of the
// reported count.
inline tList QueryList(const std::function<int32_t(uint32_t*, uint32_t*)>& query)
{
    tList list;
    uint32_t count = 0;
    list.result = query(nullptr, &count);
    if (list.result != kTooSmall)
        return list;
    list.items.assign(count, 0);
    list.result = query(list.items.data(), &count);
    list.items.resize(list.result == 0 ? count : 0);
    return list;
}

// The slot path text by the two-call protocol; the result of the call that
// ended it in `result`.
inline std::string QuerySlotPath(cBridgeLibrary& library, tQmPciBrdSession session, uint32_t bridge, int32_t& result)
{
    uint32_t size = 0;
    result = library.GetBridgeSlotPath(session, bridge, nullptr, &size);
    if (result != kTooSmall)
        return std::string();
    std::string text(size, '\0');
    result = library.GetBridgeSlotPath(session, bridge, &text[0], &size);
    return result == 0 ? std::string(text.c_str()) : std::string();
}

// The reason of this thread's latest call by the two-call protocol, with
// the code it explains in `code`: empty, and 0, when there is none (or the
// library has no GetLastErrorText, -1).
inline std::string QueryLastErrorText(cBridgeLibrary& library, int32_t& code)
{
    code = -1;
    if (!library.GetLastErrorText)
        return std::string();
    uint32_t size = 0;
    if (library.GetLastErrorText(&code, nullptr, &size) != kTooSmall)
        return std::string();
    std::string text(size, '\0');
    if (library.GetLastErrorText(&code, &text[0], &size) != 0 || size == 0 || text[size - 1] != '\0')
        return "(no NUL-terminated answer)";
    text.resize(size - 1);
    return text;
}

inline std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

inline std::string Show(const tList& list)
{
    std::string text = std::to_string(list.result) + " [";
    for (std::size_t i = 0; i < list.items.size(); ++i)
        text += (i ? "," : "") + Hex(list.items[i]);
    return text + "]";
}

// One line per call: every entry point, asked about every bridge the
// library lists, their buses, identifiers, addresses and slot paths, and
// about references, buses and sessions that do not exist. Empty when the
// session cannot be opened (`openResult` says why).
inline std::string Transcript(cBridgeLibrary& library, int32_t& openResult)
{
    tQmPciBrdSession session = -1;
    openResult = library.OpenSession(0, &session);
    if (openResult != 0)
        return std::string();
    std::string text;
    const auto line = [&](const std::string& call, int32_t result, const std::string& values = std::string()) {
        text += call + " -> " + std::to_string(result) + (values.empty() ? "" : " " + values) + "\n";
    };
    const tList all = QueryList([&](uint32_t* bridges, uint32_t* count) {
        return library.FindBridgesByPciIds(session, nullptr, nullptr, nullptr, nullptr, bridges, count);
    });
    text += "FindBridgesByPciIds(*) -> " + Show(all) + "\n";

    std::set<uint32_t> buses = {0, 0xFF, 0x100, 0xFFFFFFFF};
    std::vector<uint32_t> references = all.items;
    references.push_back(0xFFFFFFFE); // no bridge has it
    for (const uint32_t bridge : references)
    {
        const std::string of = "(" + Hex(bridge) + ")";
        uint16_t ids[4] = {};
        int32_t result = library.GetBridgeIds(session, bridge, &ids[0], &ids[1], &ids[2], &ids[3]);
        line("GetBridgeIds" + of, result,
             result == 0 ? Hex(ids[0]) + ":" + Hex(ids[1]) + " " + Hex(ids[2]) + ":" + Hex(ids[3]) : "");
        if (result == 0)
        {
            text += "FindBridgesByPciIds(vendor,device)" + of + " -> " + Show(QueryList([&](uint32_t* b, uint32_t* c) {
                        return library.FindBridgesByPciIds(session, &ids[0], &ids[1], nullptr, nullptr, b, c);
                    })) +
                    "\n";
            text += "FindBridgesByPciIds(subsystem)" + of + " -> " + Show(QueryList([&](uint32_t* b, uint32_t* c) {
                        return library.FindBridgesByPciIds(session, nullptr, nullptr, &ids[2], &ids[3], b, c);
                    })) +
                    "\n";
        }
        uint32_t bus = 0, device = 0, function = 0;
        result = library.GetBridgeAddress(session, bridge, &bus, &device, &function);
        line("GetBridgeAddress" + of, result, result == 0 ? Hex(bus) + " " + Hex(device) + " " + Hex(function) : "");
        if (result == 0)
        {
            buses.insert(bus);
            uint32_t found = 0;
            result = library.FindBridgeByAddress(session, bus, device, function, &found);
            line("FindBridgeByAddress" + of, result, result == 0 ? Hex(found) : "");
        }
        const std::string slot = QuerySlotPath(library, session, bridge, result);
        line("GetBridgeSlotPath" + of, result, slot);
        if (result == 0)
        {
            uint32_t found = 0;
            result = library.FindBridgeBySlotPath(session, slot.c_str(), &found);
            line("FindBridgeBySlotPath" + of, result, result == 0 ? Hex(found) : "");
        }
        uint32_t parent = 0;
        result = library.GetBridgeParent(session, bridge, &parent);
        line("GetBridgeParent" + of, result, result == 0 ? Hex(parent) : "");
        text += "GetBridgeChildren" + of + " -> " + Show(QueryList([&](uint32_t* c, uint32_t* n) {
                    return library.GetBridgeChildren(session, bridge, c, n);
                })) +
                "\n";
        for (const uint32_t attribute : {uint32_t{QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER}, uint32_t{0x1234}})
        {
            uint32_t value = 0;
            result = library.GetAttributeU32(session, bridge, attribute, &value);
            line("GetAttributeU32" + of + Hex(attribute), result, result == 0 ? Hex(value) : "");
            if (result == 0 && attribute == QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER)
                buses.insert(value);
        }
        line("OpenBridge" + of, library.OpenBridge(session, bridge));
        line("CloseBridge" + of, library.CloseBridge(session, bridge));
        line("SetAttributeU32" + of, library.SetAttributeU32(session, bridge, 0x1234, 1));
        const uint8_t image[4] = {1, 2, 3, 4};
        line("EepromUpdate" + of, library.EepromUpdate(session, bridge, image, sizeof image));
    }
    for (const uint32_t bus : buses)
    {
        const std::string of = "(" + Hex(bus) + ")";
        uint32_t found = 0;
        const int32_t result = library.FindParentBridgeForBus(session, bus, &found);
        line("FindParentBridgeForBus" + of, result, result == 0 ? Hex(found) : "");
        text += "GetBusChildren" + of + " -> " +
                Show(QueryList([&](uint32_t* c, uint32_t* n) { return library.GetBusChildren(session, bus, c, n); })) +
                "\n";
    }
    text += "GetRootBuses -> " +
            Show(QueryList([&](uint32_t* b, uint32_t* n) { return library.GetRootBuses(session, b, n); })) + "\n";
    uint32_t found = 0;
    line("FindBridgeBySlotPath(MRFF:1F,1F,1F)", library.FindBridgeBySlotPath(session, "MRFF:1F,1F,1F", &found));
    line("CloseSession", library.CloseSession(session));
    line("CloseSession(again)", library.CloseSession(session));
    uint32_t count = 0;
    line("GetRootBuses(closed)", library.GetRootBuses(session, nullptr, &count));
    return text;
}
} // namespace bridgelibrary

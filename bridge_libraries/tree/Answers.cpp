/*
 * Answers the bridge library's queries from a tree already filled: each function checks its
 * arguments, looks in the tree, writes the result through the caller's pointers and returns 0 or a
 * QMPCIBRD code. List queries gather 32-bit entries and hand them to one shared routine for the
 * two-call protocol (ask for the count, then fetch), while the slot path follows the same protocol
 * in bytes. A tAnswerShape bends those sized answers, and `outputs`, when given, receives a log
 * text on answers that write a result. Nothing is kept between calls except in the tree, which
 * only SetAttributeU32 changes.
 */
#include "bridge_libraries/tree/Answers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "bridge_libraries/api/qmpcibrd_api.h"
#include "bridge_libraries/api/qmpcibrd_codes.h"

namespace qmtree
{
namespace
{
// What a call gave, for a caller that keeps a log (the simulator); the text
// is only made when asked for, so that answering costs no formatting.
template <class... tArguments>
void Describe(std::string* outputs, const char* format, tArguments... arguments)
{
    if (outputs)
        *outputs = Format(format, arguments...);
}

// Chosen over the template when there are no arguments, so the text is copied as it stands and a
// percent sign in it would mean nothing.
void Describe(std::string* outputs, const char* text)
{
    if (outputs)
        *outputs = text;
}

// At most a few entries, for the log.
std::string JoinHex(const uint32_t* values, uint32_t count)
{
    // With 20 values the text holds the first 16 and ends in ",...".
    const uint32_t shown = std::min<uint32_t>(count, 16);
    std::string text;
    for (uint32_t i = 0; i < shown; ++i)
        text += Format(i ? ",0x%x" : "0x%x", values[i]);
    return shown < count ? text + ",..." : text;
}

// Saturates instead of wrapping: a plain cast would turn 0x100000001 into 1, and a capacity check
// against that would pass wrongly. Callers therefore add in 64 bits first.
uint32_t Clamp(uint64_t value)
{
    return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

// The two-call protocol for a list of 32-bit entries, bent by the shape.
int32_t AnswerList(const std::vector<uint32_t>& items, uint32_t* buffer, uint32_t* count, const tAnswerShape& shape,
                   std::string* outputs)
{
    if (!count)
        return QMPCIBRD_INVALID_PARAMETER;
    // The shape's report replaces the real count on the sizing call only, and the code is "too
    // small" even when the report is 0 or the list is empty.
    if (!buffer && shape.hasReport)
    {
        *count = shape.report;
        Describe(outputs, "count=%u", *count);
        return QMPCIBRD_BUFFER_TOO_SMALL;
    }
    // Growth counts only once a buffer is given. With 3 items and grow 2, the sizing call says 3,
    // the fetch with room for 3 fails and says 5, and a fetch with room for 5 gets a, b, c, a, b.
    // Without a buffer the incoming *count is ignored.
    const uint32_t needed = Clamp(uint64_t{items.size()} + (buffer ? shape.grow : 0));
    const uint32_t capacity = buffer ? *count : 0;
    // An empty answer is a success even without a buffer, so a caller need not make a second call.
    if (needed == 0)
    {
        *count = 0;
        Describe(outputs, "count=0");
        return 0;
    }
    if (capacity < needed)
    {
        *count = needed;
        Describe(outputs, "count=%u", needed);
        return QMPCIBRD_BUFFER_TOO_SMALL;
    }
    // Grown lists repeat the real entries.
    for (uint32_t i = 0; i < needed; ++i)
        buffer[i] = items.empty() ? 0 : items[i % items.size()];
    *count = Clamp(uint64_t{needed} + shape.overstate);
    // *count may now be overstated, so the log reads only the `needed` entries that were really
    // written.
    if (outputs)
        *outputs = Format("count=%u", *count) + " [" + JoinHex(buffer, needed) + "]";
    return 0;
}

// A null filter matches every value.
bool Matches(const uint16_t* wanted, uint16_t value)
{
    return !wanted || *wanted == value;
}

// Ignores case for ASCII letters only, whatever the locale, so "1c,00" equals "1C,00". `right`
// must end in a NUL.
bool SameText(const std::string& left, const char* right)
{
    const std::size_t length = std::strlen(right);
    if (left.size() != length)
        return false;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::size_t i = 0; i < length; ++i)
    {
        if (upper(left[i]) != upper(right[i]))
            return false;
    }
    return true;
}

// Callers have checked `bridge` already. When nothing was found, *bridge keeps its old value.
int32_t AnswerBridge(const tBridge* found, uint32_t* bridge, std::string* outputs)
{
    if (!found)
        return QMPCIBRD_NOT_FOUND;
    *bridge = found->reference;
    Describe(outputs, "bridge=0x%x", *bridge);
    return 0;
}
} // namespace

// All four filters must hold together; with all of them null every bridge is listed, in tree
// order. No match is an empty list, not QMPCIBRD_NOT_FOUND.
int32_t FindBridgesByPciIds(const cBridgeTree& tree, const uint16_t* vendorId, const uint16_t* deviceId,
                            const uint16_t* subsystemVendorId, const uint16_t* subsystemId, uint32_t* bridges,
                            uint32_t* count, const tAnswerShape& shape, std::string* outputs)
{
    std::vector<uint32_t> found;
    for (const tBridge& bridge : tree.Bridges())
    {
        if (Matches(vendorId, bridge.vendorId) && Matches(deviceId, bridge.deviceId) &&
            Matches(subsystemVendorId, bridge.subsystemVendorId) && Matches(subsystemId, bridge.subsystemId))
            found.push_back(bridge.reference);
    }
    return AnswerList(found, bridges, count, shape, outputs);
}

int32_t FindBridgeByAddress(const cBridgeTree& tree, uint32_t bus, uint32_t device, uint32_t function, uint32_t* bridge,
                            std::string* outputs)
{
    if (!bridge)
        return QMPCIBRD_INVALID_PARAMETER;
    // The first match in tree order wins.
    for (const tBridge& candidate : tree.Bridges())
    {
        if (candidate.bus == bus && candidate.deviceNumber == device && candidate.function == function)
            return AnswerBridge(&candidate, bridge, outputs);
    }
    return QMPCIBRD_NOT_FOUND;
}

int32_t FindBridgeBySlotPath(const cBridgeTree& tree, const char* slotPath, uint32_t* bridge, std::string* outputs)
{
    if (!slotPath || !bridge)
        return QMPCIBRD_INVALID_PARAMETER;
    for (const tBridge& candidate : tree.Bridges())
    {
        if (SameText(candidate.slotPath, slotPath))
            return AnswerBridge(&candidate, bridge, outputs);
    }
    return QMPCIBRD_NOT_FOUND;
}

int32_t FindParentBridgeForBus(const cBridgeTree& tree, uint32_t bus, uint32_t* bridge, std::string* outputs)
{
    if (!bridge)
        return QMPCIBRD_INVALID_PARAMETER;
    return AnswerBridge(tree.BehindBus(bus), bridge, outputs);
}

// The handle is checked before the output pointer, so a bad handle with a null `parent` gives
// QMPCIBRD_INVALID_BRIDGE. A bridge without a parent leaves *parent untouched.
int32_t GetBridgeParent(const cBridgeTree& tree, uint32_t bridge, uint32_t* parent, std::string* outputs)
{
    const tBridge* child = tree.Find(bridge);
    if (!child)
        return QMPCIBRD_INVALID_BRIDGE;
    if (!parent)
        return QMPCIBRD_INVALID_PARAMETER;
    const tBridge* found = tree.ParentOf(*child);
    if (!found)
        return QMPCIBRD_NOT_FOUND;
    *parent = found->reference;
    Describe(outputs, "parent=0x%x", *parent);
    return 0;
}

int32_t GetBridgeChildren(const cBridgeTree& tree, uint32_t bridge, uint32_t* children, uint32_t* count,
                          const tAnswerShape& shape, std::string* outputs)
{
    const tBridge* parent = tree.Find(bridge);
    if (!parent)
        return QMPCIBRD_INVALID_BRIDGE;
    // secondaryBus counts only when hasSecondaryBus is set; otherwise the bridge is answered as
    // having no children, which is not an error.
    return AnswerList(parent->hasSecondaryBus ? tree.OnBus(parent->secondaryBus) : std::vector<uint32_t>(), children,
                      count, shape, outputs);
}

int32_t GetBusChildren(const cBridgeTree& tree, uint32_t bus, uint32_t* children, uint32_t* count,
                       const tAnswerShape& shape, std::string* outputs)
{
    return AnswerList(tree.OnBus(bus), children, count, shape, outputs);
}

// The entries here are bus numbers, not bridge references.
int32_t GetRootBuses(const cBridgeTree& tree, uint32_t* buses, uint32_t* count, const tAnswerShape& shape,
                     std::string* outputs)
{
    return AnswerList(tree.RootBuses(), buses, count, shape, outputs);
}

int32_t GetBridgeAddress(const cBridgeTree& tree, uint32_t bridge, uint32_t* bus, uint32_t* device, uint32_t* function,
                         std::string* outputs)
{
    const tBridge* found = tree.Find(bridge);
    if (!found)
        return QMPCIBRD_INVALID_BRIDGE;
    // All three pointers are required before any is written, so a failed call changes none of
    // them.
    if (!bus || !device || !function)
        return QMPCIBRD_INVALID_PARAMETER;
    *bus = found->bus;
    *device = found->deviceNumber;
    *function = found->function;
    Describe(outputs, "address=%02x:%02x.%x", *bus, *device, *function);
    return 0;
}

int32_t GetBridgeSlotPath(const cBridgeTree& tree, uint32_t bridge, char* buffer, uint32_t* size,
                          const tAnswerShape& shape, std::string* outputs)
{
    const tBridge* found = tree.Find(bridge);
    if (!found)
        return QMPCIBRD_INVALID_BRIDGE;
    if (!size)
        return QMPCIBRD_INVALID_PARAMETER;
    // As for lists, a reported size stands in for the real one only while no buffer is given.
    if (!buffer && shape.hasReport)
    {
        *size = shape.report;
        Describe(outputs, "size=%u", *size);
        return QMPCIBRD_BUFFER_TOO_SMALL;
    }
    const bool terminated = !shape.unterminated;
    const uint64_t length = found->slotPath.size() + uint64_t{buffer ? shape.grow : 0};
    // The size includes the NUL unless the shape drops it: "1C,00" needs 6 bytes, or 5
    // unterminated.
    const uint32_t needed = Clamp(length + (terminated ? 1 : 0));
    const uint32_t capacity = buffer ? *size : 0;
    // Reached only for an empty path that has no NUL and no growth.
    if (needed == 0)
    {
        *size = 0;
        Describe(outputs, "size=0");
        return 0;
    }
    if (capacity < needed)
    {
        *size = needed;
        Describe(outputs, "size=%u", needed);
        return QMPCIBRD_BUFFER_TOO_SMALL;
    }
    // A grown path gains ",00" elements, cut to the exact growth; built only
    // once the caller's buffer holds it. The plain answer is the path itself.
    std::string grown;
    // With grow 4, "1C,00" must reach 9 characters: it is extended to 8, then 11, and cut back to
    // "1C,00,00,".
    if (length != found->slotPath.size())
    {
        grown = found->slotPath;
        while (grown.size() < length)
            grown += ",00";
        grown.resize(static_cast<std::size_t>(length));
    }
    // Both choices are lvalues of the same string type, so this binds without copying the path.
    const std::string& text = length != found->slotPath.size() ? grown : found->slotPath;
    // `needed` counts the NUL, which c_str() supplies.
    if (terminated)
        std::memcpy(buffer, text.c_str(), needed);
    else
    {
        // Without the NUL the text fills the whole buffer, however large.
        std::memset(buffer, '0', capacity);
        // The padding runs to the capacity the caller stated, not just to `needed`: "1C,00" in 8
        // bytes becomes "1C,00000". *size must therefore never exceed the real buffer.
        std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), capacity));
    }
    *size = Clamp(uint64_t{needed} + shape.overstate);
    // Logged from `text`, not from the buffer, which may have no NUL to stop at.
    Describe(outputs, "size=%u text=%.64s%s", *size, text.c_str(), terminated ? "" : " unterminated");
    return 0;
}

int32_t GetBridgeIds(const cBridgeTree& tree, uint32_t bridge, uint16_t* vendorId, uint16_t* deviceId,
                     uint16_t* subsystemVendorId, uint16_t* subsystemId, std::string* outputs)
{
    const tBridge* found = tree.Find(bridge);
    if (!found)
        return QMPCIBRD_INVALID_BRIDGE;
    if (!vendorId || !deviceId || !subsystemVendorId || !subsystemId)
        return QMPCIBRD_INVALID_PARAMETER;
    *vendorId = found->vendorId;
    *deviceId = found->deviceId;
    *subsystemVendorId = found->subsystemVendorId;
    *subsystemId = found->subsystemId;
    Describe(outputs, "id=%04x:%04x subsystem=%04x:%04x", *vendorId, *deviceId, *subsystemVendorId, *subsystemId);
    return 0;
}

// Any id is accepted, and an earlier value is overwritten. The bridge's own fields stay as they
// are, so storing a bus number here does not move its children.
int32_t SetAttributeU32(cBridgeTree& tree, uint32_t bridge, uint32_t attributeId, uint32_t value)
{
    tBridge* found = tree.Find(bridge);
    if (!found)
        return QMPCIBRD_INVALID_BRIDGE;
    found->attributes[attributeId] = value;
    return 0;
}

int32_t GetAttributeU32(const cBridgeTree& tree, uint32_t bridge, uint32_t attributeId, uint32_t* value,
                        std::string* outputs)
{
    const tBridge* found = tree.Find(bridge);
    if (!found)
        return QMPCIBRD_INVALID_BRIDGE;
    if (!value)
        return QMPCIBRD_INVALID_PARAMETER;
    // A stored value comes first, even for the two bus number ids. Failing that, both ids give
    // secondaryBus; with no bus behind the bridge, the root bus id has its own code and the
    // secondary bus id counts as unknown.
    const auto attribute = found->attributes.find(attributeId);
    if (attribute != found->attributes.end())
        *value = attribute->second;
    else if ((attributeId == QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER ||
              attributeId == QMPCIBRD_ATTRIBUTE_SECONDARY_BUS_NUMBER) &&
             found->hasSecondaryBus)
        *value = found->secondaryBus;
    else if (attributeId == QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER)
        return QMPCIBRD_NO_BUS_BEHIND; // unconfigured: discovery counts it as absent
    else
        return QMPCIBRD_UNKNOWN_ATTRIBUTE;
    Describe(outputs, "value=%u", *value);
    return 0;
}

int32_t CheckBridge(const cBridgeTree& tree, uint32_t bridge)
{
    return tree.Find(bridge) ? 0 : QMPCIBRD_INVALID_BRIDGE;
}

// Only the handle and the pointer are checked; the image bytes are neither read nor kept. A null
// image passes only with size 0.
int32_t AcceptEepromImage(const cBridgeTree& tree, uint32_t bridge, const uint8_t* image, uint32_t size)
{
    if (!tree.Find(bridge))
        return QMPCIBRD_INVALID_BRIDGE;
    if (!image && size > 0)
        return QMPCIBRD_INVALID_PARAMETER;
    return 0;
}
} // namespace qmtree

// The answers of the entry points over a bridge tree, written once for both
// bridge libraries. Each function checks its arguments in the order the
// entry point does, writes its outputs and returns the code of
// bridge_libraries/api/qmpcibrd_api.h and bridge_libraries/api/qmpcibrd_codes.h. Sessions are
// the libraries' own business: these functions see the tree only.
//
// When `outputs` is not null it receives the values written, as the
// simulator's call log shows them ("count=2 [0x12,0x13]").
#pragma once

#include <cstdint>
#include <string>

#include "bridge_libraries/tree/BridgeTree.h"

namespace qmtree
{
// How the two-call entry points bend the protocol; the default shape keeps
// to it. The simulator reads shapes from its topology file, to play a
// misbehaving library.
struct tAnswerShape
{
    uint32_t grow = 0;      // calls that pass a buffer need this many more entries or bytes
    uint32_t overstate = 0; // a filled buffer is reported this much larger than written
    bool hasReport = false; // calls without a buffer report `report` as the need
    uint32_t report = 0;
    bool unterminated = false; // slot paths come without their NUL (GetBridgeSlotPath only)
};

int32_t FindBridgesByPciIds(const cBridgeTree& tree, const uint16_t* vendorId, const uint16_t* deviceId,
                            const uint16_t* subsystemVendorId, const uint16_t* subsystemId, uint32_t* bridges,
                            uint32_t* count, const tAnswerShape& shape, std::string* outputs);
int32_t FindBridgeByAddress(const cBridgeTree& tree, uint32_t bus, uint32_t device, uint32_t function, uint32_t* bridge,
                            std::string* outputs);
// Letter case is ignored.
int32_t FindBridgeBySlotPath(const cBridgeTree& tree, const char* slotPath, uint32_t* bridge, std::string* outputs);
int32_t FindParentBridgeForBus(const cBridgeTree& tree, uint32_t bus, uint32_t* bridge, std::string* outputs);
int32_t GetBridgeParent(const cBridgeTree& tree, uint32_t bridge, uint32_t* parent, std::string* outputs);
int32_t GetBridgeChildren(const cBridgeTree& tree, uint32_t bridge, uint32_t* children, uint32_t* count,
                          const tAnswerShape& shape, std::string* outputs);
int32_t GetBusChildren(const cBridgeTree& tree, uint32_t bus, uint32_t* children, uint32_t* count,
                       const tAnswerShape& shape, std::string* outputs);
int32_t GetRootBuses(const cBridgeTree& tree, uint32_t* buses, uint32_t* count, const tAnswerShape& shape,
                     std::string* outputs);
int32_t GetBridgeAddress(const cBridgeTree& tree, uint32_t bridge, uint32_t* bus, uint32_t* device, uint32_t* function,
                         std::string* outputs);
int32_t GetBridgeSlotPath(const cBridgeTree& tree, uint32_t bridge, char* buffer, uint32_t* size,
                          const tAnswerShape& shape, std::string* outputs);
int32_t GetBridgeIds(const cBridgeTree& tree, uint32_t bridge, uint16_t* vendorId, uint16_t* deviceId,
                     uint16_t* subsystemVendorId, uint16_t* subsystemId, std::string* outputs);
// Stores the value in the tree: the simulator's writable attributes.
int32_t SetAttributeU32(cBridgeTree& tree, uint32_t bridge, uint32_t attributeId, uint32_t value);
int32_t GetAttributeU32(const cBridgeTree& tree, uint32_t bridge, uint32_t attributeId, uint32_t* value,
                        std::string* outputs);
// Only checks the bridge: nothing is opened or closed.
int32_t CheckBridge(const cBridgeTree& tree, uint32_t bridge);
// Checks the bridge and the image, and forgets the image.
int32_t AcceptEepromImage(const cBridgeTree& tree, uint32_t bridge, const uint8_t* image, uint32_t size);
} // namespace qmtree

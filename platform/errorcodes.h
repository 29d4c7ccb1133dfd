// Status codes of the system, with the layer prefix of each family:
// qmapalerr_ (platform layer, -52000 to -52031), qmhwdberr_/qmhwdbwarn_
// (hardware description and INI layers), qmpcibrderr_ (PCI bridge layer).
// The one list of them, with their sentences, is VEDOVODIV_CODES of the
// public header, so hosts get the very names and sentences the driver uses.
#pragma once

#include <cstdint>

#include "Vedovodiv.h"
#include "bridge_libraries/api/qmpcibrd_codes.h"

// The bridge libraries' codes are those of their contract.
static_assert(qmpcibrderr_bufferTooSmall == QMPCIBRD_BUFFER_TOO_SMALL, "the bridge contract's code");
static_assert(qmpcibrderr_invalidSession == QMPCIBRD_INVALID_SESSION, "the bridge contract's code");
static_assert(qmpcibrderr_invalidBridge == QMPCIBRD_INVALID_BRIDGE, "the bridge contract's code");
static_assert(qmpcibrderr_notFound == QMPCIBRD_NOT_FOUND, "the bridge contract's code");
static_assert(qmpcibrderr_invalidParameter == QMPCIBRD_INVALID_PARAMETER, "the bridge contract's code");
static_assert(qmpcibrderr_treeInvalid == QMPCIBRD_TREE_INVALID, "the bridge contract's code");
static_assert(qmpcibrderr_unknownAttribute == QMPCIBRD_UNKNOWN_ATTRIBUTE, "the bridge contract's code");
static_assert(qmpcibrderr_readOnly == QMPCIBRD_READ_ONLY, "the bridge contract's code");
static_assert(qmpcibrderr_noMemory == QMPCIBRD_NO_MEMORY, "the bridge contract's code");
static_assert(qmpcibrderr_noBusBehind == QMPCIBRD_NO_BUS_BEHIND, "the bridge contract's code");

// The constant's name and a sentence for a code, for people reading a report.
struct tErrorDescription
{
    const char* name;
    const char* sentence;
};

// Returns {nullptr, nullptr} for a code the system does not define.
tErrorDescription DescribeErrorCode(int32_t code);

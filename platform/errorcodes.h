// Status codes of the system, with the layer prefix of each family:
// qmapalerr_ (platform layer, -52000 to -52031), qmhwdberr_/qmhwdbwarn_
// (hardware description and INI layers), qmpcibrderr_ (PCI bridge layer).
#pragma once

#include <cstdint>

#include "bridge_api/qmpcibrd_codes.h"

// Platform layer.
constexpr int32_t qmapalerr_memoryFull = -52000;        // an allocation failed
constexpr int32_t qmapalerr_notSupported = -52002;      // the operation is not supported
constexpr int32_t qmapalerr_unavailable = -52003;       // not initialised, or a value is not usable
constexpr int32_t qmapalerr_invalidParameter = -52005;  // an argument is out of range or missing
constexpr int32_t qmapalerr_wrongType = -52006;         // wrong kind of object, or not found
constexpr int32_t qmapalerr_timeout = -52007;           // a wait timed out
constexpr int32_t qmapalerr_internalError = -52008;     // an unexpected internal failure
constexpr int32_t qmapalerr_accessDenied = -52009;      // access was refused
constexpr int32_t qmapalerr_notReady = -52010;          // the device is not ready
constexpr int32_t qmapalwarn_pending = 52011;           // warning: the operation is still pending
constexpr int32_t qmapalerr_endOfFile = -52012;         // the end of a file was reached
constexpr int32_t qmapalerr_alreadyExists = -52013;     // the object already exists
constexpr int32_t qmapalerr_bufferTooSmall = -52019;    // a buffer is too small
constexpr int32_t qmapalerr_deviceRemoved = -52020;     // the device has been removed
constexpr int32_t qmapalerr_insufficientPower = -52021; // not enough power for the operation
constexpr int32_t qmapalerr_busy = -52031;              // the resource is busy

// Hardware description database and INI layers.
constexpr int32_t qmhwdbwarn_nothingFound = 313300;    // warning: nothing matches, or a time is unreadable
constexpr int32_t qmhwdberr_memoryException = -313314; // an object cannot be created for lack of memory
constexpr int32_t qmhwdberr_emptyPath = -313315;       // a path is missing or empty
constexpr int32_t qmhwdberr_fileUnreadable = -313316;  // a file cannot be read or found
constexpr int32_t qmhwdberr_fileNotOpen = -313317;     // no file is open
constexpr int32_t qmhwdberr_readOnly = -313318;        // a change was requested on a read-only file
constexpr int32_t qmhwdberr_writeFailed = -313319;     // a change or save failed
constexpr int32_t qmhwdberr_notFound = -313322;        // a section or key is missing
constexpr int32_t qmhwdberr_notANumber = -313323;      // a value does not read as a number
constexpr int32_t qmhwdberr_invalidText = -313325;     // a text is invalid for its use
constexpr int32_t qmhwdberr_emptyPattern = -313326;    // a search pattern is missing or empty
constexpr int32_t qmhwdberr_listingFailed = -313327;   // a directory cannot be listed
constexpr int32_t qmhwdberr_internal = -313328;        // no database, or another internal failure
constexpr int32_t qmhwdberr_noDescription = -313331;   // no description has that vendor and model

// PCI bridge layer. The library's own codes are those of its contract
// (bridge_api/qmpcibrd_codes.h); -313008 is the binding's.
constexpr int32_t qmpcibrderr_bufferTooSmall = QMPCIBRD_BUFFER_TOO_SMALL;    // the needed count or size was written
constexpr int32_t qmpcibrderr_invalidSession = QMPCIBRD_INVALID_SESSION;     // the session is not open
constexpr int32_t qmpcibrderr_invalidBridge = QMPCIBRD_INVALID_BRIDGE;       // no bridge has that reference
constexpr int32_t qmpcibrderr_notFound = QMPCIBRD_NOT_FOUND;                 // no bridge there, or no parent
constexpr int32_t qmpcibrderr_invalidParameter = QMPCIBRD_INVALID_PARAMETER; // a required address is null
constexpr int32_t qmpcibrderr_treeInvalid = QMPCIBRD_TREE_INVALID;           // the tree cannot be read, or is malformed
constexpr int32_t qmpcibrderr_notBound = -313008;                            // the library lacks the entry point
constexpr int32_t qmpcibrderr_unknownAttribute = QMPCIBRD_UNKNOWN_ATTRIBUTE; // the bridge has no such attribute
constexpr int32_t qmpcibrderr_readOnly = QMPCIBRD_READ_ONLY;                 // the library refuses to change hardware
constexpr int32_t qmpcibrderr_noMemory = QMPCIBRD_NO_MEMORY;                 // the library ran out of memory
constexpr int32_t qmpcibrderr_noBusBehind = QMPCIBRD_NO_BUS_BEHIND; // a bridge's root bus: none, it is not configured

// The constant's name and a sentence for a code, for people reading a report.
struct tErrorDescription
{
    const char* name;
    const char* sentence;
};

// Returns {nullptr, nullptr} for a code the system does not define.
tErrorDescription DescribeErrorCode(int32_t code);

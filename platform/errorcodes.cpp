#include "platform/errorcodes.h"

namespace
{
struct tEntry
{
    int32_t code;
    tErrorDescription description;
};

constexpr tEntry kEntries[] = {
    {qmapalerr_memoryFull, {"qmapalerr_memoryFull", "Out of memory."}},
    {qmapalerr_notSupported, {"qmapalerr_notSupported", "The operation is not supported."}},
    {qmapalerr_unavailable, {"qmapalerr_unavailable", "The library is not initialised, or a value cannot be used."}},
    {qmapalerr_invalidParameter,
     {"qmapalerr_invalidParameter", "An argument is missing or out of range, or a library cannot be loaded."}},
    {qmapalerr_wrongType, {"qmapalerr_wrongType", "The object is of the wrong kind, or was not found."}},
    {qmapalerr_timeout, {"qmapalerr_timeout", "A wait timed out."}},
    {qmapalerr_internalError, {"qmapalerr_internalError", "An unexpected internal failure occurred."}},
    {qmapalerr_accessDenied, {"qmapalerr_accessDenied", "Access was denied."}},
    {qmapalerr_notReady, {"qmapalerr_notReady", "The device is not ready."}},
    {qmapalwarn_pending, {"qmapalwarn_pending", "The operation is still pending."}},
    {qmapalerr_endOfFile, {"qmapalerr_endOfFile", "The end of a file was reached."}},
    {qmapalerr_alreadyExists, {"qmapalerr_alreadyExists", "The object already exists."}},
    {qmapalerr_bufferTooSmall, {"qmapalerr_bufferTooSmall", "A buffer is too small."}},
    {qmapalerr_deviceRemoved, {"qmapalerr_deviceRemoved", "The device has been removed."}},
    {qmapalerr_insufficientPower, {"qmapalerr_insufficientPower", "There is not enough power for the operation."}},
    {qmapalerr_busy, {"qmapalerr_busy", "The resource is busy."}},
    {qmhwdbwarn_nothingFound, {"qmhwdbwarn_nothingFound", "Nothing matched, or a directory time could not be read."}},
    {qmhwdberr_memoryException, {"qmhwdberr_memoryException", "An object could not be created for lack of memory."}},
    {qmhwdberr_emptyPath, {"qmhwdberr_emptyPath", "A path is missing or empty."}},
    {qmhwdberr_fileUnreadable, {"qmhwdberr_fileUnreadable", "A file cannot be found or read."}},
    {qmhwdberr_fileNotOpen, {"qmhwdberr_fileNotOpen", "No file is open."}},
    {qmhwdberr_readOnly, {"qmhwdberr_readOnly", "The file is read-only."}},
    {qmhwdberr_writeFailed, {"qmhwdberr_writeFailed", "A change or save failed."}},
    {qmhwdberr_notFound, {"qmhwdberr_notFound", "A section or key is missing."}},
    {qmhwdberr_notANumber, {"qmhwdberr_notANumber", "A value does not read as a number."}},
    {qmhwdberr_invalidText, {"qmhwdberr_invalidText", "A text is not valid for its use."}},
    {qmhwdberr_emptyPattern, {"qmhwdberr_emptyPattern", "A search pattern is missing or empty."}},
    {qmhwdberr_listingFailed, {"qmhwdberr_listingFailed", "A directory cannot be listed."}},
    {qmhwdberr_internal, {"qmhwdberr_internal", "The device database is missing, or an internal failure occurred."}},
    {qmhwdberr_noDescription, {"qmhwdberr_noDescription", "No chassis description has that vendor and model."}},
    {qmpcibrderr_bufferTooSmall,
     {"qmpcibrderr_bufferTooSmall", "A buffer is too small; the needed size was reported."}},
    {qmpcibrderr_invalidSession,
     {"qmpcibrderr_invalidSession", "The PCI bridge library's session is not open, or not one of its sessions."}},
    {qmpcibrderr_invalidBridge,
     {"qmpcibrderr_invalidBridge", "No bridge of the PCI bridge library has that reference."}},
    {qmpcibrderr_notFound,
     {"qmpcibrderr_notFound",
      "The PCI bridge library has no bridge at that address, slot path or bus, or the bridge has no parent."}},
    {qmpcibrderr_invalidParameter,
     {"qmpcibrderr_invalidParameter", "The PCI bridge library was given a null address where it needs one."}},
    {qmpcibrderr_treeInvalid,
     {"qmpcibrderr_treeInvalid", "The PCI bridge library cannot read the PCI tree, or the tree contradicts itself."}},
    {qmpcibrderr_notBound, {"qmpcibrderr_notBound", "The PCI bridge library lacks an entry point."}},
    {qmpcibrderr_unknownAttribute,
     {"qmpcibrderr_unknownAttribute", "The bridge has no such attribute in the PCI bridge library."}},
    {qmpcibrderr_readOnly,
     {"qmpcibrderr_readOnly", "The PCI bridge library changes no hardware: the call was refused."}},
    {qmpcibrderr_noMemory, {"qmpcibrderr_noMemory", "The PCI bridge library ran out of memory."}},
    {qmpcibrderr_noBusBehind,
     {"qmpcibrderr_noBusBehind", "The bridge is not configured: no bus lies behind it, so it has no root bus."}},
};
} // namespace

tErrorDescription DescribeErrorCode(int32_t code)
{
    for (const tEntry& entry : kEntries)
        if (entry.code == code)
            return entry.description;
    return {nullptr, nullptr};
}

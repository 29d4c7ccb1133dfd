"""The codes the driver returns besides 0, with their constant names and
sentences: the list VEDOVODIV_CODES of the C header Vedovodiv.h, which the
test suite compares with this one."""

from __future__ import annotations

from typing import Dict, NamedTuple, Optional


class Code(NamedTuple):
    """One code of the driver: its value, its constant's name and a sentence."""

    value: int
    name: str
    sentence: str


qmapalerr_memoryFull = -52000
qmapalerr_notSupported = -52002
qmapalerr_unavailable = -52003
qmapalerr_invalidParameter = -52005
qmapalerr_wrongType = -52006
qmapalerr_timeout = -52007
qmapalerr_internalError = -52008
qmapalerr_accessDenied = -52009
qmapalerr_notReady = -52010
qmapalwarn_pending = 52011
qmapalerr_endOfFile = -52012
qmapalerr_alreadyExists = -52013
qmapalerr_bufferTooSmall = -52019
qmapalerr_deviceRemoved = -52020
qmapalerr_insufficientPower = -52021
qmapalerr_busy = -52031
qmhwdbwarn_nothingFound = 313300
qmhwdberr_memoryException = -313314
qmhwdberr_emptyPath = -313315
qmhwdberr_fileUnreadable = -313316
qmhwdberr_fileNotOpen = -313317
qmhwdberr_readOnly = -313318
qmhwdberr_writeFailed = -313319
qmhwdberr_notFound = -313322
qmhwdberr_notANumber = -313323
qmhwdberr_invalidText = -313325
qmhwdberr_emptyPattern = -313326
qmhwdberr_listingFailed = -313327
qmhwdberr_internal = -313328
qmhwdberr_noDescription = -313331
qmpcibrderr_bufferTooSmall = -313002
qmpcibrderr_invalidSession = -313003
qmpcibrderr_invalidBridge = -313004
qmpcibrderr_notFound = -313005
qmpcibrderr_invalidParameter = -313006
qmpcibrderr_treeInvalid = -313007
qmpcibrderr_notBound = -313008
qmpcibrderr_unknownAttribute = -313009
qmpcibrderr_readOnly = -313010
qmpcibrderr_noMemory = -313011
qmpcibrderr_noBusBehind = -313012

#: Every code, in the order of the header.
CODES = (
    Code(qmapalerr_memoryFull, 'qmapalerr_memoryFull', 'Out of memory.'),
    Code(qmapalerr_notSupported, 'qmapalerr_notSupported', 'The operation is not supported.'),
    Code(qmapalerr_unavailable, 'qmapalerr_unavailable', 'The library is not initialised, or a value cannot be used.'),
    Code(qmapalerr_invalidParameter, 'qmapalerr_invalidParameter', 'An argument is missing or out of range, or a library cannot be loaded.'),
    Code(qmapalerr_wrongType, 'qmapalerr_wrongType', 'The object is of the wrong kind, or was not found.'),
    Code(qmapalerr_timeout, 'qmapalerr_timeout', 'A wait timed out.'),
    Code(qmapalerr_internalError, 'qmapalerr_internalError', 'An unexpected internal failure occurred.'),
    Code(qmapalerr_accessDenied, 'qmapalerr_accessDenied', 'Access was denied.'),
    Code(qmapalerr_notReady, 'qmapalerr_notReady', 'The device is not ready.'),
    Code(qmapalwarn_pending, 'qmapalwarn_pending', 'The operation is still pending.'),
    Code(qmapalerr_endOfFile, 'qmapalerr_endOfFile', 'The end of a file was reached.'),
    Code(qmapalerr_alreadyExists, 'qmapalerr_alreadyExists', 'The object already exists.'),
    Code(qmapalerr_bufferTooSmall, 'qmapalerr_bufferTooSmall', 'A buffer is too small.'),
    Code(qmapalerr_deviceRemoved, 'qmapalerr_deviceRemoved', 'The device has been removed.'),
    Code(qmapalerr_insufficientPower, 'qmapalerr_insufficientPower', 'There is not enough power for the operation.'),
    Code(qmapalerr_busy, 'qmapalerr_busy', 'The resource is busy.'),
    Code(qmhwdbwarn_nothingFound, 'qmhwdbwarn_nothingFound', 'Nothing matched, or a directory time could not be read.'),
    Code(qmhwdberr_memoryException, 'qmhwdberr_memoryException', 'An object could not be created for lack of memory.'),
    Code(qmhwdberr_emptyPath, 'qmhwdberr_emptyPath', 'A path is missing or empty.'),
    Code(qmhwdberr_fileUnreadable, 'qmhwdberr_fileUnreadable', 'A file cannot be found or read.'),
    Code(qmhwdberr_fileNotOpen, 'qmhwdberr_fileNotOpen', 'No file is open.'),
    Code(qmhwdberr_readOnly, 'qmhwdberr_readOnly', 'The file is read-only.'),
    Code(qmhwdberr_writeFailed, 'qmhwdberr_writeFailed', 'A change or save failed.'),
    Code(qmhwdberr_notFound, 'qmhwdberr_notFound', 'A section or key is missing.'),
    Code(qmhwdberr_notANumber, 'qmhwdberr_notANumber', 'A value does not read as a number.'),
    Code(qmhwdberr_invalidText, 'qmhwdberr_invalidText', 'A text is not valid for its use.'),
    Code(qmhwdberr_emptyPattern, 'qmhwdberr_emptyPattern', 'A search pattern is missing or empty.'),
    Code(qmhwdberr_listingFailed, 'qmhwdberr_listingFailed', 'A directory cannot be listed.'),
    Code(qmhwdberr_internal, 'qmhwdberr_internal', 'The device database is missing, or an internal failure occurred.'),
    Code(qmhwdberr_noDescription, 'qmhwdberr_noDescription', 'No chassis description has that vendor and model.'),
    Code(qmpcibrderr_bufferTooSmall, 'qmpcibrderr_bufferTooSmall', 'A buffer is too small; the needed size was reported.'),
    Code(qmpcibrderr_invalidSession, 'qmpcibrderr_invalidSession', "The PCI bridge library's session is not open."),
    Code(qmpcibrderr_invalidBridge, 'qmpcibrderr_invalidBridge', 'No bridge of the PCI bridge library has that reference.'),
    Code(qmpcibrderr_notFound, 'qmpcibrderr_notFound', 'The PCI bridge library found no bridge there.'),
    Code(qmpcibrderr_invalidParameter, 'qmpcibrderr_invalidParameter', 'The PCI bridge library was given a null address.'),
    Code(qmpcibrderr_treeInvalid, 'qmpcibrderr_treeInvalid', 'The PCI bridge library cannot read the PCI tree.'),
    Code(qmpcibrderr_notBound, 'qmpcibrderr_notBound', 'The PCI bridge library lacks an entry point.'),
    Code(qmpcibrderr_unknownAttribute, 'qmpcibrderr_unknownAttribute', 'The bridge has no such attribute.'),
    Code(qmpcibrderr_readOnly, 'qmpcibrderr_readOnly', 'The PCI bridge library changes no hardware.'),
    Code(qmpcibrderr_noMemory, 'qmpcibrderr_noMemory', 'The PCI bridge library ran out of memory.'),
    Code(qmpcibrderr_noBusBehind, 'qmpcibrderr_noBusBehind', 'The bridge is not configured: no bus lies behind it, so it has no root bus.'),
)

_BY_VALUE: Dict[int, Code] = {code.value: code for code in CODES}


def describe(code: int) -> Optional[Code]:
    """The code's entry, or None for 0 and for a code the driver does not define
    (a PCI bridge library's own)."""
    return _BY_VALUE.get(code)


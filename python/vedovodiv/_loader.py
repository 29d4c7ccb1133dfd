"""Which driver file to load and with which calling convention.

The choice is made by plain functions of the platform's name and pointer
size, so it can be checked on any system; only `open_library` touches ctypes.
"""

from __future__ import annotations

import ctypes
import os
import struct
import sys
from typing import Callable, NamedTuple, Optional, Union

#: The driver's SONAME, by which Linux hosts load the installed driver.
LINUX_DRIVER = "libVedovodiv.so.0"
#: The driver's file name on Windows.
WINDOWS_DRIVER = "Vedovodiv.dll"

# The machine field of a PE file header.
_PE_MACHINES = {0x014C: 32, 0x8664: 64}

PathArgument = Union[str, "os.PathLike[str]"]


class DriverLoadError(OSError):
    """The driver could not be loaded: not installed, not found where it was
    looked for, or built for another architecture."""


class LoadPlan(NamedTuple):
    """What to load: a file name for the system's library search, or a full
    path; and the calling convention of the exports, "cdecl" (the platform's
    default) or "stdcall" (x86 Windows)."""

    library: str
    convention: str


def plan_load(
    path: Optional[PathArgument],
    platform: str,
    pointer_bits: int,
    package_directory: str,
    exists: Callable[[str], bool] = os.path.isfile,
) -> LoadPlan:
    """The load for `path` (None: the installed driver) on `platform` (the
    value of sys.platform) for a Python whose pointers have `pointer_bits`.

    A path given is made absolute: the driver looks for its PCI bridge
    library in its own directory only when it was loaded by a full path.
    Without one, Linux loads the SONAME through the dynamic loader's search;
    Windows takes bin/Vedovodiv.dll of the SDK this package lies in (python/
    beside bin/), else Vedovodiv.dll through the system's DLL search (the
    application's directory, System32, directories added with
    os.add_dll_directory; not PATH, not the current directory)."""
    windows = platform == "win32" or platform == "cygwin"
    if windows:
        convention = "stdcall" if pointer_bits == 32 else "cdecl"
    elif platform.startswith("linux"):
        convention = "cdecl"
    else:
        raise DriverLoadError(f"the Vedovodiv driver is built for Linux and Windows, not for {platform}")
    if path is not None:
        return LoadPlan(os.path.abspath(os.fspath(path)), convention)
    if not windows:
        return LoadPlan(LINUX_DRIVER, convention)
    sdk = os.path.normpath(os.path.join(package_directory, os.pardir, os.pardir, "bin", WINDOWS_DRIVER))
    return LoadPlan(sdk if exists(sdk) else WINDOWS_DRIVER, convention)


def pe_pointer_bits(path: str) -> Optional[int]:
    """32 or 64 for a Windows DLL built for x86 or x64, None for any other
    file or one that cannot be read."""
    try:
        with open(path, "rb") as file:
            header = file.read(64)
            if len(header) < 64 or header[:2] != b"MZ":
                return None
            (offset,) = struct.unpack_from("<I", header, 0x3C)
            file.seek(offset)
            signature = file.read(6)
    except OSError:
        return None
    if len(signature) < 6 or signature[:4] != b"PE\0\0":
        return None
    (machine,) = struct.unpack_from("<H", signature, 4)
    return _PE_MACHINES.get(machine)


def pointer_bits() -> int:
    """The pointer size of this Python, in bits."""
    return ctypes.sizeof(ctypes.c_void_p) * 8


def open_library(plan: LoadPlan) -> ctypes.CDLL:
    """Loads the planned library; DriverLoadError says why it could not."""
    if os.path.isabs(plan.library) and sys.platform == "win32":
        built_for = pe_pointer_bits(plan.library)
        if built_for is not None and built_for != pointer_bits():
            raise DriverLoadError(
                f"{plan.library} is the {'x86' if built_for == 32 else 'x64'} driver, "
                f"and this Python is {pointer_bits()}-bit: use the "
                f"{'win32' if pointer_bits() == 32 else 'win64'} SDK's driver"
            )
    # WinDLL (the __stdcall convention) exists on Windows only.
    factory = getattr(ctypes, "WinDLL") if plan.convention == "stdcall" else ctypes.CDLL
    try:
        library: ctypes.CDLL = factory(plan.library)
        return library
    except OSError as error:
        hint = ""
        if not os.path.isabs(plan.library):
            hint = (
                " (install it, or name its file: vedovodiv.load(PATH), or VEDOVODIV_LIBRARY=PATH)"
                if sys.platform != "win32"
                else " (name its file: vedovodiv.load(PATH), VEDOVODIV_LIBRARY=PATH, or add its folder"
                " with os.add_dll_directory)"
            )
        raise DriverLoadError(f"cannot load the driver {plan.library}: {error}{hint}") from error

"""The Vedovodiv chassis driver from Python: how many chassis of a (vendor,
model) are connected, and which PCI root bus number each root bus of each
has.

    import vedovodiv
    for chassis in vedovodiv.chassis("Quellmark", "QX-1084"):
        print(chassis.number, [hex(bus) for bus in chassis.root_buses])

The functions of the module use one driver, loaded on first use: the file
that VEDOVODIV_LIBRARY names, else the installed driver (libVedovodiv.so.0
on Linux, Vedovodiv.dll on Windows). `load(path)` picks another first, and
`Driver(path)` gives a driver object of its own. A call that fails raises
VedovodivError (or the subclass of its case) with the code, its constant's
name and its sentence; a warning the driver returns is issued as a
VedovodivWarning and the call's answer is returned all the same.

Vendor and model are str (encoded as UTF-8, with undecodable bytes kept
through "surrogateescape") or bytes, compared byte for byte with the
installed descriptions. The manual page vedovodiv(3) says what each code
means and what to do about it.
"""

from __future__ import annotations

import ctypes
import json
import os
import shutil
import subprocess
import sys
import threading
import warnings
from typing import List, NamedTuple, Optional, Tuple, Union

from . import _codes as codes
from ._codes import Code, describe
from ._loader import DriverLoadError, LoadPlan, open_library, plan_load, pointer_bits

__all__ = [
    "Chassis",
    "Code",
    "Driver",
    "DriverLoadError",
    "BridgeLibraryError",
    "ChassisIndexError",
    "Model",
    "NoDescriptionError",
    "NotDiscoveredError",
    "ToolError",
    "VedovodivError",
    "VedovodivWarning",
    "cached_count",
    "chassis",
    "codes",
    "count",
    "describe",
    "driver",
    "load",
    "models",
    "root_buses",
    "set_trace",
    "update_cache",
]

__version__ = "0.1.0"

Text = Union[str, bytes]

#: The environment variable that names the driver file for the module's driver.
LIBRARY_VARIABLE = "VEDOVODIV_LIBRARY"
#: The driver's trace setting, "[LEVEL:]DESTINATION", read once per load.
TRACE_VARIABLE = "VEDOVODIV_TRACE"

class _Coded:
    """What an error and a warning of the driver carry."""

    code: int
    name: Optional[str]
    sentence: Optional[str]
    function: str

    def _describe(self, code: int, function: str, detail: str) -> str:
        self.code = code
        entry = describe(code)
        self.name = entry.name if entry else None
        self.sentence = entry.sentence if entry else None
        self.function = function
        known = f" {self.name}: {self.sentence}" if entry else " (a code of the PCI bridge library)"
        return f"{function} returned {code}{known}{detail}"


class VedovodivError(_Coded, Exception):
    """A call of the driver returned an error (a negative code).

    Attributes: code, name and sentence (None for a code the driver does not
    define, which then is the PCI bridge library's own), function (the
    export that returned it)."""

    def __init__(self, code: int, function: str, detail: str = "") -> None:
        super().__init__(self._describe(code, function, detail))


class NoDescriptionError(VedovodivError):
    """-313331: no installed chassis description has that vendor and model."""


class BridgeLibraryError(VedovodivError):
    """A discovering call could not use the PCI bridge library: it cannot be
    loaded (-52005) or lacks an entry point (-313008). The trace says where
    it was looked for."""


class NotDiscoveredError(VedovodivError):
    """The root buses of a model that has no cached chassis: it was never
    discovered in this process, its latest discovery failed, or found none.
    Discover it with count() or update_cache() first."""


class ChassisIndexError(VedovodivError, IndexError):
    """A chassis number outside 1 to the count of the latest discovery."""


class VedovodivWarning(_Coded, UserWarning):
    """A call of the driver returned a warning (a positive code); its answer
    was computed all the same."""

    def __init__(self, code: int, function: str, detail: str = "") -> None:
        super().__init__(self._describe(code, function, detail))


class Chassis(NamedTuple):
    """One chassis of a model: its number (1, 2, ... in the driver's order)
    and its PCI root bus numbers, in the order of its description."""

    number: int
    root_buses: List[int]


class Model(NamedTuple):
    """A chassis model of an installed description."""

    vendor: str
    model: str


def _encode(text: Text, what: str) -> bytes:
    if isinstance(text, str):
        data = text.encode("utf-8", "surrogateescape")
    elif isinstance(text, bytes):
        data = text
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(text).__name__}")
    if b"\0" in data:
        raise ValueError(f"{what} holds a NUL character, which ends the driver's text")
    return data


def _shown(text: Text) -> str:
    return repr(text if isinstance(text, str) else text.decode("utf-8", "surrogateescape"))


_EXPORTS: Tuple[Tuple[str, List[type]], ...] = (
    ("PXISA_Chassis_GetCount", [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)]),
    (
        "PXISA_Chassis_GetPCIRootBusNumber",
        [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)],
    ),
    ("QMPXI_Chassis_GetCount_NoCache", [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)]),
    ("QMPXI_Chassis_UpdateCache", []),
)

_loaded_lock = threading.Lock()
_loaded_any = False


class Driver:
    """The driver loaded from one file, with the four exports as methods.

    `path`: the driver file (made absolute, so the driver finds the PCI
    bridge library beside it); None: the installed driver. `trace`: a trace
    setting to switch on first, as set_trace() does. The driver stays loaded
    until the process ends; calls from several threads are safe (the driver
    runs them one after another)."""

    def __init__(self, path: Optional[Union[str, "os.PathLike[str]"]] = None, *, trace: Optional[str] = None) -> None:
        global _loaded_any
        if trace is not None:
            set_trace(trace)
        self.plan: LoadPlan = plan_load(path, sys.platform, pointer_bits(), os.path.dirname(os.path.abspath(__file__)))
        library = open_library(self.plan)
        for name, arguments in _EXPORTS:
            try:
                function = getattr(library, name)
            except AttributeError as error:
                raise DriverLoadError(f"{self.plan.library} has no function {name}: not the Vedovodiv driver") from error
            function.argtypes = arguments
            function.restype = ctypes.c_int32
        self._library = library
        with _loaded_lock:
            _loaded_any = True

    @property
    def path(self) -> str:
        """The file loaded, or the name the system's search was given."""
        return self.plan.library

    def _check(self, code: int, function: str, vendor: Optional[Text] = None, model: Optional[Text] = None) -> None:
        if code == 0:
            return
        detail = f" for {_shown(vendor)} {_shown(model)}" if vendor is not None and model is not None else ""
        if code > 0:
            warnings.warn(VedovodivWarning(code, function, detail), stacklevel=3)
            return
        kind = VedovodivError
        if code == codes.qmhwdberr_noDescription:
            kind = NoDescriptionError
        elif code == codes.qmpcibrderr_notBound or (
            code == codes.qmapalerr_invalidParameter and function != "PXISA_Chassis_GetPCIRootBusNumber"
        ):
            kind = BridgeLibraryError
        raise kind(code, function, detail)

    def count(self, vendor: Text, model: Text) -> int:
        """Discovers the chassis of the model (PXISA_Chassis_GetCount) and
        returns how many are connected; later lookups answer from this
        discovery."""
        number = ctypes.c_int32(0)
        code = self._library.PXISA_Chassis_GetCount(
            _encode(vendor, "vendor"), _encode(model, "model"), ctypes.byref(number)
        )
        self._check(code, "PXISA_Chassis_GetCount", vendor, model)
        return number.value

    def cached_count(self, vendor: Text, model: Text) -> int:
        """The count of the model's latest discovery, without discovering
        (QMPXI_Chassis_GetCount_NoCache): 0 for a model never discovered in
        this process or whose latest discovery failed."""
        number = ctypes.c_int32(0)
        code = self._library.QMPXI_Chassis_GetCount_NoCache(
            _encode(vendor, "vendor"), _encode(model, "model"), ctypes.byref(number)
        )
        self._check(code, "QMPXI_Chassis_GetCount_NoCache", vendor, model)
        return number.value

    def root_buses(self, vendor: Text, model: Text, chassis: int) -> List[int]:
        """The root bus numbers of chassis `chassis` (from 1) of the model's
        latest discovery: root bus 1, 2, ... until the driver answers
        -52005 past the last. Discovers nothing."""
        if not isinstance(chassis, int) or isinstance(chassis, bool) or chassis < 1:
            raise ValueError(f"chassis numbers start at 1, not {chassis!r}")
        if chassis > 0xFFFFFFFF:
            raise ValueError(f"chassis {chassis} is beyond the driver's 32-bit index")
        encoded = (_encode(vendor, "vendor"), _encode(model, "model"))
        function = "PXISA_Chassis_GetPCIRootBusNumber"
        buses: List[int] = []
        bus = ctypes.c_uint32(0)
        while len(buses) < 0xFFFFFFFF:
            code = self._library.PXISA_Chassis_GetPCIRootBusNumber(
                encoded[0], encoded[1], len(buses) + 1, chassis, ctypes.byref(bus)
            )
            if code == codes.qmapalerr_invalidParameter and buses:
                break  # past the chassis' last root bus
            if code == codes.qmapalerr_invalidParameter:
                detail = f" for {_shown(vendor)} {_shown(model)}"
                cached = self.cached_count(vendor, model)
                if cached == 0:
                    raise NotDiscoveredError(
                        code,
                        function,
                        detail + ": no chassis of it are cached (never discovered in this process, or its latest "
                        "discovery failed or found none)",
                    )
                raise ChassisIndexError(code, function, detail + f": chassis {chassis} is not in 1..{cached}")
            self._check(code, function, vendor, model)
            buses.append(bus.value)
        return buses

    def chassis(self, vendor: Text, model: Text) -> List[Chassis]:
        """Discovers the model and returns each chassis with its root buses."""
        number = self.count(vendor, model)
        return [Chassis(index, self.root_buses(vendor, model, index)) for index in range(1, number + 1)]

    def update_cache(self) -> None:
        """Rediscovers every installed model (QMPXI_Chassis_UpdateCache); the
        first error stops it and is raised."""
        self._check(self._library.QMPXI_Chassis_UpdateCache(), "QMPXI_Chassis_UpdateCache")

    def models(self, tool: Optional[str] = None) -> List[Model]:
        """The models of the installed descriptions that the driver uses, in
        its own order (vendor, then model, byte for byte), as the host tool
        chassis-report finds them: `tool`, else chassis-report beside this
        driver's file, else on PATH."""
        return models(tool or _tool_beside(self.path))


def _tool_beside(driver_path: str) -> Optional[str]:
    if not os.path.isabs(driver_path):
        return None
    candidate = os.path.join(os.path.dirname(driver_path), "chassis-report.exe" if os.name == "nt" else "chassis-report")
    return candidate if os.path.isfile(candidate) else None


def _from_tool_text(text: str) -> str:
    # The tool writes each byte that is not UTF-8 as U+EF80 to U+EFFF; in
    # Python such bytes are the surrogates of "surrogateescape".
    return "".join(chr(ord(c) - 0xEF00 + 0xDC00) if 0xEF80 <= ord(c) <= 0xEFFF else c for c in text)


class ToolError(VedovodivError):
    """chassis-report could not read the installation; code, name and
    sentence are its error's, the message its explanation."""

    def __init__(self, code: int, message: str) -> None:
        super().__init__(code, "chassis-report check", f": {message}" if message else "")


def models(tool: Optional[str] = None) -> List[Model]:
    """The models of the installed descriptions the driver uses, as the host
    tool finds them (`chassis-report check --json`): `tool`, else
    chassis-report beside the module's driver file, else on PATH. The driver
    has no export that lists them; FileNotFoundError when no tool is found."""
    program = tool
    if program is None and _default is not None:
        program = _tool_beside(_default.path)
    if program is None:
        program = shutil.which("chassis-report")
    if program is None:
        raise FileNotFoundError("chassis-report, which lists the installed models, is not installed (or not on PATH)")
    run = subprocess.run([program, "check", "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    try:
        answer = json.loads(run.stdout.decode("utf-8"))
    except ValueError as error:
        raise RuntimeError(
            f"{program} check --json exited with {run.returncode} and no JSON: {run.stderr.decode(errors='replace')}"
        ) from error
    if isinstance(answer, dict) and "error" in answer:
        failure = answer["error"]
        raise ToolError(int(failure.get("code", 0)), str(failure.get("message", "")))
    found = {
        (_from_tool_text(entry["vendor"]), _from_tool_text(entry["model"]))
        for entry in answer.get("files", [])
        if entry.get("indexed")
    }

    def key(pair: Tuple[str, str]) -> Tuple[bytes, bytes]:
        return (pair[0].encode("utf-8", "surrogateescape"), pair[1].encode("utf-8", "surrogateescape"))

    return [Model(vendor, model) for vendor, model in sorted(found, key=key)]


_default: Optional[Driver] = None
_default_lock = threading.Lock()


def set_trace(setting: str) -> None:
    """Switches the driver's trace on ("[LEVEL:]DESTINATION", as
    "2:/tmp/vedovodiv.log" or "stderr") or off (""), through VEDOVODIV_TRACE.
    The driver reads the setting once per load, so it must come before the
    first driver is loaded: RuntimeError afterwards."""
    with _loaded_lock:
        if _loaded_any:
            raise RuntimeError(
                "a driver is loaded already, and it read its trace setting once: set the trace before loading it"
            )
        os.environ[TRACE_VARIABLE] = setting


def load(path: Optional[Union[str, "os.PathLike[str]"]] = None, *, trace: Optional[str] = None) -> Driver:
    """Loads the module's driver from `path` (None: VEDOVODIV_LIBRARY, else
    the installed driver) and returns it; RuntimeError when the module's
    driver is loaded already."""
    global _default
    with _default_lock:
        if _default is not None:
            raise RuntimeError(f"the module's driver is loaded already, from {_default.path}")
        if path is None:
            path = os.environ.get(LIBRARY_VARIABLE) or None
        _default = Driver(path, trace=trace)
        return _default


def driver() -> Driver:
    """The module's driver, loaded on first use as load() loads it."""
    with _default_lock:
        if _default is not None:
            return _default
    try:
        return load()
    except RuntimeError:
        assert _default is not None
        return _default


def count(vendor: Text, model: Text) -> int:
    """Driver.count with the module's driver."""
    return driver().count(vendor, model)


def cached_count(vendor: Text, model: Text) -> int:
    """Driver.cached_count with the module's driver."""
    return driver().cached_count(vendor, model)


def root_buses(vendor: Text, model: Text, chassis: int) -> List[int]:
    """Driver.root_buses with the module's driver."""
    return driver().root_buses(vendor, model, chassis)


def chassis(vendor: Text, model: Text) -> List[Chassis]:
    """Driver.chassis with the module's driver."""
    return driver().chassis(vendor, model)


def update_cache() -> None:
    """Driver.update_cache with the module's driver."""
    driver().update_cache()

"""The loading rule, for every platform the driver is built for. Loading on
Windows itself is not run here: there is no Python for Windows on the build
machine. What runs is the choice of file and convention, the check of a
DLL's architecture, and that the __stdcall convention goes through WinDLL."""

from __future__ import annotations

import ctypes
import os
import struct
from pathlib import Path

import pytest

from vedovodiv import _loader
from vedovodiv._loader import DriverLoadError, LoadPlan, plan_load

SDK_PYTHON = os.path.join(os.sep, "sdk", "python", "vedovodiv")
SDK_DRIVER = os.path.join(os.sep, "sdk", "bin", "Vedovodiv.dll")


@pytest.mark.parametrize(
    "path, platform, bits, sdk, expected",
    [
        (None, "linux", 64, False, LoadPlan("libVedovodiv.so.0", "cdecl")),
        (None, "linux", 32, False, LoadPlan("libVedovodiv.so.0", "cdecl")),
        (None, "win32", 64, False, LoadPlan("Vedovodiv.dll", "cdecl")),
        (None, "win32", 32, False, LoadPlan("Vedovodiv.dll", "stdcall")),
        # python/ of an SDK: the driver in the SDK's bin/.
        (None, "win32", 32, True, LoadPlan(SDK_DRIVER, "stdcall")),
        (None, "win32", 64, True, LoadPlan(SDK_DRIVER, "cdecl")),
        (None, "linux", 64, True, LoadPlan("libVedovodiv.so.0", "cdecl")),
        (os.path.join(os.sep, "opt", "d.dll"), "win32", 32, False, LoadPlan(os.path.join(os.sep, "opt", "d.dll"), "stdcall")),
        ("lib.so", "linux", 64, False, LoadPlan(os.path.abspath("lib.so"), "cdecl")),
    ],
)
def test_the_file_and_convention_chosen(path: object, platform: str, bits: int, sdk: bool, expected: LoadPlan) -> None:
    assert plan_load(path, platform, bits, SDK_PYTHON, exists=lambda p: sdk and p == SDK_DRIVER) == expected  # type: ignore[arg-type]


def test_other_systems_are_refused() -> None:
    with pytest.raises(DriverLoadError, match="darwin"):
        plan_load(None, "darwin", 64, SDK_PYTHON)


def pe_file(path: Path, machine: int) -> Path:
    header = bytearray(0x80)
    header[:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x40)
    header[0x40:0x46] = b"PE\0\0" + struct.pack("<H", machine)
    path.write_bytes(bytes(header))
    return path


def test_a_dlls_architecture_is_read_from_its_header(tmp_path: Path) -> None:
    assert _loader.pe_pointer_bits(str(pe_file(tmp_path / "x86.dll", 0x014C))) == 32
    assert _loader.pe_pointer_bits(str(pe_file(tmp_path / "x64.dll", 0x8664))) == 64
    assert _loader.pe_pointer_bits(str(pe_file(tmp_path / "arm.dll", 0xAA64))) is None
    (tmp_path / "short.dll").write_bytes(b"MZ")
    assert _loader.pe_pointer_bits(str(tmp_path / "short.dll")) is None
    assert _loader.pe_pointer_bits(str(tmp_path / "none.dll")) is None


def test_windows_refuses_a_driver_of_the_other_architecture(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(_loader.sys, "platform", "win32")
    other = 0x014C if _loader.pointer_bits() == 64 else 0x8664
    dll = pe_file(tmp_path / "Vedovodiv.dll", other)
    with pytest.raises(DriverLoadError, match="SDK's driver"):
        _loader.open_library(LoadPlan(str(dll), "cdecl"))


def test_stdcall_loads_through_windll(monkeypatch: pytest.MonkeyPatch) -> None:
    loaded = []

    class FakeWinDLL(ctypes.CDLL):
        def __init__(self, name: str) -> None:
            loaded.append(name)

    monkeypatch.setattr(ctypes, "WinDLL", FakeWinDLL, raising=False)
    library = _loader.open_library(LoadPlan("Vedovodiv.dll", "stdcall"))
    assert isinstance(library, FakeWinDLL) and loaded == ["Vedovodiv.dll"]

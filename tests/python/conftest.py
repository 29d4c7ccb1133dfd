"""Fixtures of the Python module's tests: the build tree's driver over the
simulated PCI bridge library and the demo system.

Environment (tests/python/CMakeLists.txt sets it): VEDO_BIN, the build
tree's bin/ (the driver, the simulator beside it, chassis-report and the
code table programs); VEDO_SOURCE_DIR, the sources."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, Iterator, List, Optional

import pytest

BIN = Path(os.environ["VEDO_BIN"])
SOURCE = Path(os.environ["VEDO_SOURCE_DIR"])
DEMO = SOURCE / "samples" / "demo-system"
DRIVER_FILE = "libVedovodiv.so.0"

# What the driver finds on the demo system (README.md, "Run the tool").
DEMO_CHASSIS = {
    "QX-1062": [[0x42, 0x48]],
    "QX-1071": [],
    "QX-1084": [[0x03, 0x08, 0x0D, 0x12], [0x22, 0x28, 0x2E, 0x34]],
    "QX-1085": [[0x02, 0x22, 0x28, 0x2E, 0x34], [0x21, 0x03, 0x08, 0x0D, 0x12]],
}


def write_registry(path: Path, installation: Path) -> Path:
    """A registry file whose installation directory is `installation`."""
    path.write_text(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion]\n"
        f'"Path"="{installation}/"\n'
    )
    return path


class Installation:
    """A copy of the driver of its own (a fresh load with a state of its
    own, as no copy loaded before shares it), with or without the simulator
    beside it, over the demo system's descriptions and tree unless changed."""

    def __init__(self, directory: Path, monkeypatch: pytest.MonkeyPatch) -> None:
        self.directory = directory
        self.monkeypatch = monkeypatch
        self.lib = directory / "lib"
        self.lib.mkdir()
        shutil.copy(BIN / DRIVER_FILE, self.lib / DRIVER_FILE)
        self.descriptions = DEMO / "install"
        self.environment: Dict[str, str] = {}
        self.registry = write_registry(directory / "registry.reg", self.descriptions)
        self.set("VEDOVODIV_REGISTRY", str(self.registry))
        self.set("QMPCIBRD_SIM_TOPOLOGY", str(DEMO / "topology.txt"))
        monkeypatch.delenv("LD_LIBRARY_PATH", raising=False)
        monkeypatch.delenv("VEDOVODIV_TRACE", raising=False)

    def set(self, name: str, value: str) -> None:
        self.environment[name] = value
        self.monkeypatch.setenv(name, value)

    def with_simulator(self) -> "Installation":
        shutil.copy(BIN / "libqmpcibrd.so", self.lib / "libqmpcibrd.so")
        return self

    def install_at(self, installation: Path) -> None:
        """Descriptions from `installation`/PXIe Chassis/ instead."""
        write_registry(self.registry, installation)

    @property
    def driver_path(self) -> Path:
        return self.lib / DRIVER_FILE

    def run_python(self, code: str, extra: Optional[Dict[str, str]] = None) -> subprocess.CompletedProcess[str]:
        """`code` in a fresh interpreter with the module from the sources."""
        environment = dict(os.environ)
        environment.update(self.environment)
        environment["PYTHONPATH"] = str(SOURCE / "python")
        environment.update(extra or {})
        return subprocess.run(
            [sys.executable, "-c", code], env=environment, capture_output=True, text=True, check=False, timeout=60
        )


@pytest.fixture
def installation(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Iterator[Installation]:
    yield Installation(tmp_path, monkeypatch)


@pytest.fixture
def simulated(installation: Installation) -> Installation:
    return installation.with_simulator()


def run(arguments: List[str], **options: object) -> subprocess.CompletedProcess[str]:
    return subprocess.run(arguments, capture_output=True, text=True, check=False, timeout=60, **options)

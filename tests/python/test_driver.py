"""The module over the build tree's driver, the simulated PCI bridge library
and the demo system."""

from __future__ import annotations

import os
import threading
from pathlib import Path

import pytest

import vedovodiv
from conftest import BIN, DEMO, DEMO_CHASSIS, Installation


def test_discovery_and_the_cache_answer_as_the_exports(simulated: Installation) -> None:
    driver = vedovodiv.Driver(simulated.driver_path)
    # Nothing discovered yet: no count remembered, no root buses.
    assert driver.cached_count("Quellmark", "QX-1084") == 0
    with pytest.raises(vedovodiv.NotDiscoveredError) as raised:
        driver.root_buses("Quellmark", "QX-1084", 1)
    assert (raised.value.code, raised.value.name) == (-52005, "qmapalerr_invalidParameter")
    assert raised.value.function == "PXISA_Chassis_GetPCIRootBusNumber"

    assert driver.count("Quellmark", "QX-1084") == 2
    assert driver.cached_count(b"Quellmark", b"QX-1084") == 2
    assert driver.root_buses("Quellmark", "QX-1084", 2) == DEMO_CHASSIS["QX-1084"][1]
    with pytest.raises(vedovodiv.ChassisIndexError) as raised:
        driver.root_buses("Quellmark", "QX-1084", 3)
    assert isinstance(raised.value, IndexError) and "1..2" in str(raised.value)

    for model, expected in DEMO_CHASSIS.items():
        found = driver.chassis("Quellmark", model)
        assert [c.root_buses for c in found] == expected, model
        assert [c.number for c in found] == list(range(1, len(expected) + 1))


def test_update_cache_discovers_every_installed_model(simulated: Installation) -> None:
    driver = vedovodiv.Driver(simulated.driver_path)
    driver.update_cache()
    for model, expected in DEMO_CHASSIS.items():
        assert driver.cached_count("Quellmark", model) == len(expected), model
    assert driver.root_buses("Quellmark", "QX-1062", 1) == [0x42, 0x48]
    assert driver.models(str(BIN / "chassis-report")) == [vedovodiv.Model("Quellmark", m) for m in sorted(DEMO_CHASSIS)]


def test_a_failed_discovery_leaves_no_count_cached(simulated: Installation, tmp_path: Path) -> None:
    driver = vedovodiv.Driver(simulated.driver_path)
    assert driver.count("Quellmark", "QX-1084") == 2
    faulty = tmp_path / "faulty.txt"
    faulty.write_text((DEMO / "topology.txt").read_text() + "\nfault GetBridgeSlotPath -313099\n")
    simulated.set("QMPCIBRD_SIM_TOPOLOGY", str(faulty))
    with pytest.raises(vedovodiv.VedovodivError) as raised:
        driver.count("Quellmark", "QX-1084")
    # A code the driver does not define is the bridge library's own.
    assert (raised.value.code, raised.value.name, raised.value.sentence) == (-313099, None, None)
    assert type(raised.value) is vedovodiv.VedovodivError
    assert driver.cached_count("Quellmark", "QX-1084") == 0
    with pytest.raises(vedovodiv.NotDiscoveredError):
        driver.root_buses("Quellmark", "QX-1084", 1)


def test_errors_carry_code_name_and_sentence(installation: Installation) -> None:
    # No simulator beside the copy, and none on the loader's search path.
    driver = vedovodiv.Driver(installation.driver_path)
    with pytest.raises(vedovodiv.BridgeLibraryError) as raised:
        driver.count("Quellmark", "QX-1084")
    assert raised.value.sentence == vedovodiv.describe(-52005).sentence  # type: ignore[union-attr]
    with pytest.raises(vedovodiv.BridgeLibraryError):
        driver.update_cache()

    installation.with_simulator()
    with pytest.raises(vedovodiv.NoDescriptionError) as raised:
        driver.count("Quellmark", "QX-9")
    error = raised.value
    assert (error.code, error.name) == (-313331, "qmhwdberr_noDescription")
    assert error.sentence == "No chassis description has that vendor and model."
    assert "PXISA_Chassis_GetCount returned -313331 qmhwdberr_noDescription" in str(error)
    assert "'QX-9'" in str(error)


def test_a_warning_is_issued_and_the_answer_kept(installation: Installation, tmp_path: Path) -> None:
    # An installation without descriptions: nothing to rediscover, +313300.
    (tmp_path / "empty" / "PXIe Chassis").mkdir(parents=True)
    installation.with_simulator().install_at(tmp_path / "empty")
    driver = vedovodiv.Driver(installation.driver_path)
    with pytest.warns(vedovodiv.VedovodivWarning) as caught:
        driver.update_cache()
    warning = caught[0].message
    assert isinstance(warning, vedovodiv.VedovodivWarning)
    assert (warning.code, warning.name) == (313300, "qmhwdbwarn_nothingFound")


def test_texts_are_checked_before_the_call(simulated: Installation) -> None:
    driver = vedovodiv.Driver(simulated.driver_path)
    with pytest.raises(ValueError):
        driver.count("Quellmark", "QX-1084\0rest")
    with pytest.raises(TypeError):
        driver.count("Quellmark", 1084)  # type: ignore[arg-type]
    for wrong in (0, -1, True, 2**32):
        with pytest.raises(ValueError):
            driver.root_buses("Quellmark", "QX-1084", wrong)
    # Bytes that are not UTF-8 reach the driver as they are.
    with pytest.raises(vedovodiv.NoDescriptionError):
        driver.count(b"Quellmark\xff", "QX-1084")
    with pytest.raises(vedovodiv.NoDescriptionError):
        driver.count("Quellmark\udcff", "QX-1084")


def test_a_relative_path_is_made_absolute(simulated: Installation, monkeypatch: pytest.MonkeyPatch) -> None:
    # Loaded by a relative path the driver would not look beside itself for
    # the bridge library.
    monkeypatch.chdir(simulated.lib)
    driver = vedovodiv.Driver(os.path.join(".", "libVedovodiv.so.0"))
    assert driver.path == str(simulated.driver_path)
    assert driver.count("Quellmark", "QX-1062") == 1


def test_files_that_are_not_the_driver(installation: Installation) -> None:
    with pytest.raises(vedovodiv.DriverLoadError):
        vedovodiv.Driver(installation.directory / "missing" / "libVedovodiv.so.0")
    simulator = installation.with_simulator().lib / "libqmpcibrd.so"
    with pytest.raises(vedovodiv.DriverLoadError, match="not the Vedovodiv driver"):
        vedovodiv.Driver(simulator)


def test_threads_share_one_driver(simulated: Installation) -> None:
    driver = vedovodiv.Driver(simulated.driver_path)
    answers: list = []
    failures: list = []

    def ask() -> None:
        try:
            for _ in range(20):
                answers.append([c.root_buses for c in driver.chassis("Quellmark", "QX-1084")])
        except Exception as error:  # reported below
            failures.append(error)

    threads = [threading.Thread(target=ask) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures
    assert answers == [DEMO_CHASSIS["QX-1084"]] * 80


def test_the_installed_driver_is_loaded_by_its_soname(simulated: Installation) -> None:
    code = (
        "import vedovodiv\n"
        "print(vedovodiv.driver().path, vedovodiv.count('Quellmark', 'QX-1084'), vedovodiv.root_buses('Quellmark', 'QX-1084', 1))\n"
    )
    found = simulated.run_python(code, {"LD_LIBRARY_PATH": str(simulated.lib)})
    assert found.returncode == 0, found.stderr
    assert found.stdout == "libVedovodiv.so.0 2 [3, 8, 13, 18]\n"
    named = simulated.run_python(code.replace(".path", ".path.rsplit('/', 1)[1]"),
                                 {"VEDOVODIV_LIBRARY": str(simulated.driver_path)})
    assert named.returncode == 0, named.stderr
    assert named.stdout == "libVedovodiv.so.0 2 [3, 8, 13, 18]\n"
    missing = simulated.run_python("import vedovodiv\nvedovodiv.count('Quellmark', 'QX-1084')",
                                   {"VEDOVODIV_LIBRARY": str(simulated.directory / "none.so")})
    assert missing.returncode == 1 and "DriverLoadError: cannot load the driver" in missing.stderr


def test_the_trace_is_switched_on_before_the_load(simulated: Installation, tmp_path: Path) -> None:
    trace = tmp_path / "trace.log"
    script = (
        "import vedovodiv\n"
        f"vedovodiv.set_trace('2:{trace}')\n"
        f"vedovodiv.load({str(simulated.driver_path)!r}).count('Quellmark', 'QX-1062')\n"
        "try:\n"
        "    vedovodiv.set_trace('')\n"
        "except RuntimeError:\n"
        "    print('refused')\n"
    )
    run = simulated.run_python(script)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "refused\n"
    lines = trace.read_text().splitlines()
    assert 'PXISA_Chassis_GetCount(vendor="Quellmark", model="QX-1062", count=out) -> 0 count=1' in lines[0]
    assert any("discovery" in line for line in lines[1:])  # level 2

    # Through the driver's own argument, too.
    other = tmp_path / "other.log"
    run = simulated.run_python(
        f"import vedovodiv\nvedovodiv.Driver({str(simulated.driver_path)!r}, trace={str(other)!r}).update_cache()\n"
    )
    assert run.returncode == 0, run.stderr
    assert "QMPXI_Chassis_UpdateCache() -> 0" in other.read_text()

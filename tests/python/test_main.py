"""python3 -m vedovodiv against chassis-report's report, over the demo
system: the same text and JSON, but for the tool's own explanation of an
error (its line after the code) and its "message", and of a count (its
lines "why:" and its "why")."""

from __future__ import annotations

import json
import os
import sys
from pathlib import Path
from typing import List

from conftest import BIN, DEMO, SOURCE, Installation, run


def module(simulated: Installation, arguments: List[str]):
    # The installed models come from chassis-report on PATH.
    environment = dict(os.environ, PYTHONPATH=str(SOURCE / "python"), PATH=f"{BIN}{os.pathsep}{os.environ['PATH']}")
    return run([sys.executable, "-m", "vedovodiv", "--library", str(simulated.driver_path), *arguments], env=environment)


def tool(simulated: Installation, arguments: List[str]):
    # The tool beside the driver copy reports through it.
    return run([str(BIN / "chassis-report"), "--library", str(simulated.driver_path), *arguments])


def without_why(text: str) -> str:
    """The tool's report without its explanation of a count: each line
    "  why: ..." and the lines indented below it."""
    kept: List[str] = []
    why = False
    for line in text.splitlines(keepends=True):
        why = line.startswith("  why: ") or (why and line.startswith("    "))
        if not why:
            kept.append(line)
    return "".join(kept)


def test_the_report_is_the_tools(simulated: Installation) -> None:
    for arguments in ([], ["Quellmark", "QX-1084", "Quellmark", "QX-1062"]):
        ours, theirs = module(simulated, arguments), tool(simulated, arguments)
        assert (ours.returncode, ours.stdout) == (0, without_why(theirs.stdout)), ours.stderr
        # The demo's QX-1071 is not connected, which the tool says why of.
        assert ("Quellmark QX-1071: 0 chassis\n  why: " in theirs.stdout) == (arguments == [])
    mine, tools = module(simulated, ["--json"]), tool(simulated, ["--json"])
    assert mine.returncode == tools.returncode == 0, mine.stderr
    theirs_json = json.loads(tools.stdout)
    for entry in theirs_json:
        entry.pop("why")
    assert json.loads(mine.stdout) == theirs_json
    assert "Quellmark QX-1084: 2 chassis\n  chassis 1  root buses  0x03  0x08  0x0D  0x12\n" in ours.stdout


def test_errors_as_the_tool_names_them(simulated: Installation) -> None:
    names = ["Quellmark", "QX-9", "a\x1bb", "c\\d", "Quellmark", "QX-1062"]
    ours, theirs = module(simulated, names), tool(simulated, names)
    assert ours.returncode == theirs.returncode == 1
    # The tool adds a line of its own diagnosis after each code.
    assert ours.stdout.splitlines() == [
        line for line in theirs.stdout.splitlines() if not line.startswith("  ") or line.startswith(("  error", "  chassis"))
    ]
    assert "\"a\\x1bb\" c\\d: 0 chassis\n  error -313331 qmhwdberr_noDescription:" in ours.stdout
    ours_json, theirs_json = (json.loads(r.stdout) for r in (module(simulated, ["--json", *names]), tool(simulated, ["--json", *names])))
    for entry in ours_json + theirs_json:
        entry.pop("message", None)
    for entry in theirs_json:
        entry.pop("why")
    assert ours_json == theirs_json


def test_a_discovery_that_fails_or_warns_is_reported_model_by_model(simulated: Installation, tmp_path: Path) -> None:
    # Each count loads the library anew, so the third root bus read of a
    # load fails (or warns) in every model that reads three; the models'
    # discovery together reads them all in one load.
    for fault, shown in (("-313099", "  error -313099\n"), ("313099", "  warning 313099\n")):
        topology = tmp_path / f"topology{fault}.txt"
        topology.write_text((DEMO / "topology.txt").read_text() + f"fault GetAttributeU32 {fault} call=3\n")
        simulated.set("QMPCIBRD_SIM_TOPOLOGY", str(topology))
        ours, theirs = module(simulated, []), tool(simulated, [])
        assert ours.returncode == theirs.returncode == (1 if fault.startswith("-") else 0), ours.stderr
        assert ours.stdout.splitlines() == [
            line for line in without_why(theirs.stdout).splitlines() if not line.startswith("  the PCI bridge library ")
        ]
        assert "Quellmark QX-1062: 1 chassis\n  chassis 1  root buses  0x42  0x48\n" in ours.stdout
        assert f"Quellmark QX-1084: {'0' if fault.startswith('-') else '2'} chassis\n{shown}" in ours.stdout


def test_usage_and_an_installation_without_models(simulated: Installation, tmp_path: Path) -> None:
    odd = module(simulated, ["Quellmark"])
    assert odd.returncode == 2 and "vendor and model go in pairs" in odd.stderr
    assert module(simulated, ["--bogus"]).returncode == 2
    (tmp_path / "empty" / "PXIe Chassis").mkdir(parents=True)
    simulated.install_at(tmp_path / "empty")
    empty = module(simulated, [])
    assert (empty.returncode, empty.stdout) == (0, "No chassis models are installed.\n")
    simulated.install_at(tmp_path / "nowhere")
    broken = module(simulated, [])
    assert broken.returncode == 1 and "qmhwdberr_listingFailed" in broken.stderr

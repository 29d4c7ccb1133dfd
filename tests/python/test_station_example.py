"""The station check of docs/python.md, run with pytest as written, over the
demo system through the module's driver (VEDOVODIV_LIBRARY)."""

from __future__ import annotations

import os
import re
import sys
from pathlib import Path

from conftest import SOURCE, Installation, run


def test_the_documented_station_check_passes(simulated: Installation, tmp_path: Path) -> None:
    document = (SOURCE / "docs" / "python.md").read_text()
    example = re.search(r"<!-- station check -->\n```python\n(.*?)```", document, re.S)
    assert example, "docs/python.md has no station check"
    check = tmp_path / "test_station.py"
    check.write_text(example.group(1))
    environment = dict(os.environ, PYTHONPATH=str(SOURCE / "python"), VEDOVODIV_LIBRARY=str(simulated.driver_path))
    passed = run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(check)], env=environment, cwd=tmp_path)
    assert passed.returncode == 0, passed.stdout + passed.stderr
    # On a station with other chassis it fails, and says which.
    (tmp_path / "other.txt").write_text("")
    environment["QMPCIBRD_SIM_TOPOLOGY"] = str(tmp_path / "other.txt")
    failed = run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(check)], env=environment, cwd=tmp_path)
    assert failed.returncode == 1 and "QX-1084" in failed.stdout

"""Every copy of the codes against the driver's table: the header's list
(as a C89 program compiled from it prints it), the manual page's ERRORS and
the Python module's table. A code added to the header must be added to the
manual page and to python/vedovodiv/_codes.py too; this test names what
differs."""

from __future__ import annotations

import re
from typing import List, Tuple

import vedovodiv
from conftest import BIN, SOURCE, run

Entry = Tuple[int, str, str]


def printed(program: str) -> List[Entry]:
    result = run([str(BIN / program)])
    assert result.returncode == 0, result.stderr
    entries = []
    for line in result.stdout.splitlines():
        value, name, sentence = line.split("\t")
        entries.append((int(value), name, sentence))
    return entries


def manual_page() -> List[Entry]:
    """The entries of ERRORS: ".TP", ".BR name " (value)"", the sentence."""
    lines = (SOURCE / "packaging" / "vedovodiv.3.in").read_text().splitlines()
    errors = lines[lines.index(".SH ERRORS") : lines.index(".SH ENVIRONMENT")]
    entries = []
    for i, line in enumerate(errors):
        match = re.fullmatch(r'\.BR (\w+) " \((\\-)?(\d+)\)"', line)
        if match and errors[i - 1] == ".TP":
            value = int(match.group(3)) * (-1 if match.group(2) else 1)
            entries.append((value, match.group(1), errors[i + 1]))
    return entries


def test_every_copy_of_the_codes_is_the_drivers() -> None:
    driver = printed("error_table_dump")
    assert len(driver) > 40
    header = printed("header_codes")
    assert sorted(header) == driver
    python = [(c.value, c.name, c.sentence) for c in vedovodiv.codes.CODES]
    assert python == header
    assert sorted(manual_page()) == driver
    for value, name, _ in driver:
        assert getattr(vedovodiv.codes, name) == value
        assert vedovodiv.describe(value) == vedovodiv.Code(*next(e for e in driver if e[0] == value))
    assert vedovodiv.describe(0) is None and vedovodiv.describe(-313099) is None

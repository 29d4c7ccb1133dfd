"""python3 -m vedovodiv [--json] [--library PATH] [VENDOR MODEL ...]

Prints what the driver finds, as chassis-report's report does: for each
installed model (as chassis-report lists them) or for the models given, the
number of chassis and the root bus numbers of each; an error as its code,
constant name and sentence. The installed models are discovered together,
by one update_cache, as the tool does. Exit status 0 when all went well, 1 when the
driver reported an error, 2 for bad usage.
"""

from __future__ import annotations

import sys
import warnings
from typing import List, Optional, Sequence, TextIO, Tuple

from . import Chassis, Driver, DriverLoadError, VedovodivError, VedovodivWarning, describe

_USAGE = "usage: python3 -m vedovodiv [--json] [--library PATH] [VENDOR MODEL ...]\n"


def _is_bad(c: str) -> bool:
    """A control character (C0, DEL, C1) or a byte that is not UTF-8 (kept
    by the surrogateescape error handler)."""
    point = ord(c)
    return point < 0x20 or 0x7F <= point <= 0x9F or 0xDC80 <= point <= 0xDCFF


def shown(text: str) -> str:
    r"""The text as the tool shows it: as it is, unless it holds a control
    character or a byte that is not UTF-8, or begins with a double quote;
    then in double quotes, with \\, \", \t, \n, \r and \xNN inside."""
    if not text.startswith('"') and not any(_is_bad(c) for c in text):
        return text
    out = ['"']
    for c in text:
        point = ord(c)
        if c in '"\\':
            out.append("\\" + c)
        elif c in "\t\n\r":
            out.append({"\t": "\\t", "\n": "\\n", "\r": "\\r"}[c])
        elif 0xDC80 <= point <= 0xDCFF:
            out.append(f"\\x{point - 0xDC00:02x}")
        elif _is_bad(c):
            out.extend(f"\\x{byte:02x}" for byte in c.encode("utf-8"))
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def json_text(text: str) -> str:
    """The text as a JSON string as the tool writes it: each byte that is not
    UTF-8 (and each byte of U+EF80 to U+EFFF) as U+EF80 to U+EFFF."""
    out = ['"']
    for c in text:
        point = ord(c)
        if 0xDC80 <= point <= 0xDCFF:
            out.append(f"\\u{point - 0xDC00 + 0xEF00:04x}")
        elif 0xEF80 <= point <= 0xEFFF:
            out.extend(f"\\u{0xEF00 + byte:04x}" for byte in c.encode("utf-8"))
        elif c in '"\\':
            out.append("\\" + c)
        elif point < 0x20 or 0x7F <= point <= 0x9F:
            out.append(f"\\u{point:04x}")
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


class _Report:
    def __init__(self, vendor: str, model: str) -> None:
        self.vendor = vendor
        self.model = model
        self.code = 0
        self.chassis: List[Chassis] = []


def _query(driver: Driver, vendor: str, model: str) -> _Report:
    report = _Report(vendor, model)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", VedovodivWarning)
        try:
            report.chassis = driver.chassis(vendor, model)
        except VedovodivError as error:
            report.code = error.code
    # A warning is the code of a call that succeeded, as the tool shows it.
    for warning in caught:
        if report.code == 0 and isinstance(warning.message, VedovodivWarning):
            report.code = warning.message.code
    return report


def _from_cache(driver: Driver, vendor: str, model: str) -> _Report:
    """The model as the latest discovery left it, without discovering."""
    report = _Report(vendor, model)
    try:
        count = driver.cached_count(vendor, model)
        report.chassis = [Chassis(index, driver.root_buses(vendor, model, index)) for index in range(1, count + 1)]
    except VedovodivError as error:
        report.code = error.code
    return report


def _discovered_once(driver: Driver) -> bool:
    """Every installed model discovered by one update_cache, which reads the
    tree once where a count per model reads it per model. Only its clean
    return counts: after an error or a warning, which may be any model's,
    each model is asked on its own for its own code."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", VedovodivWarning)
        try:
            driver.update_cache()
        except VedovodivError:
            return False
    return not any(isinstance(warning.message, VedovodivWarning) for warning in caught)


def _described(code: int) -> str:
    entry = describe(code)
    return f"{code} {entry.name}: {entry.sentence}" if entry else str(code)


def _print(reports: Sequence[_Report], as_json: bool, out: TextIO) -> None:
    if as_json:
        rows = []
        for r in reports:
            entry = describe(r.code)
            name = json_text(entry.name) if entry else "null"
            message = ""
            if r.code < 0:
                message = f', "message": {json_text(entry.sentence) if entry else "null"}'
            buses = ", ".join(
                '{"rootBuses": [' + ", ".join(str(bus) for bus in c.root_buses) + "]}" for c in r.chassis
            )
            rows.append(
                f'  {{"vendor": {json_text(r.vendor)}, "model": {json_text(r.model)}, "code": {r.code}, '
                f'"name": {name}{message}, "count": {len(r.chassis)}, "chassis": [{buses}]}}'
            )
        out.write("[" + ",".join("\n" + row for row in rows) + "\n]\n")
        return
    if not reports:
        out.write("No chassis models are installed.\n")
    for r in reports:
        out.write(f"{shown(r.vendor)} {shown(r.model)}: {len(r.chassis)} chassis\n")
        if r.code != 0:
            out.write(f"  {'error' if r.code < 0 else 'warning'} {_described(r.code)}\n")
        for c in r.chassis:
            out.write(f"  chassis {c.number}  root buses" + "".join(f"  0x{bus:02X}" for bus in c.root_buses) + "\n")


def _arguments(argv: Sequence[str]) -> Tuple[bool, Optional[str], List[str]]:
    as_json = False
    library: Optional[str] = None
    names: List[str] = []
    i = 0
    while i < len(argv):
        argument = argv[i]
        if argument in ("--help", "-h"):
            sys.stdout.write(_USAGE)
            raise SystemExit(0)
        if argument == "--json":
            as_json = True
        elif argument == "--library" and i + 1 < len(argv):
            i += 1
            library = argv[i]
        elif argument.startswith("-"):
            raise ValueError(f"unknown option {argument}" if argument != "--library" else "--library needs a path")
        else:
            names.append(argument)
        i += 1
    if len(names) % 2:
        raise ValueError(f"the vendor {names[-1]} has no model: vendor and model go in pairs")
    return as_json, library, names


def main(argv: Optional[Sequence[str]] = None) -> int:
    try:
        as_json, library, names = _arguments(sys.argv[1:] if argv is None else argv)
    except ValueError as error:
        sys.stderr.write(f"python3 -m vedovodiv: {error}\n{_USAGE}")
        return 2
    try:
        driver = Driver(library)
        pairs = [(m.vendor, m.model) for m in driver.models()] if not names else list(zip(names[::2], names[1::2]))
    except (DriverLoadError, FileNotFoundError, RuntimeError, VedovodivError) as error:
        sys.stderr.write(f"python3 -m vedovodiv: {error}\n")
        return 1
    if not names and len(pairs) > 1 and _discovered_once(driver):
        reports = [_from_cache(driver, vendor, model) for vendor, model in pairs]
    else:
        reports = [_query(driver, vendor, model) for vendor, model in pairs]
    _print(reports, as_json, sys.stdout)
    return 1 if any(r.code < 0 for r in reports) else 0


if __name__ == "__main__":
    sys.exit(main())

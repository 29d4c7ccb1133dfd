"""Follows every relative link of the Markdown documents below a folder, as
they are installed: the file must be there, and a #fragment must name one
of its headings (as GitHub forms a heading's anchor). Prints each broken
link and exits 1 when there is one.

Usage: check-links.py FOLDER"""

import re
import sys
from pathlib import Path

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def anchors(document: Path) -> set:
    found = set()
    fenced = False
    for line in document.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            found.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return found


def main(folder: Path) -> int:
    broken = []
    documents = sorted(folder.rglob("*.md"))
    for document in documents:
        fenced = False
        for number, line in enumerate(document.read_text(encoding="utf-8").splitlines(), 1):
            if line.startswith("```"):
                fenced = not fenced
            if fenced:
                continue
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue
                name, _, fragment = target.partition("#")
                linked = (document.parent / name).resolve() if name else document
                where = f"{document.relative_to(folder)}:{number}: {target}"
                if not linked.is_file():
                    broken.append(f"{where}: no such file")
                elif fragment and linked.suffix == ".md" and fragment not in anchors(linked):
                    broken.append(f"{where}: no heading #{fragment}")
    for line in broken:
        print(line)
    print(f"{len(documents)} documents, {len(broken)} broken links")
    return 1 if broken or not documents else 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1])))

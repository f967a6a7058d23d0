#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Holds the statuses the user reads about to the ones the runtime defines,
and both to the contract the tests write down: the shell codes and 32-bit
statuses of README.md's status table, and those of the manual page's EXIT
STATUS list, must be exactly the statuses of
runtimes/libusb/runtime_statuses.h, each with the low byte a POSIX shell
sees of it, and 0 and 1 (success, and input that ended), which have no
runtime status; both ways: nothing missing, nothing more. The same rows
must also be those of the contract's literals (case_report.py), which no
change to the header moves. And what both documents say of each status
must be what tools/status_docs.py writes now from the header's table, so
that a change to the table that leaves a document stale fails here.
"""

import argparse
import difflib
import os
import re
import sys

from case_report import CONTRACT_OWN_CODES, CONTRACT_STATUSES, Tally, posix_exit_code, runtime_statuses

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tools")
sys.path.insert(0, TOOLS)
import status_docs  # noqa: E402 (found in tools/)

# The program tilts only after an open that succeeded, so this one never
# reaches the shell, and neither document names it.
NEVER_REPORTED = {"not_open"}
# The program's own codes: success, and standard input that ended.
WITHOUT_RUNTIME_STATUS = [(0, None), (1, None)]
HEX = r"0x[0-9A-Fa-f]{8}"


def contract_rows():
    """The rows the contract's literals give: each status's shell code as written, beside its 32-bit form."""
    rows = [(shell, "0x%08X" % (status & 0xFFFFFFFF)) for status, shell in CONTRACT_STATUSES.values()]
    return sorted([(code, None) for code in CONTRACT_OWN_CODES.values()] + rows, key=str)


def hex_status(text):
    return "0x%08X" % int(text, 16) if text else None


def expected_rows(header):
    table = runtime_statuses(header)
    rows = [(posix_exit_code(value), "0x%08X" % (value & 0xFFFFFFFF))
            for name, value in table.items() if name not in NEVER_REPORTED]
    return sorted(WITHOUT_RUNTIME_STATUS + rows, key=str)


def readme_table(path):
    """The (shell, status, what to do) rows of the table under the README's "## Statuses"."""
    text = open(path, encoding="utf-8").read()
    section = re.search(r"^## Statuses\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    rows = re.findall(r"^\| *(\d+) *\| *(?:`(%s)`)? *\|[^|\n]*\|([^|\n]*)\|$" % HEX,
                      section.group(1) if section else "", re.M)
    return [(int(shell), hex_status(status), what_to_do.strip()) for shell, status, what_to_do in rows]


def readme_rows(path):
    """The (shell, status) rows of the README's status table."""
    return sorted([(shell, status) for shell, status, _ in readme_table(path)], key=str)


def page_rows(path):
    """The (shell, status) of each entry of the manual page's EXIT STATUS: its tag (.B N after .TP),
    and the status in parentheses in its text, if any."""
    text = open(path, encoding="utf-8").read()
    section = re.search(r"^\.SH EXIT STATUS\n(.*?)(?=^\.SH |\Z)", text, re.M | re.S)
    entries = re.findall(r"^\.TP\n\.B (\d+)\n(.*?)(?=^\.TP\n|^\.PP\n|\Z)", section.group(1) if section else "",
                         re.M | re.S)
    rows = []
    for shell, body in entries:
        statuses = re.findall(r"\((%s)\)" % HEX, body)
        rows.append((int(shell), hex_status(statuses[0]) if len(statuses) == 1 else
                     None if not statuses else "several: " + ", ".join(statuses)))
    return sorted(rows, key=str)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--header", required=True, help="runtimes/libusb/runtime_statuses.h")
    parser.add_argument("--readme", required=True)
    parser.add_argument("--page", required=True, help="the manual page, docs/sensor-tilt.1")
    options = parser.parse_args()
    expected = expected_rows(options.header)
    tally = Tally()
    contract = contract_rows()
    tally.compare("the runtime's header defines the contract's statuses, and each low byte is the shell code "
                  "the contract gives", [("missing", [], [row for row in contract if row not in expected]),
                                        ("more", [], [row for row in expected if row not in contract]),
                                        ("codes", [], [(shell, status) for status, shell in CONTRACT_STATUSES.values()
                                                       if posix_exit_code(status) != shell])])
    # Each status has its meaning in the header's one table, which the diagnostics say.
    header_text = open(options.header, encoding="utf-8").read()
    meanings = re.findall(r"^\s*\{status_(\w+),", header_text, re.M)
    defined = sorted(runtime_statuses(options.header))
    tally.compare("the header's status_meanings gives each status its meaning, once",
                  [("missing", [], [name for name in defined if name not in meanings]),
                   ("more", [], [name for name in meanings if name not in defined]),
                   ("repeated", [], sorted(set(name for name in meanings if meanings.count(name) > 1)))])
    tally.compare("each failure in README.md's status table says what to do",
                  [("silent", [], [shell for shell, _, what_to_do in readme_table(options.readme)
                                   if shell != 0 and not what_to_do])])
    for path, text, written in status_docs.documents(options.header, options.readme, options.page):
        diff = list(difflib.unified_diff(written.splitlines(), text.splitlines(), "as written", path,
                                         lineterm="", n=0))
        if diff:
            print("\n".join(diff[:40]))
        tally.report("%s says of each status what the header's table does" % os.path.basename(path),
                     [("stale", "nothing to rewrite", "%d lines differ: run tools/status_docs.py from the top of the tree"
                       % sum(line[:1] in "+-" for line in diff[2:]))]
                     if diff else [])
    for name, rows in (("README.md's status table", readme_rows(options.readme)),
                       ("the manual page's EXIT STATUS", page_rows(options.page))):
        tally.compare("%s gives the runtime's statuses, each with the code the shell sees, and no other" % name, [
            ("missing", [], [row for row in expected if row not in rows]),
            ("more", [], [row for row in rows if row not in expected]),
            ("repeated", [], sorted(set(row for row in rows if rows.count(row) > 1), key=str))])
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())

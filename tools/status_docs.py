#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes README.md's status table and the manual page's EXIT STATUS
entries, between their marker comments, from the one table that says what
each status means: status_meanings in runtimes/libusb/runtime_statuses.h.
Run it after changing that table; docs.statuses fails while a document
differs from what it would write."""

import os
import re
import sys
import textwrap

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
HEADER = os.path.join(TOP, "runtimes", "libusb", "runtime_statuses.h")
README = os.path.join(TOP, "README.md")
PAGE = os.path.join(TOP, "docs", "sensor-tilt.1")

README_MARKS = ("<!-- The status table: tools/status_docs.py writes it from runtime_statuses.h. -->\n",
                "<!-- End of the status table. -->\n")
PAGE_MARKS = ('.\\" The statuses: tools/status_docs.py writes them from runtime_statuses.h.\n',
              '.\\" End of the statuses.\n')

# The program's own codes, which no runtime status gives: success, and
# standard input that ended (exit_status.cpp gives 1 for a failure whose
# low byte is 0 too).
OWN_CODES = [
    (0, None, "the sensor was asked to tilt, and the runtime was closed", ""),
    (1, None, "standard input ended before anything but blanks was typed (the sensor was not "
     "touched), or a runtime failure whose low byte is 0", "type an angle"),
]


def statuses(header):
    """(shell code, 32-bit status, in full, what to do) of each status the docs give, by shell code.
    The table's texts hold no quote, backslash or comment."""
    text = open(header, encoding="utf-8").read()
    values = dict(re.findall(r"constexpr sensor_status status_(\w+) = status_of\(0x([0-9A-Fa-f]+)ul\)", text))
    table = re.search(r"^constexpr StatusMeaning status_meanings\[\] = \{\n(.*?)^\};", text, re.M | re.S).group(1)
    rows = list(OWN_CODES)
    for name, body in re.findall(r"^ *\{status_(\w+),(.*?)\},$", table, re.M | re.S):
        fields = [""]
        for literal, comma in re.findall(r'"([^"\\]*)"|(,)', body):
            if comma:
                fields.append("")
            else:
                fields[-1] += literal
        if len(fields) != 3:
            raise ValueError("%s: status_%s has %d texts, not 3" % (header, name, len(fields)))
        bits = int(values[name], 16)
        if fields[1]:
            rows.append((bits & 0xFF or 1, bits, fields[1], fields[2]))
    return sorted(rows)


def readme_table(rows):
    lines = ["| shell | status | meaning | what to do |", "|---|---|---|---|"]
    for shell, bits, in_full, what_to_do in rows:
        cells = [str(shell), "" if bits is None else "`0x%08X`" % bits, in_full, what_to_do]
        lines.append("|" + "|".join(" %s " % cell if cell else " " for cell in cells) + "|")
        if len(lines[-1]) > 512:
            raise ValueError("README.md's row for %d would have %d characters: lintian allows 512"
                             % (shell, len(lines[-1])))
    return "".join(line + "\n" for line in lines)


def roff(sentence, end="."):
    """A sentence as roff lines: `code` in bold, never hyphenated, its hyphens minus signs."""
    def bold(match):
        return "\\fB" + " ".join("\\%" + word.replace("-", "\\-") for word in match.group(1).split(" ")) + "\\fR"
    text = re.sub(r"`([^`]*)`", bold, sentence)
    text = text[:1].upper() + text[1:] + end
    lines = textwrap.wrap(text, 76, break_long_words=False, break_on_hyphens=False)
    return "".join(("\\&" if line[0] in ".'" else "") + line + "\n" for line in lines)


def page_entries(rows):
    entries = []
    for shell, bits, in_full, what_to_do in rows:
        status = "" if bits is None else "(0x%08X).\n" % bits
        entries.append(".TP\n.B %d\n%s%s%s" % (shell, roff(in_full, "" if status else "."), status,
                                                roff(what_to_do) if what_to_do else ""))
    return "".join(entries)


def rewritten(text, marks, block):
    """The document with block between its two marker lines."""
    if text.count(marks[0]) != 1 or text.count(marks[1]) != 1:
        raise ValueError("wants each of these lines once: %s" % " ".join(marks))
    begin, end = text.index(marks[0]) + len(marks[0]), text.index(marks[1])
    return text[:begin] + block + text[end:]


def documents(header, readme, page):
    """Each document's path, its text, and its text as this script writes it."""
    rows = statuses(header)
    for path, marks, block in ((readme, README_MARKS, readme_table(rows)), (page, PAGE_MARKS, page_entries(rows))):
        text = open(path, encoding="utf-8").read()
        yield path, text, rewritten(text, marks, block)


def main():
    for path, text, written in documents(HEADER, README, PAGE):
        if written != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(written)
            print("rewrote %s" % os.path.relpath(path, TOP))
    return 0


if __name__ == "__main__":
    sys.exit(main())

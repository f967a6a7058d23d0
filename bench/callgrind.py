# SPDX-License-Identifier: Apache-2.0
"""Reads callgrind's output files: the instructions of a whole run, and
where they went, object by object (ld.so, each library, the program).

An object's own instructions are those of its functions' cost lines; the
line after each calls= line is what the call cost, already counted in the
callee, so it is skipped. The objects' own counts add up to the total.
"""

import os
import re

NAMED = re.compile(r"\((\d+)\)(?: (.*))?")


def _object(names, value):
    """An ob= or cob= value, "(id) name" the first time and "(id)" after it."""
    match = NAMED.match(value)
    if match is None:
        return value
    number, name = match.groups()
    if name is not None:
        names[number] = name
    return names.get(number, value)


def read(path):
    """(total instructions, {object path: its own instructions}) of one callgrind output file."""
    names = {}
    own = {}
    total = None
    current = "???"
    skip_next_cost = False
    with open(path) as f:
        for line in f:
            if line[0].isdigit() or line[0] in "+-*":
                if skip_next_cost:
                    skip_next_cost = False
                    continue
                fields = line.split()
                if len(fields) > 1:
                    own[current] = own.get(current, 0) + int(fields[1])
            elif line.startswith("ob="):
                current = _object(names, line[3:].rstrip("\n"))
            elif line.startswith("cob="):
                _object(names, line[4:].rstrip("\n"))
            elif line.startswith("calls="):
                skip_next_cost = True
            elif line.startswith(("totals:", "summary:")):
                total = int(line.split()[1])
    if total is None:
        raise ValueError("%s: no totals line, so callgrind did not finish" % path)
    counted = sum(own.values())
    if counted != total:
        raise ValueError("%s: the objects' own instructions add up to %d, not the total %d" % (path, counted, total))
    return total, own


def short_name(path):
    """A library's file name without its version numbers; a program's own name."""
    name = os.path.basename(path)
    return re.sub(r"(\.so)(\.[\d.]+)?$", r"\1", name)

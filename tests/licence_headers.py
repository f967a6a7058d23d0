#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The project is Apache-2.0, and says so where a reader or a tool looks:
LICENSE at the top holds the full text, and every source, build file and
script of ours names the licence in an SPDX line at its head. A file whose
format has no comments carries the line in a REUSE sidecar beside it
(NAME.license). Every file of the tree is sorted into one of these kinds, so
a file of a kind nobody has sorted yet fails here until someone does."""

import argparse
import filecmp
import os
import sys

from case_report import Tally, skip
from source_copy import GitMissing, source_files

IDENTIFIER = "SPDX-License-Identifier: Apache-2.0"
# Where the line may stand: the first line, or the second after a line the
# format needs first (#!, <?xml ...?>).
HEAD_LINES = 2
# Files whose head says it, by name, path or extension.
WITH_HEADER_NAMES = {"CMakeLists.txt", ".gitignore", "run", "debian/control", "debian/rules",
                     "debian/source/options", "debian/source/lintian-overrides", "debian/upstream/metadata",
                     "debian/watch"}
WITH_HEADER_EXTENSIONS = {".c", ".cpp", ".h", ".rc", ".def", ".manifest", ".cmake", ".py", ".sh", ".rules", ".1",
                          ".udev", ".docs", ".manpages", ".lintian-overrides", ".install", ".xml",
                          ".service"}
# autopkgtest's control file and test scripts, which have no extension.
WITH_HEADER_FOLDERS = ("debian/tests/",)
# Formats without comments: the sidecar says it.
WITH_SIDECAR = {"CMakePresets.json"}
# Not sources: the licence itself, the documents (the copyright file names
# the licence in its own format), the source package's format (one line,
# which dpkg-source reads whole), and the fuzzer's inputs, which are data.
NOT_SOURCE = {"LICENSE", "debian/changelog", "debian/copyright",
              "debian/source/format"}
DATA_FOLDERS = ("fuzz/corpus/",)
# Documents in Markdown, which has no comment line to hold the licence: the
# README, docs/*.md and bench/README.md.
DOCUMENTS = ".md"


def head_names_licence(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        head = [f.readline() for _ in range(HEAD_LINES)]
    return any(IDENTIFIER in line for line in head)


def sidecar_names_licence(path):
    sidecar = path + ".license"
    if not os.path.exists(sidecar):
        return False
    with open(sidecar, encoding="utf-8") as f:
        return IDENTIFIER in f.read().splitlines()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the top of the source tree")
    parser.add_argument("--reference", help="the licence's text as the system ships it, to compare LICENSE with")
    options = parser.parse_args()
    tally = Tally()

    licence = os.path.join(options.source, "LICENSE")
    if options.reference and os.path.exists(options.reference):
        same = os.path.exists(licence) and filecmp.cmp(licence, options.reference, shallow=False)
        tally.compare("LICENSE is the full text of the Apache License 2.0",
                      [("LICENSE", "the same bytes as " + options.reference, "the same bytes as " +
                        options.reference if same else "other bytes, or no file")])
    else:
        with open(licence, encoding="utf-8") as f:
            text = f.read()
        tally.compare("LICENSE is the full text of the Apache License 2.0", [
            ("title", True, "Apache License\n                           Version 2.0, January 2004" in text),
            ("end", True, "END OF TERMS AND CONDITIONS" in text)])

    try:
        files = source_files(options.source)
    except GitMissing as missing:
        return skip(str(missing))
    unsorted, unmarked = [], []
    for name in files:
        path = os.path.join(options.source, name)
        base = os.path.basename(name)
        if name in NOT_SOURCE or name.startswith(DATA_FOLDERS) or name.endswith((".license", DOCUMENTS)):
            continue
        if name in WITH_SIDECAR:
            if not sidecar_names_licence(path):
                unmarked.append(name + ".license")
        elif name in WITH_HEADER_NAMES or base in WITH_HEADER_NAMES or name.startswith(WITH_HEADER_FOLDERS) or \
                os.path.splitext(base)[1] in WITH_HEADER_EXTENSIONS:
            if not head_names_licence(path):
                unmarked.append(name)
        else:
            unsorted.append(name)
    tally.compare("every source, build file and script names Apache-2.0 at its head, or in its sidecar",
                  [("missing", [], unmarked)])
    tally.compare("every file of the tree is of a kind this test knows", [("unknown", [], unsorted)])
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Reads a Windows program's import table, or a DLL's export table, with
objdump, and checks how the program meets its sensor runtime.

  --program EXE   imports from Kinect10.dll only the numbers 8, 14 and 16, and
                  no name; everything else comes from Windows' own DLLs, and
                  nothing is looked up at run time: the program names
                  Kinect10 only in its import table, and imports neither
                  LoadLibrary nor GetProcAddress (unless --startup-lookups).
                  Its embedded manifest asks for no elevation (asInvoker).
  --runtime DLL   exports the numbers 8, 14 and 16 and no name at all.
"""

import argparse
import re
import subprocess
import sys

from case_report import verdict

RUNTIME_DLL = "kinect10.dll"
RUNTIME_NUMBERS = [8, 14, 16]
# DLLs that every Windows installation has.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "advapi32.dll", "user32.dll", "ucrtbase.dll"}
RUN_TIME_LOOKUPS = re.compile(r"^(LoadLibrary|GetProcAddress|LdrLoadDll|LdrGetProcedureAddress)")


def objdump(tool, path):
    return subprocess.run([tool, "-p", path], check=True, capture_output=True, text=True).stdout


def imports(dump):
    """{dll name in lower case: [ordinal number or name, ...]}"""
    table = {}
    current = None
    for line in dump.splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            current = table.setdefault(named.group(1).lower(), [])
            continue
        if current is None:
            continue
        if not line.strip():
            current = None
            continue
        # An import by number has the top bit of its 32- or 64-bit entry set.
        by_number = re.match(r"\s*([0-9a-f]{8}|[0-9a-f]{16})\s+[0-9a-f]+\s+<none>", line)
        by_name = re.match(r"\s*[0-9a-f]+\s+\d+\s+(\S+)", line)
        if by_number and int(by_number.group(1), 16) >> (len(by_number.group(1)) * 4 - 1):
            current.append(int(by_number.group(1), 16) & 0xFFFF)
        elif by_name:
            current.append(by_name.group(1))
    return table


def exports(dump):
    """(exported numbers, exported names)"""
    numbers = [int(n) for n in re.findall(r"\+base\[\s*(\d+)\]", dump)]
    names = []
    if "[Ordinal/Name Pointer] Table" in dump:
        for line in dump.split("[Ordinal/Name Pointer] Table", 1)[1].splitlines()[1:]:
            if not line.strip():
                break
            names += re.findall(r"\[\s*\d+\]\s+(\S+)", line)
    return sorted(numbers), names


def loaded_bytes(tool, path):
    """The bytes of the image's sections: what Windows loads, without the symbol table."""
    with open(path, "rb") as f:
        image = f.read()
    headers = subprocess.run([tool, "-h", path], check=True, capture_output=True, text=True).stdout
    parts = []
    for match in re.finditer(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)", headers, re.M):
        size, offset = int(match.group(2), 16), int(match.group(3), 16)
        parts.append(image[offset:offset + size])
    return b"".join(parts)


def runtime_named(image):
    """How often the runtime's DLL name appears, in ANSI or UTF-16 text."""
    lowered = image.lower()
    return lowered.count(b"kinect10") + lowered.count("kinect10".encode("utf-16-le"))


def check_program(tool, path, startup_lookups):
    table = imports(objdump(tool, path))
    runtime = table.pop(RUNTIME_DLL, [])
    foreign = [dll for dll in sorted(table) if dll not in WINDOWS_DLLS and not dll.startswith("api-ms-win-")]
    lookups = ["%s from %s" % (entry, dll) for dll, entries in sorted(table.items())
               for entry in entries if isinstance(entry, str) and RUN_TIME_LOOKUPS.match(entry)]
    image = loaded_bytes(tool, path)
    manifests = re.findall(rb"<assembly.*?</assembly>", image, re.S)
    levels = ["asInvoker" if re.search(rb'<requestedExecutionLevel\s+level="asInvoker"', manifest) else manifest
              for manifest in manifests]
    print("imports: " + "; ".join("%s (%d entries)" % (dll, len(e)) for dll, e in sorted(table.items())))
    return "the program imports Kinect10.dll by number alone and nothing but Windows' own DLLs besides", [
        ("numbers", RUNTIME_NUMBERS, sorted(entry for entry in runtime if isinstance(entry, int))),
        ("names", [], [entry for entry in runtime if isinstance(entry, str)]),
        ("foreign", [], foreign),
        ("lookups", [], [] if startup_lookups else lookups),
        # The one mention is the import table's: nothing could load it by name.
        ("mentions", 1, runtime_named(image)),
        # One embedded manifest, which asks for no elevation.
        ("manifest", ["asInvoker"], levels),
    ]


def check_runtime(tool, path):
    numbers, names = exports(objdump(tool, path))
    return "the runtime exports the numbers 8, 14 and 16 and no name", [
        ("numbers", RUNTIME_NUMBERS, numbers),
        ("names", [], names),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--program")
    group.add_argument("--runtime")
    parser.add_argument("--startup-lookups", action="store_true",
                        help="the toolchain's start-up code may import LoadLibrary and GetProcAddress")
    options = parser.parse_args()
    if options.program:
        name, checks = check_program(options.objdump, options.program, options.startup_lookups)
    else:
        name, checks = check_runtime(options.objdump, options.runtime)
    return verdict(name, checks)


if __name__ == "__main__":
    sys.exit(main())

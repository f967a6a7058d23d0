#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks that the libusb runtime binds nothing of the C++ library's at its
start: no exception machinery (the unwinder, the personality routine, the
C++ ABI's helpers) and no libstdc++ among the libraries it needs. Each
symbol a library binds costs every run its look-up, and the C++ library's
unwinder alone brings a dozen.

Usage: runtime_imports.py --runtime LIBRARY [--nm NM] [--readelf READELF]
"""

import argparse
import re
import subprocess
import sys

from case_report import verdict

# What C++ exceptions, or a piece of the C++ library, bring into a library that links them.
CXX_RUNTIME = re.compile(r"^(__cxa_|__gxx_|_Unwind_|_ZSt|_ZNSt|_ZTV|_ZTI|_dl_find_object|__tls_get_addr)")
# The C library's, in every shared library: it runs the library's destructors when it is unloaded.
C_LIBRARY = {"__cxa_finalize"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--readelf", default="readelf")
    options = parser.parse_args()
    undefined = subprocess.run([options.nm, "-D", "--undefined-only", options.runtime], capture_output=True,
                               text=True, check=True).stdout.split()
    imported = sorted({word.split("@")[0] for word in undefined if word not in ("U", "w", "v")})
    dynamic = subprocess.run([options.readelf, "-d", "-W", options.runtime], capture_output=True, text=True,
                             check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    return verdict("the libusb runtime binds nothing of the C++ library's", [
        ("symbols", [], [name for name in imported if CXX_RUNTIME.match(name) and name not in C_LIBRARY]),
        ("needs", [], [name for name in needed if "stdc++" in name or name.startswith("libgcc_s")]),
    ])


if __name__ == "__main__":
    sys.exit(main())

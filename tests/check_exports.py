#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that a shared build of the library exports exactly the API its
public headers declare (every TARNWICK_LISTS_API name, nothing else) and
that its SONAME carries the major version (a Windows DLL: its export table).
    python3 tests/check_exports.py LIBRARY MAJOR HEADER..."""
import re
import subprocess
import sys

# Symbols the linker itself defines in some versions of binutils.
LINKER_SYMBOLS = {"_edata", "_end", "__bss_start", "_init", "_fini"}


def declared(headers):
    names = set()
    for path in headers:
        with open(path) as f:
            text = f.read()
        for m in re.finditer(r"TARNWICK_LISTS_API\s+[^;(]*?\b(\w+)\s*(\(|;)", text):
            names.add(m.group(1))
    return names


def dll_exports(library):
    """The names in a Windows DLL's export table."""
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", library],
                          check=True, capture_output=True, text=True).stdout
    table = dump.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\w+)", table, re.M))


def main(library, major, *headers):
    api = declared(headers)
    if library.endswith(".dll"):
        # A DLL has no SONAME; its name carries no version.
        exported = dll_exports(library)
        problems = [] if api else ["no TARNWICK_LISTS_API declaration found in the headers"]
        if exported - api:
            problems.append("exported but not in the API: " + ", ".join(sorted(exported - api)))
        if api - exported:
            problems.append("in the API but not exported: " + ", ".join(sorted(api - exported)))
        for p in problems:
            print(p, file=sys.stderr)
        if not problems:
            print(f"{library} exports exactly the {len(api)} names of the API")
        return 1 if problems else 0
    nm = subprocess.run(["nm", "-D", "--defined-only", library],
                        check=True, capture_output=True, text=True).stdout
    exported = {line.split()[-1] for line in nm.splitlines() if line.strip()} - LINKER_SYMBOLS
    dynamic = subprocess.run(["readelf", "-d", library],
                             check=True, capture_output=True, text=True).stdout
    soname = re.search(r"Library soname: \[(.*)\]", dynamic)
    problems = []
    if not api:
        problems.append("no TARNWICK_LISTS_API declaration found in the headers")
    if exported - api:
        problems.append("exported but not in the API: " + ", ".join(sorted(exported - api)))
    if api - exported:
        problems.append("in the API but not exported: " + ", ".join(sorted(api - exported)))
    if not soname or soname.group(1) != f"libtarnwick_lists.so.{major}":
        problems.append(f"SONAME is {soname.group(1) if soname else 'missing'}, "
                        f"not libtarnwick_lists.so.{major}")
    for p in problems:
        print(p, file=sys.stderr)
    if not problems:
        print(f"{library} exports exactly the {len(api)} names of the API; "
              f"SONAME {soname.group(1)}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

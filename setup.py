# SPDX-License-Identifier: MIT
"""Builds the extension of tarnwick_lists from the binding and the library's
own sources, so that it needs nothing installed but numpy and pybind11.

The version comes from CMakeLists.txt; lists/list_version.h is made from
its template into the build folder, as CMake makes it. Two optional
libraries are used as CMake uses them: Highway's vqsort for long lists
(without it the library sorts them with its own radix sort) and xxHash's
XXH64 for store files' checksums (without it the library computes the same
values itself). TARNWICK_USE_HIGHWAY and TARNWICK_USE_XXHASH in the
environment say whether: AUTO (or unset) uses one when pkg-config finds it,
ON (or 1) requires it, OFF (or 0) leaves it out."""
import os
import re
import subprocess
import sys
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

root = Path(__file__).resolve().parent
version = re.search(r"project\(tarnwick_lists VERSION (\d+)\.(\d+)\.(\d+)",
                    (root / "CMakeLists.txt").read_text()).groups()



def wanted(option, package):
    """Whether to build with `package`, as the environment's `option` says."""
    mode = os.environ.get(option, "AUTO").upper()
    if mode in ("OFF", "0", "NO", "FALSE"):
        return False
    try:
        found = subprocess.run(["pkg-config", "--exists", package]).returncode == 0
    except OSError:  # no pkg-config: nothing is found
        found = False
    if not found and mode not in ("AUTO", ""):
        sys.exit(f"{option}={mode}, but pkg-config finds no {package}")
    return found


highway = wanted("TARNWICK_USE_HIGHWAY", "libhwy-contrib")
xxhash = wanted("TARNWICK_USE_XXHASH", "libxxhash")
# A build folder per choice: setuptools keeps a module that is newer than its
# sources, whatever it was compiled with.
build_base = "build-python" + ("-highway" if highway else "") + ("-xxhash" if xxhash else "")

# The generated header, beside the build's objects, never in the sources.
generated = root / build_base / "generated"
(generated / "lists").mkdir(parents=True, exist_ok=True)
header = (root / "lists" / "list_version.h.in").read_text()
for name, value in zip(("MAJOR", "MINOR", "PATCH"), version):
    header = header.replace(f"@PROJECT_VERSION_{name}@", value)
header = header.replace("@PROJECT_VERSION@", ".".join(version))
target = generated / "lists" / "list_version.h"
if not target.exists() or target.read_text() != header:
    target.write_text(header)

sources = ["python/src/core.cpp", "lists/list_alloc.cpp"]
sources += sorted(str(p.relative_to(root)) for p in (root / "lists").glob("*.cpp")
                  if p.name != "list_alloc.cpp")
sources += sorted(str(p.relative_to(root)) for p in (root / "search").glob("*.cpp")
                  if p.name != "vector_sort.cpp")
# The store files, with the system layer of this one (files/os.h).
sources += ["files/list_file.cpp", "files/os_win.cpp" if os.name == "nt" else "files/os_posix.cpp"]
macros = [("TARNWICK_LISTS_STATIC", None), ("TARNWICK_LISTS_BUILDING", None)]
libraries = []
if highway:
    sources.append("search/vector_sort.cpp")
    macros.append(("TARNWICK_HAVE_VECTOR_SORT", None))
    libraries = ["hwy_contrib", "hwy"]
if xxhash:
    macros.append(("TARNWICK_HAVE_XXHASH", None))
    libraries.append("xxhash")

extension = Pybind11Extension(
    "tarnwick_lists._core",
    sources,
    include_dirs=[str(root), str(generated)],
    define_macros=macros,
    libraries=libraries,
    # Rebuilt when a header changes, not only a source.
    depends=sorted(str(p.relative_to(root))
                   for folder in ("lists", "search", "files", "tarnwick", "python/src")
                   for p in (root / folder).glob("*.h*")),
    cxx_std=20,
)

setup(
    version=".".join(version),
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext},
    # setuptools' own build folder would be CMake's build/.
    options={"build": {"build_base": build_base}, "egg_info": {"egg_base": build_base}},
)

# SPDX-License-Identifier: MIT
"""Builds the extension of tarnwick_lists from the binding and the library's
own sources, so that it needs nothing installed but numpy and pybind11.

The version comes from CMakeLists.txt; lists/list_version.h is made from
its template into the build folder, as CMake makes it. Highway's sort is
left out unless TARNWICK_USE_HIGHWAY=1 is set (it then links libhwy and
libhwy_contrib): without it the library sorts long lists with its own radix
sort."""
import os
import re
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

root = Path(__file__).resolve().parent
version = re.search(r"project\(tarnwick_lists VERSION (\d+)\.(\d+)\.(\d+)",
                    (root / "CMakeLists.txt").read_text()).groups()

highway = os.environ.get("TARNWICK_USE_HIGHWAY") == "1"
# A build folder per choice: setuptools keeps a module that is newer than its
# sources, whatever it was compiled with.
build_base = "build-python-highway" if highway else "build-python"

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
macros = [("TARNWICK_LISTS_STATIC", None), ("TARNWICK_LISTS_BUILDING", None)]
libraries = []
if highway:
    sources.append("search/vector_sort.cpp")
    macros.append(("TARNWICK_HAVE_VECTOR_SORT", None))
    libraries = ["hwy_contrib", "hwy"]

extension = Pybind11Extension(
    "tarnwick_lists._core",
    sources,
    include_dirs=[str(root), str(generated)],
    define_macros=macros,
    libraries=libraries,
    # Rebuilt when a header changes, not only a source.
    depends=sorted(str(p.relative_to(root)) for folder in ("lists", "search", "python/src")
                   for p in (root / folder).glob("*.h*")),
    cxx_std=17,
)

setup(
    version=".".join(version),
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext},
    # setuptools' own build folder would be CMake's build/.
    options={"build": {"build_base": build_base}, "egg_info": {"egg_base": build_base}},
)

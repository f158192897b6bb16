#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project with coverage counters, runs every test, and prints the
# line and branch coverage of the library (lists/, search/ and files/), with every
# line that holds a branch never taken.
#   bash tests/coverage.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build-coverage}

# Two builds: with Highway where it is found (the default), whose vector
# sort takes the long lists, and without it, whose radix sort does; the
# sorts' kernels are reported from the second, everything else from the
# first.
for build in "$dir" "$dir-no-highway"; do
  find "$build" -name '*.gcda' -delete 2>/dev/null || true
done
cmake -S . -B "$dir" -DTARNWICK_COVERAGE=ON -DTARNWICK_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake -S . -B "$dir-no-highway" -DTARNWICK_COVERAGE=ON -DTARNWICK_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_USE_HIGHWAY=OFF >/dev/null
for build in "$dir" "$dir-no-highway"; do
  cmake --build "$build" -j "$(nproc)" >/dev/null
  find "$build" -name '*.gcda' -delete
  # The tests labelled long are left out, as in the coverage preset.
  ctest --test-dir "$build" -j "$(nproc)" -LE long >/dev/null
done

report=$(mktemp -d)
trap 'rm -rf "$report"' EXIT
sources="lists/checksum.cpp lists/count_sum.cpp lists/element_list.cpp lists/list_store.cpp
  search/list_search.cpp search/list_index.cpp search/multiset_hash.cpp search/sort_kernels.cpp search/vector_sort.cpp
  files/list_file.cpp files/os_posix.cpp"
for src in $sources; do
  build=$dir
  [ "$src" = search/sort_kernels.cpp ] && build=$dir-no-highway
  [ -e "$root/$build/CMakeFiles/tarnwick_lists_core.dir/$src.o" ] || continue
  (cd "$report" && gcov -b -c -o "$root/$build/CMakeFiles/tarnwick_lists_core.dir/$src.o" \
    "$root/$src" >/dev/null 2>&1) || true
done
python3 tests/coverage_report.py "$report" $sources

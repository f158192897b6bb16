#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project with coverage counters, runs every test, and prints the
# line and branch coverage of the library (lists/ and search/), with every
# line that holds a branch never taken.
#   bash tests/coverage.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build-coverage}

find "$dir" -name '*.gcda' -delete 2>/dev/null || true
cmake -S . -B "$dir" -DTARNWICK_COVERAGE=ON -DTARNWICK_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
find "$dir" -name '*.gcda' -delete
ctest --test-dir "$dir" -j "$(nproc)" >/dev/null

objects=$root/$dir/CMakeFiles/tarnwick_lists_core.dir
report=$(mktemp -d)
trap 'rm -rf "$report"' EXIT
sources="lists/count_sum.cpp lists/element_list.cpp lists/list_store.cpp search/list_search.cpp
  search/list_index.cpp"
for src in $sources; do
  (cd "$report" && gcov -b -c -o "$objects/$src.o" "$root/$src" >/dev/null 2>&1) || true
done
python3 tests/coverage_report.py "$report" $sources

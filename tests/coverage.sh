#!/usr/bin/env bash
# Builds the project with coverage counters, runs every test, and prints the
# line and branch coverage of the library (lists/ and search/), with every
# line that holds a branch never taken.
#   bash tests/coverage.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build-coverage}

cmake -S . -B "$dir" -DTARNWICK_COVERAGE=ON -DTARNWICK_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
find "$dir" -name '*.gcda' -delete
ctest --test-dir "$dir" -j "$(nproc)" >/dev/null

objects=$root/$dir/CMakeFiles/tarnwick_lists_core.dir
report=$(mktemp -d)
trap 'rm -rf "$report"' EXIT
cd "$report"
for src in lists/element_list.cpp lists/list_store.cpp search/list_search.cpp; do
  gcov -b -o "$objects/$(dirname "$src")" "$root/$src" >"$report/$(basename "$src").txt" 2>/dev/null
done

# gcov's summary of each library file, and the sums over all of them.
awk -v root="$root/" '
  /^File / { file = $2; gsub("\047", "", file); mine = index(file, root) == 1;
             sub(root, "", file) }
  mine && /^Lines executed/ { split($2, a, "%"); split($0, b, " of "); lines[file] = $0;
                              lt += b[2]; lh += a[1] * b[2] / 100 }
  mine && /^Taken at least once/ { split($4, a, "%"); split($0, b, " of "); taken[file] = $0;
                                   bt += b[2]; bh += a[1] * b[2] / 100 }
  END {
    for (f in lines) printf "%-26s %s; branches %s\n", f, lines[f], taken[f]
    printf "library: lines %.1f%% of %d, branches taken %.1f%% of %d\n", 100 * lh / lt, lt, 100 * bh / bt, bt
  }' "$report"/*.txt

# Lines with a branch never taken, or never executed at all.
for g in "$report"/*.cpp.gcov; do
  awk -v name="$(basename "$g" .gcov)" '
    /^ *[-#0-9]+\*?:/ { split($0, p, ":"); line = p[2] + 0; text = $0; sub(/^[^:]*:[^:]*:/, "", text) }
    /^ *#####:/ { print "  never run:   " name ":" line ":" text }
    /^branch .*(never executed|taken 0%)/ { if (!(line in seen)) print "  branch left: " name ":" line ":" text; seen[line] = 1 }
  ' "$g"
done

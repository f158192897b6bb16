#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Ratios of the sorts to std::sort, as Markdown tables, and a plot of ns per
element against n (SVG, log-log), from the sort_bench JSON files of a build
with Highway and one without (-DTARNWICK_USE_HIGHWAY=OFF, the library's own
radix sort for long lists):
    python3 bench/plot_sorts.py with.json without.json bench/sort_scaling.svg"""
import sys

from ratios import load_times, ratio_table
from svg_plot import WIDTH, panel, write_svg

# (library benchmark, std::sort benchmark, what the ratio shows)
PAIRS = [
    ("librarySort<IntList, kRandom>", "stdSort<int32_t, kRandom>", "sortIntList, random"),
    ("librarySort<DoubleList, kRandom>", "stdSort<double, kRandom>", "sortDoubleList, random"),
    ("librarySort<IntList, kReversed>", "stdSort<int32_t, kReversed>", "sortIntList, reversed"),
    ("librarySort<DoubleList, kReversed>", "stdSort<double, kReversed>",
     "sortDoubleList, reversed"),
    ("librarySort<IntList, kFewDistinct>", "stdSort<int32_t, kFewDistinct>",
     "sortIntList, 16 distinct"),
    ("librarySort<DoubleList, kFewDistinct>", "stdSort<double, kFewDistinct>",
     "sortDoubleList, 16 distinct"),
    ("librarySortBatch<IntList>", "stdSortBatch<int32_t>",
     "lists of n ints (10^5 of 8 or 16, 2^20 elements of longer)"),
    ("librarySortBatch<DoubleList>", "stdSortBatch<double>",
     "lists of n doubles (10^5 of 8 or 16, 2^20 elements of longer)"),
    ("libraryFirstSearch<IntList>", "stdSortEachThenPass<IntList>",
     "first findIntList, n sub-lists of 8 / std::sort each + pass"),
    ("libraryFirstSearch<DoubleList>", "stdSortEachThenPass<DoubleList>",
     "first findDoubleList, n sub-lists of 8 / std::sort each + pass"),
]

# The library against vqsort called directly (with Highway), or against
# std::sort (without), by input class; and batches of lists of 32 to 95.
CLASSES = [
    ("IntList", "int32_t", "kRandomValues", "ints, random"),
    ("IntList", "int32_t", "kOrganPipe", "ints, organ pipe"),
    ("IntList", "int32_t", "kSixteen", "ints, 16 distinct"),
    ("DoubleList", "double", "kRandomValues", "doubles, random"),
    ("DoubleList", "double", "kOrganPipe", "doubles, organ pipe"),
    ("DoubleList", "double", "kSixteen", "doubles, 16 distinct"),
    ("DoubleList", "double", "kBothZeros", "doubles, 1% of each zero"),
    ("DoubleList", "double", "kNaNs", "doubles, 1% NaNs"),
    ("DoubleList", "double", "kReversedNaNZeros", "doubles, reversed, one NaN, 1% of each zero"),
]
VQSORT_PAIRS = [(f"libraryClass<{lst}, {c}>", f"vqsortDirect<{elem}, {c}>", label)
                for lst, elem, c, label in CLASSES] + [
    ("libraryClass<DoubleList, kReversedNaNZeros>", "stdSortClass<double, kReversedNaNZeros>",
     "doubles, reversed, one NaN, 1% of each zero, to std::sort"),
    ("libraryClassBatch<IntList, kRandomValues>", "vqsortBatch<int32_t, kRandomValues>",
     "fresh lists of n random ints"),
    ("libraryClassBatch<DoubleList, kRandomValues>", "vqsortBatch<double, kRandomValues>",
     "fresh lists of n random doubles"),
]
STD_PAIRS = [(f"libraryClass<{lst}, {c}>", f"stdSortClass<{elem}, {c}>", label)
             for lst, elem, c, label in CLASSES]

PANELS = [("ints", "IntList", "int32_t"), ("doubles", "DoubleList", "double")]
HEIGHT, BOTTOM = 340, 110


def per_element(series):
    return {n: t / n * 1e9 for n, t in series.items()}


def main(with_path, without_path, target):
    with_hwy, without_hwy = load_times(with_path), load_times(without_path)
    ratio_table(with_hwy, PAIRS, "with Highway: ratio to std::sort")
    ratio_table(without_hwy, PAIRS, "without Highway: ratio to std::sort")
    ratio_table(with_hwy, VQSORT_PAIRS, "with Highway: ratio to vqsort called directly")
    ratio_table(without_hwy, STD_PAIRS, "without Highway: ratio to std::sort, by class")
    body = []
    for i, (title, lst, elem) in enumerate(PANELS):
        # Fresh lists of n up to 32,768 elements, one long list beyond.
        def series(times, library):
            name = f"librarySort<{lst}, kRandom>" if library else f"stdSort<{elem}, kRandom>"
            batch = f"librarySortBatch<{lst}>" if library else f"stdSortBatch<{elem}>"
            long_lists = per_element(times.get(name, {}))
            # A batch sorts 2^20 // n lists of n.
            fresh = {n: t / ((1 << 20) // n * n) * 1e9
                     for n, t in times.get(batch, {}).items() if n > 16}
            return {**long_lists, **fresh}
        lines = [
            ("the library (Highway's vqsort)", "#1f6fb2", "", series(with_hwy, True)),
            ("the library without Highway (radix)", "#27ae60", "6 4", series(without_hwy, True)),
            ("std::sort", "#c0392b", "", series(with_hwy, False)),
        ]
        body.append(panel(i * WIDTH, f"Sorting random {title}", lines, HEIGHT, BOTTOM,
                          "n, elements (ns per element up the side)", lambda e: f"{10 ** e:g} ns"))
    write_svg(target, body, HEIGHT)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the time of one membership query against the number of sub-lists
S, on log-log axes, from a Google Benchmark JSON file of bench/index_bench,
as an SVG: the index and the map of sorted copies stay flat (a slope of 0,
but for cache misses), the walking search grows linearly (a slope of 1).
Prints the ratios of the index to its baselines as Markdown tables.
    python3 bench/plot_index.py index_bench.json bench/index_scaling.svg"""
import json
import sys

from plot_stores import draw
from ratios import load_times, ratio_table

PANELS = [
    ("One query, S sub-lists of 8 ints", [
        ("scanQuery<int32_t>", "findIntListIndex (the walk)", "#c0392b", ""),
        ("indexQuery<int32_t>", "findIntListInIndex", "#1f6fb2", ""),
        ("mapQuery<int32_t>", "unordered_map of sorted copies", "#1f6fb2", "6 4"),
    ]),
    ("One query, S sub-lists of 3 to 6 doubles", [
        ("scanQuery<double>", "findDoubleListIndex (the walk)", "#c0392b", ""),
        ("indexQuery<double>", "findDoubleListInIndex, keys moved 1e-13", "#1f6fb2", ""),
        ("mapQuery<double>", "unordered_map, exact keys", "#1f6fb2", "6 4"),
    ]),
]


# (index benchmark, baseline benchmark, what the ratio shows)
PAIRS = [
    ("indexUpdate<int32_t>", "mapBuild<int32_t>", "update / map build, 8 ints"),
    ("indexUpdate<double>", "mapBuild<double>", "update / map build, 3 to 6 doubles"),
    ("indexUpdateInSteps", "indexUpdate<int32_t>", "100 updates as the store grows / one update"),
    ("indexQuery<int32_t>", "mapQuery<int32_t>", "query / map lookup, 8 ints"),
    ("indexQuery<double>", "mapQuery<double>", "query (keys moved 1e-13) / exact map lookup, doubles"),
    ("indexQuery<int32_t>", "scanQuery<int32_t>", "query / findIntListIndex"),
    ("indexQuery<double>", "scanQuery<double>", "query / findDoubleListIndex"),
    ("equalMultisets<true>", "equalMultisets<false>",
     "one multiset everywhere, random `from` / scan from `from`"),
    ("doubleWorstCase<true, true>", "doubleWorstCase<true, false>",
     "six key values at cell edges (64 multisets) / scan"),
    ("doubleWorstCase<false, true>", "doubleWorstCase<false, false>",
     "every sub-list in the same cells, none matching / scan"),
]


def ratios(source, series):
    sizes = ratio_table(series, PAIRS, digits=".2g")
    print("| time | " + " | ".join(f"{s:,}" for s in sizes) + " |")
    print("|---|" + "---:|" * len(sizes))
    names = sorted({n for a, b, _ in PAIRS for n in (a, b)})
    for name in names:
        t = series.get(name, {})
        print(f"| {name} | " + " | ".join(f"{t[s] * 1e9:,.0f} ns" if s in t else ""
                                          for s in sizes) + " |")
    print()
    with open(source) as f:
        runs = json.load(f)["benchmarks"]
    for run in runs:
        if "bytes_per_sublist" in run and run.get("aggregate_name", "median") == "median":
            print(f"{run['run_name']}: {run['bytes_per_sublist']:.1f} bytes per sub-list")


def main(source, target):
    series = load_times(source)
    ratios(source, series)
    draw(PANELS, series, target)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws store build and walk time against the number of sub-lists S, on
log-log axes, from a Google Benchmark JSON file, as an SVG: the library's
paths beside their baselines, so that linear and quadratic growth show at a
glance (a slope of 1 or 2).
    python3 bench/plot_stores.py bench.json bench/store_scaling.svg"""
import sys

from ratios import load_times
from svg_plot import WIDTH, panel, write_svg

PANELS = [
    ("Building a store of S sub-lists of 8 ints", [
        ("storeBuildOneByOne", "addIntList, one at a time", "#c0392b", ""),
        ("storeBuildSumPerAdd", "one int64 sum over the counts per add", "#c0392b", "6 4"),
        ("storeBuildBulk", "addIntLists, all at once", "#1f6fb2", ""),
        ("storeBuildVectors", "two std::vector (CSR)", "#1f6fb2", "6 4"),
    ]),
    ("Visiting every sub-list", [
        ("storeWalkByIndex", "getIntSubList(i) for each i", "#c0392b", ""),
        ("storeWalkCursor", "nextIntSubList", "#1f6fb2", ""),
        ("storeWalkRaw", "running offset over data and counts", "#1f6fb2", "6 4"),
    ]),
]

HEIGHT, BOTTOM = 360, 150


def seconds(e):
    # 1e-6 s reads more easily than 1e-06 s or 0.000001 s.
    return f"{10 ** e:g} s" if e >= 0 else f"1e{e} s"


def draw(panels, series, target):
    """Draws panels of (title, [(benchmark, label, colour, dash)]) from the
    times by benchmark name and S."""
    body = [panel(i * WIDTH, title,
                  [(label, color, dash, series.get(name, {})) for name, label, color, dash in lines],
                  HEIGHT, BOTTOM, "S, sub-lists", seconds)
            for i, (title, lines) in enumerate(panels)]
    write_svg(target, body, HEIGHT)


def main(source, target):
    draw(PANELS, load_times(source), target)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

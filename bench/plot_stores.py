#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws store build and walk time against the number of sub-lists S, on
log-log axes, from a Google Benchmark JSON file, as an SVG: the library's
paths beside their baselines, so that linear and quadratic growth show at a
glance (a slope of 1 or 2).
    python3 bench/plot_stores.py bench.json bench/store_scaling.svg"""
import math
import sys

from ratios import load_times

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

WIDTH, HEIGHT = 460, 360
LEFT, RIGHT, TOP, BOTTOM = 62, 16, 40, 150


def panel(x0, title, lines, series):
    points = [(s, t) for name, *_ in lines for s, t in series.get(name, {}).items()]
    if not points:
        return ""
    xs = [math.log10(s) for s, _ in points]
    ys = [math.log10(t) for _, t in points]
    xlo, xhi = math.floor(min(xs)), math.ceil(max(xs))
    ylo, yhi = math.floor(min(ys)), math.ceil(max(ys))
    w, h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def px(s):
        return x0 + LEFT + (math.log10(s) - xlo) / (xhi - xlo) * w

    def py(t):
        return TOP + h - (math.log10(t) - ylo) / (yhi - ylo) * h

    out = [f'<text x="{x0 + LEFT}" y="22" font-size="13" font-weight="bold">{title}</text>',
           f'<rect x="{x0 + LEFT}" y="{TOP}" width="{w}" height="{h}" fill="none" stroke="#888"/>']
    for e in range(xlo, xhi + 1):
        x = px(10 ** e)
        out.append(f'<line x1="{x:.1f}" y1="{TOP}" x2="{x:.1f}" y2="{TOP + h}" stroke="#eee"/>')
        out.append(f'<text x="{x:.1f}" y="{TOP + h + 14}" font-size="10" '
                   f'text-anchor="middle">10^{e}</text>')
    for e in range(ylo, yhi + 1):
        y = py(10 ** e)
        label = f"{10 ** e:g} s" if e >= 0 else f"1e{e} s"
        out.append(f'<line x1="{x0 + LEFT}" y1="{y:.1f}" x2="{x0 + LEFT + w}" y2="{y:.1f}" '
                   f'stroke="#eee"/>')
        out.append(f'<text x="{x0 + LEFT - 4}" y="{y + 3:.1f}" font-size="10" '
                   f'text-anchor="end">{label}</text>')
    out.append(f'<text x="{x0 + LEFT + w / 2}" y="{TOP + h + 30}" font-size="11" '
               f'text-anchor="middle">S, sub-lists</text>')
    for k, (name, label, color, dash) in enumerate(lines):
        data = sorted(series.get(name, {}).items())
        if not data:
            continue
        path = " ".join(f"{px(s):.1f},{py(t):.1f}" for s, t in data)
        out.append(f'<polyline points="{path}" fill="none" stroke="{color}" stroke-width="2" '
                   f'stroke-dasharray="{dash}"/>')
        for s, t in data:
            out.append(f'<circle cx="{px(s):.1f}" cy="{py(t):.1f}" r="2.5" fill="{color}"/>')
        ly = TOP + h + 50 + 18 * k
        out.append(f'<line x1="{x0 + LEFT}" y1="{ly - 4}" x2="{x0 + LEFT + 28}" y2="{ly - 4}" '
                   f'stroke="{color}" stroke-width="2" stroke-dasharray="{dash}"/>')
        out.append(f'<text x="{x0 + LEFT + 34}" y="{ly}" font-size="11">{label}</text>')
    return "\n".join(out)


def main(source, target):
    series = load_times(source)
    body = [panel(i * WIDTH, title, lines, series) for i, (title, lines) in enumerate(PANELS)]
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH * len(PANELS)}" '
           f'height="{HEIGHT}" font-family="sans-serif">\n'
           f'<rect width="100%" height="100%" fill="white"/>\n' + "\n".join(body) + "\n</svg>\n")
    with open(target, "w") as f:
        f.write(svg)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Ratios of the sorts to std::sort, as Markdown tables, and a plot of ns per
element against n (SVG, log-log), from the sort_bench JSON files of a build
with Highway and one without (-DTARNWICK_USE_HIGHWAY=OFF, the library's own
radix sort for long lists):
    python3 bench/plot_sorts.py with.json without.json bench/sort_scaling.svg"""
import math
import sys

from ratios import load_times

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

PANELS = [("ints", "IntList", "int32_t"), ("doubles", "DoubleList", "double")]
WIDTH, HEIGHT = 460, 340
LEFT, RIGHT, TOP, BOTTOM = 62, 16, 40, 110


def table(times, title):
    sizes = sorted({s for name, _, _ in PAIRS for s in times.get(name, {})})
    print(f"| {title} | " + " | ".join(f"{s:,}" for s in sizes) + " |")
    print("|---|" + "---:|" * len(sizes))
    for name, base, label in PAIRS:
        cells = []
        for s in sizes:
            a, b = times.get(name, {}).get(s), times.get(base, {}).get(s)
            cells.append(f"{a / b:.2f}" if a and b else "")
        print(f"| {label} | " + " | ".join(cells) + " |")
    print()


def per_element(series):
    return {n: t / n * 1e9 for n, t in series.items()}


def panel(x0, title, lines):
    points = [(n, v) for _, _, _, data in lines for n, v in data.items()]
    if not points:
        return ""
    xlo = math.floor(math.log10(min(n for n, _ in points)))
    xhi = math.ceil(math.log10(max(n for n, _ in points)))
    ylo = math.floor(math.log10(min(v for _, v in points)))
    yhi = math.ceil(math.log10(max(v for _, v in points)))
    w, h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def px(n):
        return x0 + LEFT + (math.log10(n) - xlo) / (xhi - xlo) * w

    def py(v):
        return TOP + h - (math.log10(v) - ylo) / (yhi - ylo) * h

    out = [f'<text x="{x0 + LEFT}" y="22" font-size="13" font-weight="bold">{title}</text>',
           f'<rect x="{x0 + LEFT}" y="{TOP}" width="{w}" height="{h}" fill="none" stroke="#888"/>']
    for e in range(xlo, xhi + 1):
        x = px(10 ** e)
        out.append(f'<line x1="{x:.1f}" y1="{TOP}" x2="{x:.1f}" y2="{TOP + h}" stroke="#eee"/>')
        out.append(f'<text x="{x:.1f}" y="{TOP + h + 14}" font-size="10" '
                   f'text-anchor="middle">10^{e}</text>')
    for e in range(ylo, yhi + 1):
        y = py(10 ** e)
        out.append(f'<line x1="{x0 + LEFT}" y1="{y:.1f}" x2="{x0 + LEFT + w}" y2="{y:.1f}" '
                   f'stroke="#eee"/>')
        out.append(f'<text x="{x0 + LEFT - 4}" y="{y + 3:.1f}" font-size="10" '
                   f'text-anchor="end">{10 ** e:g} ns</text>')
    out.append(f'<text x="{x0 + LEFT + w / 2}" y="{TOP + h + 30}" font-size="11" '
               f'text-anchor="middle">n, elements (ns per element up the side)</text>')
    for k, (label, color, dash, data) in enumerate(lines):
        points = sorted(data.items())
        if not points:
            continue
        path = " ".join(f"{px(n):.1f},{py(v):.1f}" for n, v in points)
        out.append(f'<polyline points="{path}" fill="none" stroke="{color}" stroke-width="2" '
                   f'stroke-dasharray="{dash}"/>')
        for n, v in points:
            out.append(f'<circle cx="{px(n):.1f}" cy="{py(v):.1f}" r="2.5" fill="{color}"/>')
        ly = TOP + h + 50 + 18 * k
        out.append(f'<line x1="{x0 + LEFT}" y1="{ly - 4}" x2="{x0 + LEFT + 28}" y2="{ly - 4}" '
                   f'stroke="{color}" stroke-width="2" stroke-dasharray="{dash}"/>')
        out.append(f'<text x="{x0 + LEFT + 34}" y="{ly}" font-size="11">{label}</text>')
    return "\n".join(out)


def main(with_path, without_path, target):
    with_hwy, without_hwy = load_times(with_path), load_times(without_path)
    table(with_hwy, "with Highway: ratio to std::sort")
    table(without_hwy, "without Highway: ratio to std::sort")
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
        body.append(panel(i * WIDTH, f"Sorting random {title}", lines))
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH * len(PANELS)}" '
           f'height="{HEIGHT}" font-family="sans-serif">\n'
           f'<rect width="100%" height="100%" fill="white"/>\n' + "\n".join(body) + "\n</svg>\n")
    with open(target, "w") as f:
        f.write(svg)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Line and branch coverage of library sources from gcov's .gcov files.

Usage: coverage_report.py GCOV_FOLDER SOURCE...

Lines count once each; branches count once per template instantiation, so a
branch taken for ints but not for doubles shows as left. Prints a line per
source, the totals, and every line with a branch never taken.
"""
import os
import re
import sys

LINE = re.compile(r"^\s*([0-9]+|#####|=====|-)\*?:\s*([0-9]+):(.*)$")
BRANCH = re.compile(r"^branch\s+\d+\s+(taken (\d+)|never executed)")


def measure(path):
    lines, hit, branches, taken, left = set(), set(), 0, 0, {}
    section = None  # the instantiation being listed, None in the main listing
    current = None
    with open(path) as f:
        for raw in f:
            if raw.startswith("------------------"):
                continue
            if raw.rstrip().endswith(":") and not LINE.match(raw):
                section = raw.strip()
                continue
            m = LINE.match(raw)
            if m:
                count, number, text = m.group(1), int(m.group(2)), m.group(3)
                current = (number, text.strip())
                if number == 0 or count == "-":
                    continue
                lines.add(number)
                if count not in ("#####", "====="):
                    hit.add(number)
                continue
            b = BRANCH.match(raw)
            if b and current:
                branches += 1
                if b.group(2) and int(b.group(2)) > 0:
                    taken += 1
                else:
                    left.setdefault(current, set()).add(section or "")
    return lines, hit, branches, taken, left


def kind(section):
    """The element type of a template instantiation, from its mangled name."""
    if "Double" in section or "IdE" in section:
        return "double"
    if "Int" in section or "IiE" in section:
        return "int"
    return "-"


def main(folder, sources):
    total = [0, 0, 0, 0]
    details = []
    for src in sources:
        path = os.path.join(folder, os.path.basename(src) + ".gcov")
        if not os.path.exists(path):
            print(f"{src}: no coverage data")
            continue
        lines, hit, branches, taken, left = measure(path)
        never = sorted(lines - hit)
        print(f"{src:26} lines {len(hit)}/{len(lines)}  branches taken {taken}/{branches}")
        total = [total[0] + len(hit), total[1] + len(lines), total[2] + taken, total[3] + branches]
        details += [f"  never run:    {src}:{n}" for n in never]
        for (number, text), where in sorted(left.items()):
            kinds = ", ".join(sorted(kind(w) for w in where))
            details.append(f"  branch left:  {src}:{number} ({kinds}): {text}")
    lh, lt, bh, bt = total
    print(f"library: lines {100 * lh / max(lt, 1):.1f}% ({lh}/{lt}), "
          f"branches {100 * bh / max(bt, 1):.1f}% ({bh}/{bt})")
    print("\n".join(details))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The code blocks of the Markdown pages, as programs the tests build and run.

    doc_snippets.py extract OUTDIR PAGE.md...
        writes each ```c, ```cpp and ```python block of the pages to OUTDIR
        and lists them in OUTDIR/snippets.txt, one line a block:
        NAME|LANGUAGE|KIND|SOURCE|EXPECTED (EXPECTED empty when the page
        shows no output). examples/CMakeLists.txt reads that list.
    doc_snippets.py run-python SCRIPT [EXPECTED]
        runs a Python block with the interpreter that runs this script, and
        compares its output with EXPECTED when given; exits 77 (a skipped
        test) when the tarnwick_lists module is not installed for it.

What a page marks, in an HTML comment on the line before a block's fence
(it does not show when the page is rendered):
- nothing: a C or C++ block is a fragment, the body of a main function;
  its #include lines go before main, and the variables it leaves unused
  are not warned about;
- `<!-- program -->`: the block is a whole program, built as it stands;
- `<!-- output -->` before a ```text block: what the block before it
  prints, which the test checks line for line.
A fragment's main returns 0, so that every block must at least run to its
end without a fault. #line directives point a compiler's messages at the
page's own lines.
"""

import importlib.util
import os
import re
import subprocess
import sys

FENCE = re.compile(r"^```(\w*)\s*$")
MARK = re.compile(r"^<!--\s*(program|output)\s*-->\s*$")
LANGUAGES = {"c": "c", "cpp": "cpp", "c++": "cpp", "python": "py"}
PRELUDE = {
    "c": ["#include <stdint.h>", "#include <stdio.h>"],
    "cpp": ["#include <cstdint>", "#include <cstdio>", "#include <iostream>"],
}


def blocks(path):
    """Yields (first line number, language, mark, lines) for each fenced
    block of a page."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        mark = None
        if i > 0:
            mm = MARK.match(lines[i - 1].strip())
            mark = mm.group(1) if mm else None
        j = i + 1
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        if j == len(lines):
            sys.exit(f"{path}:{i + 1}: a code block that does not end")
        yield i + 2, m.group(1).lower(), mark, lines[i + 1 : j]
        i = j + 1


def wrap_fragment(language, body, first, page):
    """A fragment as a whole program: its includes first, the rest in main."""
    includes = [(n, line) for n, line in enumerate(body) if line.startswith("#include")]
    out = list(PRELUDE[language])
    for n, line in includes:
        out += [f'#line {first + n} "{page}"', line]
    main = "int main(void) {" if language == "c" else "int main() {"
    out += [main, f'#line {first} "{page}"']
    out += ["" if line.startswith("#include") else line for line in body]
    out += ["  return 0;", "}", ""]
    return "\n".join(out)


def extract(outdir, pages):
    os.makedirs(outdir, exist_ok=True)
    entries = []
    for page in pages:
        stem = re.sub(r"\W", "_", os.path.splitext(os.path.basename(page))[0].lower())
        shown = os.path.relpath(page)
        count = 0
        last = None  # the entry a following output block belongs to
        for first, language, mark, body in blocks(page):
            if mark == "output":
                if last is None:
                    sys.exit(f"{page}:{first - 1}: an output block follows no code block")
                expected = os.path.join(outdir, last[0] + ".expected")
                with open(expected, "w", encoding="utf-8") as f:
                    f.write("\n".join(body) + "\n")
                last[4] = expected
                last = None
                continue
            if language not in LANGUAGES:
                last = None
                continue
            count += 1
            name = f"{stem}_block_{count}"
            source = os.path.join(outdir, name + "." + LANGUAGES[language])
            kind = "program" if mark == "program" or language == "python" else "fragment"
            if kind == "fragment":
                text = wrap_fragment(LANGUAGES[language], body, first, shown)
            elif language == "python":
                text = "\n".join(body) + "\n"
            else:
                text = "\n".join([f'#line {first} "{shown}"'] + body + [""])
            # Unchanged files keep their times, so that nothing rebuilds.
            old = None
            if os.path.exists(source):
                with open(source, encoding="utf-8") as f:
                    old = f.read()
            if old != text:
                with open(source, "w", encoding="utf-8") as f:
                    f.write(text)
            last = [name, LANGUAGES[language], kind, source, ""]
            entries.append(last)
    with open(os.path.join(outdir, "snippets.txt"), "w", encoding="utf-8") as f:
        for entry in entries:
            f.write("|".join(entry) + "\n")


def run_python(script, expected):
    if importlib.util.find_spec("tarnwick_lists") is None:
        print(
            f"skipped: the tarnwick_lists module is not installed for {sys.executable}; "
            "install it with `pip install .` from the source tree (see docs/python.md)"
        )
        return 77
    result = subprocess.run(
        [sys.executable, script], stdout=subprocess.PIPE, universal_newlines=True, check=False
    )
    sys.stdout.write(result.stdout)
    if result.returncode != 0:
        return result.returncode
    if expected:
        with open(expected, encoding="utf-8") as f:
            want = f.read()
        if result.stdout != want:
            print(f"the output differs from what the page shows:\n{want}", file=sys.stderr)
            return 1
    return 0


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "extract":
        extract(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "run-python":
        sys.exit(run_python(sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else ""))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

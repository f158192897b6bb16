#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The code blocks of the Markdown pages, as programs the tests build and run.

    doc_snippets.py extract OUTDIR PAGE.md...
        writes each ```c, ```cpp and ```python block of the pages to OUTDIR
        and lists them in OUTDIR/snippets.txt, one line a block:
        NAME|LANGUAGE|KIND|SOURCE|EXPECTED (EXPECTED empty when the page
        shows no output). examples/CMakeLists.txt reads that list. Fails on
        a block that nothing would check: see "Every block is checked".
    doc_snippets.py apps OUTDIR SOURCE PAGE.md...
        writes the `<!-- app -->` blocks of the pages as OUTDIR/apps.sh,
        which builds them against the install that PREFIX names in its
        environment (see below; PKG_CONFIG_PATH set for it, JOBS the
        build's parallel jobs); .ci/run runs it.
    doc_snippets.py run-python [--no-module] SCRIPT [EXPECTED]
        runs a Python block with the interpreter that runs this script, and
        compares its output with EXPECTED when given; exits 77 (a skipped
        test) when the tarnwick_lists module is not installed for it
        (--no-module: a block that does not import it).

What a page marks, in an HTML comment on the line before a block's fence
(it does not show when the page is rendered):
- nothing: a C or C++ block is a fragment, the body of a main function;
  its #include lines go before main, and the variables it leaves unused
  are not warned about; a Python block is a script, run with the module
  the build makes;
- `<!-- program -->`: a C or C++ block is a whole program, built as it
  stands;
- `<!-- output -->` before a ```text block: what the block before it
  prints, which the test checks line for line;
- `<!-- shared-library -->` before a ```python block: a script that loads
  the shared library through ctypes, by its file name; it runs in a build
  of the shared library (the `shared` preset), with the library's folder on
  the loader's path, and is left out of other builds;
- `<!-- ci -->` before a ```sh block: commands that .ci/run runs as they
  stand. Each line of the block must occur, as it is written, within a
  command line of .ci/run (which may add arguments or a redirection after
  it); the extraction fails when one does not, so that the page and CI
  cannot drift apart;
- `<!-- app -->`: a part of a small program's project that CI builds
  against an install of the library (.ci/run's install step, through
  `apps`). A ```cmake block is the end of the CMakeLists.txt of a project
  of its own, after `cmake_minimum_required`, `project(app C)` and
  `add_executable(app app.c)`; its folder holds app.c (tests/c_use_test.c)
  and third_party/tarnwick_lists (a link to a clone of the source tree
  whose main branch is the commit at hand), and it is configured with
  CMAKE_PREFIX_PATH naming the install, built and run. A
  ```sh block runs in the folder that holds app.c and, as `app`, the
  project of the latest cmake block before it; a program it links
  (a.out) is run. In both, PREFIX stands for the install's prefix and
  /path/to/tarnwick_lists for that clone;
- `<!-- by-hand -->` before a ```sh block: commands that take longer than
  CI may spend (a release build and a benchmark run), run by hand;
- `<!-- not-code -->`: a block that is no code and no output, such as a
  file's layout.
A fragment's main returns 0, so that every block must at least run to its
end without a fault. #line directives point a compiler's messages at the
page's own lines.

Every block is checked: a fenced block that is not C, C++ or Python, nor
marked as one of the above, fails the extraction, and so does a block
written by indenting it four spaces (fence it and mark it); so a block
added to a page is either run or said to be something else.
"""

import importlib.util
import os
import re
import shutil
import subprocess
import sys

FENCE = re.compile(r"^```(\w*)\s*$")
MARKS = ("program", "output", "shared-library", "ci", "app", "by-hand", "not-code")
MARK = re.compile(r"^<!--\s*(" + "|".join(MARKS) + r")\s*-->\s*$")
LANGUAGES = {"c": "c", "cpp": "cpp", "c++": "cpp", "python": "py"}
# The languages each mark applies to (None: any).
MARK_LANGUAGES = {
    "program": ("c", "cpp", "c++"),
    "output": ("text",),
    "shared-library": ("python",),
    "ci": ("sh",),
    "app": ("sh", "cmake"),
    "by-hand": ("sh",),
    "not-code": None,
}
PRELUDE = {
    "c": ["#include <stdint.h>", "#include <stdio.h>"],
    "cpp": ["#include <cstdint>", "#include <cstdio>", "#include <iostream>"],
}
HERE = os.path.dirname(os.path.abspath(__file__))
CI_SCRIPT = os.path.join(HERE, "..", ".ci", "run")
LIST_ITEM = re.compile(r"^\s*([-*+]|\d+[.)])\s")


def blocks(path):
    """Yields (first line number, language, mark, lines) for each fenced
    block of a page; fails on an indented code block."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    context = ""  # the latest non-blank line outside a block
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            line = lines[i]
            if (
                re.match(r"^( {4}|\t)\s*\S", line)
                and i > 0
                and not lines[i - 1].strip()
                and not LIST_ITEM.match(context)
                and not context.startswith((" ", "\t"))
            ):
                sys.exit(
                    f"{path}:{i + 1}: a code block indented four spaces: fence it "
                    "(```sh, ...) and mark it as tests/doc_snippets.py says"
                )
            if line.strip():
                context = line
            i += 1
            continue
        mark = None
        if i > 0:
            mm = MARK.match(lines[i - 1].strip())
            mark = mm.group(1) if mm else None
            if mm is None and lines[i - 1].strip().startswith("<!--"):
                sys.exit(f"{path}:{i}: a mark tests/doc_snippets.py does not know")
        j = i + 1
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        if j == len(lines):
            sys.exit(f"{path}:{i + 1}: a code block that does not end")
        language = m.group(1).lower()
        allowed = MARK_LANGUAGES.get(mark) if mark else None
        if mark and allowed is not None and language not in allowed:
            sys.exit(f"{path}:{i + 1}: a `{mark}` mark before a ```{language} block "
                     f"(it marks {', '.join(allowed)} blocks)")
        yield i + 2, language, mark, lines[i + 1 : j]
        context = lines[j]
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


def ci_commands():
    """The command lines of .ci/run, comments left out; None in a copy of
    the sources without it (an unpacked archive), where nothing checks."""
    if not os.path.exists(CI_SCRIPT):
        return None
    with open(CI_SCRIPT, encoding="utf-8") as f:
        return [line for line in f.read().split("\n") if not line.strip().startswith("#")]


def check_ci_block(page, first, body, commands):
    if commands is None:
        return
    for n, line in enumerate(body):
        if line.strip() and not any(line.strip() in command for command in commands):
            sys.exit(f"{page}:{first + n}: .ci/run does not run this command as the page "
                     "writes it (a `<!-- ci -->` block)")


def write_if_changed(path, text):
    # Unchanged files keep their times, so that nothing rebuilds.
    old = None
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            old = f.read()
    if old != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def extract(outdir, pages):
    os.makedirs(outdir, exist_ok=True)
    entries = []
    commands = None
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
            last = None
            if mark == "ci":
                if commands is None:
                    commands = ci_commands()
                check_ci_block(shown, first, body, commands)
                continue
            if mark in ("app", "by-hand", "not-code"):
                continue
            if language not in LANGUAGES:
                sys.exit(f"{shown}:{first - 1}: a ```{language} block that nothing checks: "
                         "mark it as tests/doc_snippets.py says")
            count += 1
            name = f"{stem}_block_{count}"
            source = os.path.join(outdir, name + "." + LANGUAGES[language])
            if language == "python":
                kind = "shared-library" if mark == "shared-library" else "program"
                text = "\n".join(body) + "\n"
            elif mark == "program":
                kind = "program"
                text = "\n".join([f'#line {first} "{shown}"'] + body + [""])
            else:
                kind = "fragment"
                text = wrap_fragment(LANGUAGES[language], body, first, shown)
            write_if_changed(source, text)
            last = [name, LANGUAGES[language], kind, source, ""]
            entries.append(last)
    with open(os.path.join(outdir, "snippets.txt"), "w", encoding="utf-8") as f:
        for entry in entries:
            f.write("|".join(entry) + "\n")


def apps(outdir, source, pages):
    """OUTDIR/apps.sh: each `app` block built or run, in page order."""
    source = os.path.abspath(source)
    os.makedirs(outdir, exist_ok=True)
    program = os.path.join(source, "tests", "c_use_test.c")  # from the tree at hand
    shutil.copy(program, os.path.join(outdir, "app.c"))
    # The tree as committed, in a clone whose main branch is the commit at
    # hand, so that GIT_TAG main fetches what is tested.
    script = ["set -eu", f"cd '{outdir}'", "rm -rf tarnwick_lists",
              f"git clone -q '{source}' tarnwick_lists",
              "git -C tarnwick_lists checkout -q -B main"]
    tree = os.path.join(outdir, "tarnwick_lists")
    count = 0
    for page in pages:
        shown = os.path.relpath(page, source)
        for first, language, mark, body in blocks(page):
            if mark != "app":
                continue
            text = "\n".join(body).replace("/path/to/tarnwick_lists", tree)
            count += 1
            script.append(f"echo '-- {shown}:{first}'")
            if language == "cmake":
                folder = os.path.join(outdir, f"app_{count}")
                os.makedirs(os.path.join(folder, "third_party"), exist_ok=True)
                shutil.copy(program, os.path.join(folder, "app.c"))
                link = os.path.join(folder, "third_party", "tarnwick_lists")
                if not os.path.lexists(link):
                    os.symlink(tree, link)
                head = ["cmake_minimum_required(VERSION 3.20)", "project(app C)",
                        "add_executable(app app.c)"]
                with open(os.path.join(folder, "CMakeLists.txt"), "w", encoding="utf-8") as f:
                    f.write("\n".join(head + [f"# {shown}:{first}", text, ""]))
                script += [
                    f"cmake -S app_{count} -B app_{count}/build -DCMAKE_PREFIX_PATH=\"$PREFIX\"",
                    f"cmake --build app_{count}/build -j \"${{JOBS:-2}}\"",
                    f"app_{count}/build/app",
                    f"rm -f app && ln -s app_{count} app",
                ]
            else:
                script += ["rm -f a.out", re.sub(r"\bPREFIX\b", '"$PREFIX"', text),
                           "if [ -e a.out ]; then ./a.out; fi"]
    if count == 0:
        sys.exit("the pages have no `<!-- app -->` block")
    with open(os.path.join(outdir, "apps.sh"), "w", encoding="utf-8") as f:
        f.write("\n".join(script) + "\n")


def run_python(script, expected, module=True):
    if module and importlib.util.find_spec("tarnwick_lists") is None:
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
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "extract":
        extract(args[1], args[2:])
    elif len(args) >= 4 and args[0] == "apps":
        apps(args[1], args[2], args[3:])
    elif len(args) >= 2 and args[0] == "run-python":
        module = args[1] != "--no-module"
        rest = args[1:] if module else args[2:]
        if len(rest) not in (1, 2):
            sys.exit(__doc__)
        sys.exit(run_python(rest[0], rest[1] if len(rest) == 2 else "", module))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""tests/doc_snippets.py against small pages: what it takes out of them, and
the blocks it refuses because nothing would check them."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doc_snippets  # noqa: E402

CI = "set -eu\n# cmake --build commented\ncmake -S . -B build && cmake --build build -j 4\n"


class ExtractTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.ci = os.path.join(self.folder.name, "run")
        with open(self.ci, "w", encoding="utf-8") as f:
            f.write(CI)
        self.saved = doc_snippets.CI_SCRIPT
        doc_snippets.CI_SCRIPT = self.ci
        self.addCleanup(setattr, doc_snippets, "CI_SCRIPT", self.saved)

    def extract(self, text):
        """The snippets.txt lines of a page, or the message it fails with."""
        page = os.path.join(self.folder.name, "page.md")
        with open(page, "w", encoding="utf-8") as f:
            f.write(text)
        out = os.path.join(self.folder.name, "out")
        try:
            doc_snippets.extract(out, [page])
        except SystemExit as stop:
            return str(stop.code)
        with open(os.path.join(out, "snippets.txt"), encoding="utf-8") as f:
            return [line.split("|")[:3] + [bool(line.split("|")[4].strip())] for line in f]

    def test_code_blocks_become_programs_with_the_output_shown(self):
        got = self.extract(
            "# P\n\n```c\nint x = 1;\n```\n\n<!-- output -->\n```text\n1\n```\n\n"
            "<!-- program -->\n```cpp\nint main() {}\n```\n\n```python\nprint(1)\n```\n"
        )
        self.assertEqual(
            got,
            [
                ["page_block_1", "c", "fragment", True],
                ["page_block_2", "cpp", "program", False],
                ["page_block_3", "py", "program", False],
            ],
        )

    def test_a_block_nothing_checks_is_refused(self):
        for name, text in [
            ("an unmarked shell block", "Run:\n\n```sh\nmake\n```\n"),
            ("an unmarked block of no language", "```\nlayout\n```\n"),
            ("a block indented four spaces", "Run:\n\n    make\n"),
            ("a mark the extractor does not know", "<!-- run -->\n```sh\nmake\n```\n"),
            ("a mark on a block of another language", "<!-- ci -->\n```python\nx = 1\n```\n"),
            ("an output block after no code", "<!-- output -->\n```text\n1\n```\n"),
        ]:
            with self.subTest(name):
                self.assertIsInstance(self.extract(text), str)

    def test_a_ci_block_must_be_a_command_of_the_ci_script(self):
        self.assertEqual(self.extract("<!-- ci -->\n```sh\ncmake -S . -B build\n```\n"), [])
        # A line that stands only in a comment of the script is not run.
        self.assertIn("does not run", self.extract("<!-- ci -->\n```sh\ncmake --build commented\n```\n"))
        self.assertIn("does not run", self.extract("<!-- ci -->\n```sh\nctest --test-dir build\n```\n"))

    def test_marked_illustrations_and_list_continuations_pass(self):
        got = self.extract(
            "<!-- not-code -->\n```text\nheader\n```\n\n<!-- by-hand -->\n```sh\nbench\n```\n\n"
            "<!-- app -->\n```cmake\nfind_package(x)\n```\n\n- an item\n\n    its second paragraph\n"
        )
        self.assertEqual(got, [])


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""docs/doxygen_filter.py against a table of header fragments in the styles
the headers use, each with the text Doxygen must get: a literal reference."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs"))
import doxygen_filter  # noqa: E402


def run(text):
    return "\n".join(doxygen_filter.filter_lines(text.split("\n")))


CASES = [
    (
        "the C file comment after the licence line documents the file",
        "/* SPDX-License-Identifier: MIT */\n/* Lists.\n *\n * More. */\n#ifndef X_H",
        "/* SPDX-License-Identifier: MIT */\n/** Lists.\n *\n * More. \\file */\n#ifndef X_H",
    ),
    (
        "the C++ file comment after the licence line documents the file",
        "// SPDX-License-Identifier: MIT\n// The face.\n// More.\n#ifndef X_HPP",
        "// SPDX-License-Identifier: MIT\n/// The face.\n/// More. \\file\n#ifndef X_HPP",
    ),
    (
        "a block directly before a declaration documents it",
        "#ifndef X\n/* Appends. */\nint32_t appendInt(IntList* l,\n                 int32_t v);",
        "#ifndef X\n/** Appends. */\nint32_t appendInt(IntList* l,\n                 int32_t v);",
    ),
    (
        "a block followed by a blank line stays a comment",
        "#ifndef X\n/* A section. */\n\nint f(void);",
        "#ifndef X\n/* A section. */\n\nint f(void);",
    ),
    (
        "a block before a #define documents it, one before #include does not",
        "#ifndef X\n/* Max. */\n#define kMax 3\n/* Deps. */\n#include <a.h>",
        "#ifndef X\n/** Max. */\n#define kMax 3\n/* Deps. */\n#include <a.h>",
    ),
    (
        "trailing comments of fields and enum values document them",
        "#ifndef X\ntypedef struct L {\n  int* items; /* block */\n  int n;  // count\n} L;\n"
        "enum {\n  kA = 0, /* a */\n  kB = -2 /* b */\n};",
        "#ifndef X\ntypedef struct L {\n  int* items; /**< block */\n  int n;  ///< count\n} L;\n"
        "enum {\n  kA = 0, /**< a */\n  kB = -2 /**< b */\n};",
    ),
    (
        "comments inside function bodies, and after a closing brace, stay comments",
        "#ifndef X\nnamespace t {\ninline int f(int a) {\n  // step\n  int b = a;  // copy\n"
        "  return b;\n}\n}  // namespace t",
        "#ifndef X\nnamespace t {\ninline int f(int a) {\n  // step\n  int b = a;  // copy\n"
        "  return b;\n}\n}  // namespace t",
    ),
    (
        "a template class's members get their comments, and a body's brace does not end it",
        "#ifndef X\nnamespace t {\ntemplate <typename T, typename = void>\nclass Box {\n public:\n"
        "  // Adds.\n  void add(T v) { if (v) { go(); } }\n  // Finds.\n  int find(T k) const;\n};\n}",
        "#ifndef X\nnamespace t {\ntemplate <typename T, typename = void>\nclass Box {\n public:\n"
        "  /// Adds.\n  void add(T v) { if (v) { go(); } }\n  /// Finds.\n  int find(T k) const;\n};\n}",
    ),
    (
        "standard members without a comment get the standard meaning; others stay bare",
        "#ifndef X\nclass Box {\n public:\n  using size_type = std::size_t;\n  Box() = default;\n"
        "  Box(const Box& other);\n  ~Box();\n  [[nodiscard]] size_type size() const;\n"
        "  void frobnicate();\n};",
        "#ifndef X\nclass Box {\n public:\n  /** "
        + doxygen_filter.STANDARD_MEMBERS["size_type"]
        + " */ using size_type = std::size_t;\n  /** "
        + doxygen_filter.SPECIAL_MEMBERS["default"]
        + " */ Box() = default;\n  /** "
        + doxygen_filter.SPECIAL_MEMBERS["copy"]
        + " */ Box(const Box& other);\n  /** "
        + doxygen_filter.SPECIAL_MEMBERS["destructor"]
        + " */ ~Box();\n  /** "
        + doxygen_filter.STANDARD_MEMBERS["size"]
        + " */ [[nodiscard]] size_type size() const;\n  void frobnicate();\n};",
    ),
    (
        "an undocumented overload right after its documented twin is marked as one",
        "#ifndef X\nclass Box {\n public:\n  // Adds.\n  void add(std::span<const T> v);\n"
        "  void add(std::initializer_list<T> v);\n  void other();\n};",
        "#ifndef X\nclass Box {\n public:\n  /// Adds.\n  void add(std::span<const T> v);\n"
        "  /** \\overload */ void add(std::initializer_list<T> v);\n  void other();\n};",
    ),
    (
        "fields that the struct's comment lists as 'field: text' get that text",
        "#ifndef X\n/* The index.\n *\n * slots: the table; NULL while empty. seen: sub-lists\n"
        " *   indexed.\n */\ntypedef struct I {\n  uint64_t* slots;\n  int32_t seen;\n"
        "  int32_t room;\n} I;",
        "#ifndef X\n/** The index.\n *\n * slots: the table; NULL while empty. seen: sub-lists\n"
        " *   indexed.\n */\ntypedef struct I {\n  uint64_t* slots; /**< the table; NULL while "
        "empty. */\n  int32_t seen; /**< sub-lists indexed. */\n  int32_t room;\n} I;",
    ),
    (
        "a Double struct's bare fields take the documentation of its Int twin's",
        "#ifndef X\ntypedef struct IntMap {\n  int* store; /* the store */\n  int room;\n} IntMap;\n"
        "/* As IntMap. */\ntypedef struct DoubleMap {\n  double* store;\n  int room;\n} DoubleMap;",
        "#ifndef X\ntypedef struct IntMap {\n  int* store; /**< the store */\n  int room;\n} IntMap;\n"
        "/** As IntMap. */\ntypedef struct DoubleMap {\n  double* store; /**< \\copydoc "
        "IntMap::store */\n  int room;\n} DoubleMap;",
    ),
    (
        "an overload at namespace scope, and a nested iterator class, are documented",
        "#ifndef X\nnamespace t {\n// Equal.\ninline bool eq(int a) { return a; }\n"
        "inline bool eq(double a) { return a; }\nclass S {\n public:\n  class const_iterator {\n"
        "  };\n};\n}",
        "#ifndef X\nnamespace t {\n/// Equal.\ninline bool eq(int a) { return a; }\n"
        "/** \\overload */ inline bool eq(double a) { return a; }\nclass S {\n public:\n  /** "
        + doxygen_filter.STANDARD_MEMBERS["const_iterator"]
        + " */ class const_iterator {\n  };\n};\n}",
    ),
    (
        "a container whose value_type is a span holds sub-lists, and so do its iterators; "
        "a container of elements keeps the standard texts",
        "#ifndef X\nclass S {\n public:\n  using value_type = std::span<const T>;\n"
        "  class const_iterator {\n   public:\n    reference operator*() const;\n  };\n"
        "  bool empty() const;\n};\nclass V {\n public:\n  using value_type = T;\n"
        "  bool empty() const;\n  class const_iterator {\n   public:\n"
        "    reference operator[](difference_type n) const;\n  };\n};",
        "#ifndef X\nclass S {\n public:\n  /** "
        + doxygen_filter.SUB_LIST_MEMBERS["value_type"]
        + " */ using value_type = std::span<const T>;\n  /** "
        + doxygen_filter.SUB_LIST_MEMBERS["const_iterator"]
        + " */ class const_iterator {\n   public:\n    /** "
        + doxygen_filter.SUB_LIST_ITERATOR_MEMBERS["operator*"]
        + " */ reference operator*() const;\n  };\n  /** "
        + doxygen_filter.SUB_LIST_MEMBERS["empty"]
        + " */ bool empty() const;\n};\nclass V {\n public:\n  /** "
        + doxygen_filter.STANDARD_MEMBERS["value_type"]
        + " */ using value_type = T;\n  /** "
        + doxygen_filter.STANDARD_MEMBERS["empty"]
        + " */ bool empty() const;\n  /** "
        + doxygen_filter.STANDARD_MEMBERS["const_iterator"]
        + " */ class const_iterator {\n   public:\n    /** "
        + doxygen_filter.ITERATOR_MEMBERS["operator[]"]
        + " */ reference operator[](difference_type n) const;\n  };\n};",
    ),
    (
        "a deleted copy says it is deleted; a class with texts of its own gets them",
        "#ifndef X\nclass MappedStore {\n public:\n  MappedStore(const MappedStore&) = delete;\n"
        "  ~MappedStore();\n};",
        "#ifndef X\nclass MappedStore {\n public:\n  /** "
        + doxygen_filter.DELETED
        + " */ MappedStore(const MappedStore&) = delete;\n  /** "
        + doxygen_filter.CLASS_MEMBERS["MappedStore"]["destructor"]
        + " */ ~MappedStore();\n};",
    ),
]


class FilterTest(unittest.TestCase):
    def test_each_case_gives_the_text_doxygen_must_get(self):
        for name, given, wanted in CASES:
            with self.subTest(name):
                self.assertEqual(run(given), wanted)

    def test_every_header_keeps_its_line_count(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
        for folder in ("lists", "search", "tarnwick"):
            for name in sorted(os.listdir(os.path.join(root, folder))):
                if name.endswith((".h", ".hpp")):
                    with self.subTest(name), open(os.path.join(root, folder, name)) as f:
                        text = f.read()
                        self.assertEqual(run(text).count("\n"), text.count("\n"))


if __name__ == "__main__":
    unittest.main()

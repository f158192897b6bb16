#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Doxygen's INPUT_FILTER for the library's headers.

The headers carry their contracts as plain comments, so that they read well
as text: a `/* ... */` block (C headers) or a run of `//` lines (the C++
face) directly before a declaration, a comment after a struct field or an
enum value, and a comment at the top of the file that says what the file
is for. This filter hands Doxygen the same file with those comments in its
form, line for line (so that the reference's line numbers are the
header's):

- the file's leading comment (after the licence line) becomes its `\\file`
  documentation;
- a comment block with no blank line between it and the declaration that
  follows becomes that declaration's documentation (`/** */`, `///`), also
  before a `#define`;
- a comment at the end of a field's or an enum value's line becomes
  `/**< */` or `///<`; a field with none gets the text its struct's comment
  gives it as "field: text", or else, in a Double struct, a copy of the
  documentation of the same field of its Int twin;
- comments inside function bodies, and blocks followed by a blank line or
  by other preprocessor lines, stay plain comments.

Members of the C++ face that a standard container or iterator has under
the same name, with the same meaning (`size_type`, `begin`, a copy
constructor, ...), need no comment of their own: where the header gives
them none, the filter gives them a line saying so. In a class whose
value_type is a std::span (a store, whose elements are sub-lists) and in
the iterators nested in it, that line speaks of sub-lists: `empty()` is
whether there are no sub-lists, which a store of one empty sub-list is
not. A deleted copy is said to be deleted. So does an overload
declared right after its documented twin (`\\overload`). Everything else that
has no comment stays undocumented, and Doxygen warns about it.

Usage (by Doxygen): doxygen_filter.py FILE, the filtered text on stdout.
"""

import re
import sys

# What a member of a standard container (or iterator) means when it has
# no comment of its own. Constructors, the destructor and assignments are
# told apart by their parameters below.
STANDARD_MEMBERS = {
    "value_type": "The element type, as in the standard containers.",
    "size_type": "The type of sizes and indices, as in the standard containers.",
    "difference_type": "The type of distances, as in the standard containers.",
    "reference": "A reference to an element, as in the standard containers.",
    "const_reference": "A const reference to an element, as in the standard containers.",
    "pointer": "A pointer to an element, as in the standard containers.",
    "const_pointer": "A const pointer to an element, as in the standard containers.",
    "iterator": "The iterator type, as in the standard containers.",
    "const_iterator": "The const iterator type, as in the standard containers.",
    "reverse_iterator": "The reverse iterator type, as in the standard containers.",
    "const_reverse_iterator": "The const reverse iterator type, as in the standard containers.",
    "iterator_concept": "The strongest iterator concept the iterator models.",
    "iterator_category": "The iterator category, for the algorithms of before C++20.",
    "size": "The number of elements, as in the standard containers.",
    "empty": "Whether there are no elements, as in the standard containers.",
    "capacity": "The number of elements there is room for without another allocation.",
    "max_size": "The largest number of elements there may be.",
    "data": "A pointer to the first element (null while there is no block).",
    "begin": "An iterator to the first element, as in the standard containers.",
    "end": "An iterator past the last element, as in the standard containers.",
    "cbegin": "A const iterator to the first element, as in the standard containers.",
    "cend": "A const iterator past the last element, as in the standard containers.",
    "rbegin": "A reverse iterator to the last element, as in the standard containers.",
    "rend": "A reverse iterator before the first element, as in the standard containers.",
    "front": "The first element; the container must not be empty.",
    "back": "The last element; the container must not be empty.",
    "operator[]": "Element i, unchecked: i must be below size().",
    "operator*": "The element the iterator is at.",
    "operator->": "The element the iterator is at.",
    "operator++": "Steps to the next element.",
    "operator--": "Steps to the previous element.",
    "operator+=": "Steps n elements on.",
    "operator-=": "Steps n elements back.",
    "operator+": "The iterator n elements on.",
    "operator-": "The iterator n elements back, or the distance between two iterators.",
    "operator==": "Whether the two are equal, as the standard containers compare.",
    "operator!=": "Whether the two differ, as the standard containers compare.",
    "operator<=>": "The order of the two, as the standard containers compare.",
    "swap": "Exchanges the contents of the two, in O(1), without allocating.",
    "push_back": "Appends a value at the end, as std::vector's push_back.",
    "pop_back": "Removes the last element; the container must not be empty.",
    "clear": "Removes every element, as std::vector's clear.",
    "at": "Element i, checked: throws std::out_of_range when i is not below size().",
    "resize": "Makes the size n, as std::vector's resize.",
    "insert": "Inserts before pos, as std::vector's insert.",
    "erase": "Removes the elements given, as std::vector's erase.",
    # Not a standard name, but one with one meaning throughout the face.
    "record_type": "The C record the object keeps its blocks in, as record() shows it.",
}
SPECIAL_MEMBERS = {
    "default": "An empty object, which allocates nothing.",
    "copy": "A deep copy of `other`.",
    "move": "Takes over the blocks of `other`, which is left empty.",
    "copy assign": "Replaces the contents with a deep copy of `other` (strong guarantee).",
    "move assign": "Takes over the blocks of `other`, which is left empty.",
    "destructor": "Releases the blocks.",
    "initializer_list": "Holds the values given, in order.",
}
ITERATOR_DEFAULT = "A singular iterator, to be assigned to before use."
DELETED = "Deleted: the object is not copyable."
# An iterator's members where they mean other than a container's.
ITERATOR_MEMBERS = {
    "operator[]": "The element n on from the one the iterator is at, as *(*this + n).",
    "operator==": "Whether the two are at the same element.",
    "operator<=>": "The order of the two positions.",
}
# A container whose elements are sub-lists (its value_type is a std::span)
# and its iterators: where the standard texts say "element", they mean a
# sub-list, and an empty sub-list counts as one.
SUB_LIST_MEMBERS = {
    "value_type": "A sub-list: a std::span of its elements, as the store hands it out.",
    "reference": "A sub-list as the store hands it out: a std::span, by value.",
    "const_reference": "A sub-list as the store hands it out: a std::span, by value.",
    "iterator": "The iterator type: it visits the sub-lists in order, each as a std::span.",
    "const_iterator": "The iterator type: it visits the sub-lists in order, each as a std::span.",
    "size": "The number of sub-lists (not of elements); an empty sub-list counts as one.",
    "empty": "Whether there are no sub-lists; a store of one empty sub-list is not empty.",
    "max_size": "The largest number of sub-lists there may be.",
    "begin": "An iterator to the first sub-list.",
    "end": "An iterator past the last sub-list.",
    "cbegin": "An iterator to the first sub-list.",
    "cend": "An iterator past the last sub-list.",
    "front": "The first sub-list; the store must not be empty.",
    "back": "The last sub-list; the store must not be empty.",
    "operator[]": "Sub-list i, unchecked: i must be below size().",
    "at": "Sub-list i, checked: throws std::out_of_range when i is not below size().",
    "push_back": "Appends a copy of a range of values as the last sub-list.",
    "pop_back": "Removes the last sub-list; the store must not be empty.",
    "clear": "Removes every sub-list.",
    "erase": "Removes the sub-lists given.",
    "operator==": "Whether the two hold the same sub-lists in the same order.",
    "operator!=": "Whether the two differ in a sub-list or in their order.",
}
SUB_LIST_ITERATOR_MEMBERS = {
    "value_type": "A sub-list: a std::span of its elements.",
    "reference": "A sub-list, as a std::span by value.",
    "pointer": "void: a sub-list is a span made on the fly, with no address to point to.",
    "operator*": "The sub-list the iterator is at.",
    "operator[]": "The sub-list n on from the one the iterator is at, as *(*this + n).",
    "operator++": "Steps to the next sub-list.",
    "operator--": "Steps to the previous sub-list.",
    "operator+=": "Steps n sub-lists on.",
    "operator-=": "Steps n sub-lists back.",
    "operator+": "The iterator n sub-lists on.",
    "operator-": "The iterator n sub-lists back, or the distance between two iterators in sub-lists.",
    "operator==": "Whether the two are at the same sub-list.",
}
# Members of a class that holds something other than blocks of its own.
CLASS_MEMBERS = {
    "MappedStore": {
        "record_type": "The C store record, as record() shows it over the mapped pages.",
        "default": "An object that maps no file: an empty store.",
        "move": "Takes over the mapping of `other`, which is left mapping no file.",
        "move assign": "Unmaps this object's file, if any, and takes over the mapping of `other`, "
        "which is left mapping no file.",
        "destructor": "Unmaps the file.",
    },
}

CODE_STRING = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')


def code_part(line):
    """The line with string and character literals blanked out."""
    return CODE_STRING.sub(lambda m: '"' + " " * (len(m.group(0)) - 2) + '"', line)


def strip_templates(text):
    """Drops `template <...>` heads, whose defaults may hold '=' and '('."""
    while True:
        m = re.search(r"\btemplate\s*<", text)
        if not m:
            return text
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"<": 1, ">": -1}.get(text[i], 0)
            i += 1
        text = text[: m.start()] + text[i:]


def opens_scope(statement):
    """Whether a '{' after `statement` opens a namespace, class, struct,
    union, enum or extern "C" block (not a function body or initializer)."""
    s = strip_templates(statement)
    s = re.sub(r"\[\[.*?\]\]", "", s)
    s = re.sub(r"\b(public|private|protected)\s*:(?!:)", "", s).strip()
    if re.match(r'^extern\s+"', s):
        return True
    if "(" in s or "=" in s:
        return False
    return re.search(r"\b(namespace|class|struct|union|enum)\b", s) is not None


def scope_name(statement):
    """The class or struct a scope statement opens, or None."""
    s = strip_templates(statement)
    m = re.search(r"\b(?:class|struct|union)\s+(\w+)", s)
    return m.group(1) if m else None


def split_trailing(line):
    """(code, comment, style) for a line of code that ends in a comment,
    else None. style is 'block' or 'line'."""
    code = code_part(line)
    m = re.search(r"/\*(?![*!<])(.*)\*/\s*$", code)
    if m and "/*" not in code[: m.start()] and code[: m.start()].strip():
        return line[: m.start()], line[m.start() + 2 : m.end(1)], "block"
    m = re.search(r"//(?![/!<])", code)
    if m and code[: m.start()].strip():
        return line[: m.start()], line[m.end() :], "line"
    return None


class Scopes:
    """Braces seen so far: which are scopes, and of which class."""

    def __init__(self):
        self.stack = []  # [is_scope, class name or None, holds sub-lists]
        self.statement = ""

    def at_scope(self):
        return all(entry[0] for entry in self.stack)

    def enclosing_class(self):
        for is_scope, name, _ in reversed(self.stack):
            if not is_scope:
                return None
            if name:
                return name
        return None

    def of_sub_lists(self):
        """Whether the class at hand, or one around it, holds sub-lists."""
        return any(entry[2] for entry in self.stack)

    def mark_sub_lists(self):
        for entry in reversed(self.stack):
            if entry[1]:
                entry[2] = True
                return

    def feed(self, code):
        for ch in code:
            if ch == "{":
                is_scope = self.at_scope() and opens_scope(self.statement)
                self.stack.append([is_scope, scope_name(self.statement) if is_scope else None, False])
                self.statement = ""
            elif ch == "}":
                if self.stack:
                    self.stack.pop()
                self.statement = ""
            elif ch == ";":
                self.statement = ""
            else:
                self.statement += ch
        self.statement += " "


def member_name(decl):
    """The name a member declaration declares, from its first line."""
    s = re.sub(r"\[\[.*?\]\]", "", decl).strip()
    s = re.sub(r"^(?:friend|static|constexpr|inline|virtual|explicit|mutable)\s+", "", s)
    m = re.match(r"^using\s+(\w+)\s*=", s)
    if m:
        return m.group(1), None
    m = re.search(r"(operator\s*(?:\[\]|\(\)|<=>|[-+*/%^&|~!=<>]+|->))\s*\(", s)
    if m:
        return re.sub(r"\s+", "", m.group(1)), s[m.end() :]
    m = re.search(r"(~?\w+)\s*\(", s)
    if m:
        return m.group(1), s[m.end() :]
    return None, None


def field_name(code):
    """The name a one-line field declaration declares, or None for anything
    else (a function, a using, a nested type, an access label)."""
    s = code.strip()
    if not s.endswith(";") or "(" in s or re.match(r"^(using|typedef|friend|static_assert)\b", s):
        return None
    s = re.sub(r"\{[^{}]*\}\s*;$|\s*=[^;]*;$|\[[^\]]*\]\s*;$", ";", s)
    m = re.search(r"(\w+)\s*;$", s)
    return m.group(1) if m and len(re.findall(r"\w+", s)) >= 2 else None


def listed_fields(block):
    """{field: text} of a struct comment that describes its fields as
    "field: text", each at the start of a line or after a sentence."""
    text = "\n".join(re.sub(r"^\s*(/\*\*?|\*/|\*(?!/)|///?)?", "", l) for l in block)
    text = text.replace("*/", "")
    starts = list(re.finditer(r"(?:^|(?<=\. ))\s*(\w+): ", text, re.M))
    fields = {}
    for k, m in enumerate(starts):
        end = starts[k + 1].start() if k + 1 < len(starts) else len(text)
        body = text[m.end() : end].split("\n\n")[0]
        fields[m.group(1)] = re.sub(r"\s+", " ", body).strip()
    return fields


def member_text(name, cls, sub_lists):
    """The standard text of member `name` of class `cls`, or None."""
    iterator = bool(cls) and cls.endswith("iterator")
    tables = [CLASS_MEMBERS.get(cls, {})]
    if sub_lists:
        tables.append(SUB_LIST_ITERATOR_MEMBERS if iterator else SUB_LIST_MEMBERS)
    if iterator:
        tables.append(ITERATOR_MEMBERS)
    tables.append(STANDARD_MEMBERS)
    for table in tables:
        if name in table:
            return table[name]
    return None


def special_text(kind, cls):
    return CLASS_MEMBERS.get(cls, {}).get(kind, SPECIAL_MEMBERS[kind])


def standard_doc(decl, cls, sub_lists=False):
    """The line a standard member gets when the header gives it none;
    sub_lists: the class, or one it is nested in, holds sub-lists."""
    m = re.match(r"^\s*(?:class|struct)\s+(\w+)\s*(?:final\s*)?[:{]", decl)
    if m:
        return member_text(m.group(1), cls, sub_lists)
    name, params = member_name(decl)
    if name is None:
        return None
    if re.search(r"=\s*delete\s*;", decl) and (name == cls or name == "operator="):
        return DELETED
    if cls and name == cls:
        p = params.split(")")[0].strip()
        if p == "":
            return ITERATOR_DEFAULT if cls.endswith("iterator") else special_text("default", cls)
        if re.match(rf"^const\s+{cls}\s*&", p):
            return special_text("copy", cls)
        if re.match(rf"^{cls}\s*&&", p):
            return special_text("move", cls)
        if p.startswith("std::initializer_list"):
            return special_text("initializer_list", cls)
        return None
    if cls and name == "~" + cls:
        return special_text("destructor", cls)
    if name == "operator=":
        p = params.split(")")[0].strip()
        if "&&" in p:
            return special_text("move assign", cls)
        if p.startswith("const"):
            return special_text("copy assign", cls)
        return None
    return member_text(name, cls, sub_lists)


def to_doc_block(lines, start, end, file_doc=False):
    """Turns the comment block lines[start..end] into a Doxygen one."""
    first = lines[start]
    stripped = first.lstrip()
    indent = first[: len(first) - len(stripped)]
    if stripped.startswith("/*"):
        lines[start] = indent + "/**" + stripped[2:]
        if file_doc:
            # At the end, where no word follows it: \file takes a following
            # word on its line as the file's name.
            head, tail = lines[end].rsplit("*/", 1)
            lines[end] = head.rstrip() + " \\file */" + tail
    else:
        for i in range(start, end + 1):
            s = lines[i].lstrip()
            lines[i] = lines[i][: len(lines[i]) - len(s)] + "///" + s[2:]
        if file_doc:
            lines[end] = lines[end].rstrip() + " \\file"


def comment_blocks(lines):
    """Yields (start, end) of each comment block that stands on lines of
    its own: a /* ... */ block or a run of // lines."""
    i = 0
    while i < len(lines):
        s = lines[i].strip()
        if s.startswith("/*"):
            j = i
            while "*/" not in lines[j][(lines[j].find("/*") + 2) if j == i else 0 :]:
                j += 1
                if j == len(lines):
                    return
            if not lines[j].split("*/", 1)[1].strip():
                yield i, j
            i = j + 1
        elif s.startswith("//"):
            if "SPDX-License-Identifier" in s:
                # The licence line stands apart from the comment below it.
                yield i, i
                i += 1
                continue
            j = i
            while j + 1 < len(lines) and lines[j + 1].strip().startswith("//"):
                j += 1
            yield i, j
            i = j + 1
        else:
            i += 1


def filter_lines(lines):
    blocks = dict(comment_blocks(lines))
    in_block = set()
    for start, end in blocks.items():
        in_block.update(range(start, end + 1))
    scopes = Scopes()
    seen_code = False
    file_doc_done = False
    documented_next = False  # the line after a converted block
    last_member = None  # the name the latest declaration at scope declared
    field_docs = {}  # struct -> {field: text} from "field: text" in its comment
    documented = {}  # struct -> the fields that have documentation
    i = 0
    while i < len(lines):
        if i in blocks:
            start, end = i, blocks[i]
            text = "\n".join(lines[start : end + 1])
            nxt = lines[end + 1] if end + 1 < len(lines) else ""
            if "SPDX-License-Identifier" in text:
                pass
            elif not seen_code and not file_doc_done:
                to_doc_block(lines, start, end, file_doc=True)
                file_doc_done = True
            elif (
                scopes.at_scope()
                and nxt.strip()
                and not nxt.strip().startswith(("//", "/*", "}"))
                and (not nxt.lstrip().startswith("#") or nxt.lstrip().startswith("#define"))
                and not re.match(r"^\s*(public|private|protected)\s*:", nxt)
            ):
                to_doc_block(lines, start, end)
                documented_next = True
                m = re.search(r"\b(?:struct|class|union)\s+(\w+)\s*(?:final\s*)?[:{]", nxt)
                if m:
                    field_docs[m.group(1)] = listed_fields(lines[start : end + 1])
            i = end + 1
            continue
        line = lines[i]
        stripped = line.strip()
        if not stripped:
            i += 1
            continue
        if stripped.startswith("#"):
            seen_code = True
            documented_next = False
            # A preprocessor line may go on over several lines.
            while lines[i].rstrip().endswith("\\") and i + 1 < len(lines):
                i += 1
            i += 1
            continue
        seen_code = True
        trailing = split_trailing(line)
        code = trailing[0] if trailing else line
        if scopes.at_scope():
            cls = scopes.enclosing_class()
            field = field_name(code) if cls and scopes.statement.strip() == "" else None
            if trailing and not trailing[0].strip().startswith("}"):
                code_text, comment, style = trailing
                if style == "block":
                    lines[i] = code_text + "/**<" + comment + "*/"
                else:
                    lines[i] = code_text + "///<" + comment
                if field:
                    documented.setdefault(cls, set()).add(field)
            elif field:
                # A field the struct's comment describes ("field: text"), or
                # the field of a Double struct whose Int twin documents it.
                doc = field_docs.get(cls, {}).get(field)
                twin = "Int" + cls[len("Double") :] if cls.startswith("Double") else None
                if doc is None and twin and field in documented.get(twin, ()):
                    doc = f"\\copydoc {twin}::{field}"
                if doc:
                    lines[i] = line.rstrip() + " /**< " + doc + " */"
                    documented.setdefault(cls, set()).add(field)
            elif scopes.statement.strip() == "":
                name = member_name(line)[0]
                doc = None
                if cls and re.match(r"^\s*using\s+value_type\s*=\s*std::span\b", line):
                    scopes.mark_sub_lists()
                if not documented_next:
                    doc = standard_doc(line, cls, scopes.of_sub_lists()) if cls else None
                    # A second declaration of the name just declared, with
                    # no comment of its own, is an overload of it.
                    if doc is None and name is not None and name == last_member:
                        doc = "\\overload"
                if doc:
                    indent = line[: len(line) - len(line.lstrip())]
                    lines[i] = indent + "/** " + doc + " */ " + line.lstrip()
                last_member = name
        documented_next = False
        # Blank out a trailing comment's text before counting braces.
        scopes.feed(code_part(code))
        if re.fullmatch(r"\s*(public|private|protected)\s*:\s*", scopes.statement):
            scopes.statement = ""
        i += 1
    return lines


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: doxygen_filter.py FILE")
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    sys.stdout.write("\n".join(filter_lines(text.split("\n"))))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The shared library used from Python through ctypes: lists, a store, a
view, the double sort's NaN order and a search, with every result checked,
and every block given back through the library's own release calls. For
the Python package, see docs/python.md; this is the C API itself.
    cmake --preset shared && cmake --build --preset shared
    python3 tests/ctypes_use.py [path/to/libtarnwick_lists.so.1]
Without a path it loads the shared preset's library, build-shared/."""
import ctypes
import math
import os
import sys


class IntList(ctypes.Structure):
    _fields_ = [("items", ctypes.POINTER(ctypes.c_int32)), ("count", ctypes.c_int32)]


class DoubleList(ctypes.Structure):
    _fields_ = [("items", ctypes.POINTER(ctypes.c_double)), ("count", ctypes.c_int32)]


class IntListStore(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_int32)),
                ("counts", ctypes.POINTER(ctypes.c_int32)),
                ("listCount", ctypes.c_int32)]


def main(path):
    lib = ctypes.CDLL(path)
    for name, args in [("appendInt", [ctypes.POINTER(IntList), ctypes.c_int32]),
                       ("appendDouble", [ctypes.POINTER(DoubleList), ctypes.c_double]),
                       ("addIntList", [ctypes.POINTER(IntListStore), ctypes.POINTER(IntList)]),
                       ("appendInts", [ctypes.POINTER(IntList), ctypes.POINTER(ctypes.c_int32),
                                       ctypes.c_int32]),
                       ("findIntList", [ctypes.POINTER(IntListStore), ctypes.POINTER(IntList)])]:
        getattr(lib, name).argtypes = args
        getattr(lib, name).restype = ctypes.c_int32
    lib.getIntSubList.argtypes = [ctypes.POINTER(IntListStore), ctypes.c_int32,
                                  ctypes.POINTER(IntList)]
    lib.getIntSubList.restype = None
    lib.sortDoubleList.argtypes = [ctypes.POINTER(DoubleList)]
    lib.sortDoubleList.restype = None
    for name, record in [("freeIntList", IntList), ("freeDoubleList", DoubleList),
                         ("freeIntListStore", IntListStore)]:
        getattr(lib, name).argtypes = [ctypes.POINTER(record)]
        getattr(lib, name).restype = None
    lib.freeSearchKeys.argtypes = []
    lib.freeSearchKeys.restype = None

    key = IntList()  # zero-filled: an empty list
    assert lib.appendInt(ctypes.byref(key), 3) == 0
    values = (ctypes.c_int32 * 2)(1, 2)  # Python's own array, appended in one step
    assert lib.appendInts(ctypes.byref(key), values, 2) == 0
    assert [key.items[i] for i in range(key.count)] == [3, 1, 2]
    store = IntListStore()
    assert lib.addIntList(ctypes.byref(store), ctypes.byref(key)) == 0
    view = IntList()
    lib.getIntSubList(ctypes.byref(store), 0, ctypes.byref(view))
    assert [view.items[i] for i in range(view.count)] == [3, 1, 2]
    assert lib.findIntList(ctypes.byref(store), ctypes.byref(key)) == 1
    assert [view.items[i] for i in range(view.count)] == [1, 2, 3]  # sorted in the store

    doubles = DoubleList()
    for v in (1.0, 2.0, math.nan):
        assert lib.appendDouble(ctypes.byref(doubles), v) == 0
    lib.sortDoubleList(ctypes.byref(doubles))
    got = [doubles.items[i] for i in range(doubles.count)]
    assert math.isnan(got[0]) and got[1:] == [1.0, 2.0], got  # 1, 2, NaN -> NaN, 1, 2

    tolerance = ctypes.c_double.in_dll(lib, "kDoubleTolerance").value
    assert tolerance == 1e-12

    # The library's blocks go back to the library, never to Python's libc,
    # whose allocator need not be the library's.
    lib.freeIntList(ctypes.byref(key))
    lib.freeDoubleList(ctypes.byref(doubles))
    lib.freeIntListStore(ctypes.byref(store))
    lib.freeSearchKeys()
    assert not key.items and key.count == 0 and not store.data and store.listCount == 0
    print("the library works from Python ctypes")


def default_library():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return os.path.join(root, "build-shared", "libtarnwick_lists.so.1")


if __name__ == "__main__":
    # A path, not a bare name: ctypes would look for a bare name only where
    # the system keeps its libraries.
    path = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else default_library())
    if not os.path.exists(path):
        sys.exit(f"no shared library at {path}: build it first with "
                 "cmake --preset shared && cmake --build --preset shared")
    main(path)

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The shared library used from Python through ctypes: lists, a store, a
view, the double sort's NaN order and a search, with every result checked.
    python3 tests/ctypes_use.py path/to/libtarnwick_lists.so.1"""
import ctypes
import math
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
    libc = ctypes.CDLL(None)
    for name, args in [("appendInt", [ctypes.POINTER(IntList), ctypes.c_int32]),
                       ("appendDouble", [ctypes.POINTER(DoubleList), ctypes.c_double]),
                       ("addIntList", [ctypes.POINTER(IntListStore), ctypes.POINTER(IntList)]),
                       ("findIntList", [ctypes.POINTER(IntListStore), ctypes.POINTER(IntList)])]:
        getattr(lib, name).argtypes = args
        getattr(lib, name).restype = ctypes.c_int32
    lib.getIntSubList.argtypes = [ctypes.POINTER(IntListStore), ctypes.c_int32,
                                  ctypes.POINTER(IntList)]
    lib.getIntSubList.restype = None
    lib.sortDoubleList.argtypes = [ctypes.POINTER(DoubleList)]
    lib.sortDoubleList.restype = None
    libc.free.argtypes = [ctypes.c_void_p]

    key = IntList()  # zero-filled: an empty list
    for v in (3, 1, 2):
        assert lib.appendInt(ctypes.byref(key), v) == 0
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

    for block in (key.items, store.data, store.counts, doubles.items):
        libc.free(ctypes.cast(block, ctypes.c_void_p))
    print("the library works from Python ctypes")


if __name__ == "__main__":
    main(sys.argv[1])

# SPDX-License-Identifier: MIT
"""The simpler things the tests check the package against: a store as a
Python list of tuples searched by a plain scan, the tolerance rule written
out, and the exchange sort that defines the order of doubles."""
import math
import struct

TOLERANCE = 1e-12  # the double nearest 1e-12


def int_match(a, b):
    return sorted(a) == sorted(b)


def double_match(a, b):
    """Same length and, both sorted ascending, each pair equal or at most
    TOLERANCE apart; a NaN matches nothing."""
    if len(a) != len(b) or any(math.isnan(x) for x in list(a) + list(b)):
        return False
    return all(x == y or abs(x - y) <= TOLERANCE for x, y in zip(sorted(a), sorted(b)))


def find(model, key, match, start=0):
    for i in range(start, len(model)):
        if match(model[i], key):
            return i
    return None


def find_all(model, key, match):
    return [i for i, sub in enumerate(model) if match(sub, key)]


def unique(model, match):
    """np.unique's four results with first occurrences in their order; each
    sub-list stands for the first sub-list that matches it, itself when
    none does."""
    reps = []
    for i, sub in enumerate(model):
        rep = find(model, sub, match)
        reps.append(i if rep is None else rep)
    index = sorted(set(reps))
    inverse = [index.index(r) for r in reps]
    counts = [inverse.count(u) for u in range(len(index))]
    return [model[i] for i in index], index, inverse, counts


def exchange_sort(values):
    """For each position i, every later element that is not greater than or
    equal to the element at i is exchanged with it."""
    a = list(values)
    for i in range(len(a)):
        for j in range(i + 1, len(a)):
            if not a[j] >= a[i]:
                a[i], a[j] = a[j], a[i]
    return a


def bits(values):
    """Numbers as the bit patterns of their doubles, so that NaNs and signed
    zeros compare (int32 values are exact as doubles)."""
    return [struct.unpack("<q", struct.pack("<d", v))[0] for v in values]

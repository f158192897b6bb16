# SPDX-License-Identifier: MIT
"""Every error is a Python exception of the kind Python itself would raise,
and a failed call leaves the store as it was."""
import copy
import os
import pickle

import numpy as np
import pytest

import tarnwick_lists as tl

I, D = tl.IntStore, tl.DoubleStore


def unaligned(dtype, n):
    """A writable array of n elements one byte past an aligned start, out of
    order and long enough for the vector sort."""
    dtype = np.dtype(dtype)
    a = np.frombuffer(bytearray(dtype.itemsize * n + 1), dtype=dtype, offset=1, count=n)
    a[:] = np.arange(n) * 7 % n
    return a


ERRORS = [
    # wrong types
    (TypeError, lambda: I(5)),
    (TypeError, lambda: I("abc")),
    (TypeError, lambda: I([1, 2])),
    (TypeError, lambda: I([[1.5]])),
    (TypeError, lambda: I([["1"]])),
    (TypeError, lambda: I([np.array([1.0])])),
    (TypeError, lambda: D([["x"]])),
    (TypeError, lambda: D([[1j]])),
    (TypeError, lambda: D([np.array(["a"])])),
    (TypeError, lambda: I().append(3)),
    (TypeError, lambda: I().extend(None)),
    (TypeError, lambda: I([[1]]).find(1)),
    (TypeError, lambda: I([[1]]).find([1], "0")),
    (TypeError, lambda: I([[1]])["0"]),
    (TypeError, lambda: I([[1]])[1.0]),
    (TypeError, lambda: I([[1]]).find_many([[1]], threads=1.5)),
    (TypeError, lambda: I.from_arrays([1], [1.0])),
    (TypeError, lambda: I.from_arrays([1.0], [1])),
    (TypeError, lambda: I.from_arrays(["a"], [1])),
    (TypeError, lambda: tl.sort([3, 1])),
    (TypeError, lambda: tl.sort(np.zeros(3, np.float32))),
    (TypeError, lambda: tl.sort(np.zeros(3, np.int64))),
    (TypeError, lambda: tl.sort(np.zeros(3, ">f8"))),
    # bad arrays
    (ValueError, lambda: I([np.zeros((2, 2), np.int32)])),
    (ValueError, lambda: I(np.zeros(3, np.int32))),
    (ValueError, lambda: I([np.array([2**31], np.int64)])),
    (ValueError, lambda: I([np.array([-(2**31) - 1], np.int64)])),
    (ValueError, lambda: I([np.array([2**63], np.uint64)])),
    (ValueError, lambda: I.from_arrays(np.zeros((2, 2), np.int32), [4])),
    (ValueError, lambda: I.from_arrays([1, 2], [[2]])),
    (ValueError, lambda: I.from_arrays([1, 2], [3, -1])),
    (ValueError, lambda: I.from_arrays([1, 2], [1])),
    (ValueError, lambda: I.from_arrays([1, 2], [2, 1])),
    (ValueError, lambda: I.from_arrays(np.array([2**40]), [1])),
    (ValueError, lambda: I([[1]]).find_many([[1]], threads=0)),
    (ValueError, lambda: I([[1]]).find_many([[1]], threads=-(2**70))),
    (ValueError, lambda: tl.sort(np.zeros((2, 2)))),
    (ValueError, lambda: tl.sort(np.zeros(6)[::2])),
    (ValueError, lambda: tl.sort(unaligned(np.int32, 300))),
    (ValueError, lambda: tl.sort(unaligned(np.float64, 300))),
    (ValueError, lambda: tl.sort(D([[2.0, 1.0]])[0])),
    (ValueError, lambda: D.__new__(D).__setstate__((np.zeros(1),))),
    (ValueError, lambda: D.__new__(D).__setstate__((np.zeros(2), [3]))),
    # where Python raises OverflowError
    (OverflowError, lambda: I([[2**31]])),
    (OverflowError, lambda: I([[-(2**31) - 1]])),
    (OverflowError, lambda: I([[10**100]])),
    (OverflowError, lambda: D([[10**400]])),
    # past the ends
    (IndexError, lambda: I()[0]),
    (IndexError, lambda: I([[1]])[1]),
    (IndexError, lambda: I([[1]])[-2]),
    (IndexError, lambda: I([[1]])[2**100]),
]


@pytest.mark.parametrize("error, call", ERRORS, ids=range(len(ERRORS)))
def test_bad_input_raises_the_python_error(error, call):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("cls, bad", [
    (I, [[1, 2], [3, "x"]]),
    (I, [[1], [2**40]]),
    (I, ([4], 5)),
    (I, [[1], np.array([[1]])]),
    (D, [[1.0], [object()]]),
    (D, [[1.0], None]),
])
def test_a_failed_extend_or_append_adds_nothing(cls, bad):
    store = cls([[7, 8], []])
    before = (store.values.tolist(), store.counts.tolist())
    with pytest.raises((TypeError, ValueError, OverflowError)):
        store.extend(iter(bad))
    with pytest.raises((TypeError, ValueError, OverflowError)):
        store.append(bad[-1])
    assert (store.values.tolist(), store.counts.tolist()) == before
    assert store.find([8, 7]) == 0 and store.find([]) == 1


def test_an_iterable_that_raises_midway_adds_nothing_and_its_error_goes_through():
    def lists():
        yield [1, 2]
        raise KeyError("the source failed")

    store = I([[5]])
    with pytest.raises(KeyError, match="the source failed"):
        store.extend(lists())
    assert store.values.tolist() == [5] and len(store) == 1


# Every public member, called as a program might on a store whose __init__
# never ran (IntStore.__new__(IntStore)). Such an object holds no store:
# these once read raw memory as one (len gave junk, repr crashed).
MEMBERS = [
    ("len", len),
    ("bool", bool),
    ("repr", repr),
    ("str", str),
    ("iter", iter),
    ("list", list),
    ("index", lambda s: s[0]),
    ("slice", lambda s: s[0:1]),
    ("negative index", lambda s: s[-1]),
    ("values", lambda s: s.values),
    ("counts", lambda s: s.counts),
    ("offsets", lambda s: s.offsets),
    ("mapped", lambda s: s.mapped),
    ("nbytes", lambda s: s._nbytes()),
    ("append", lambda s: s.append([1])),
    ("extend", lambda s: s.extend([[1]])),
    ("find", lambda s: s.find([1])),
    ("in", lambda s: [1] in s),
    ("count", lambda s: s.count([1])),
    ("find_all", lambda s: s.find_all([1])),
    ("find_many", lambda s: s.find_many([[1]])),
    ("find_many on threads", lambda s: s.find_many([[1]] * 3000, threads=2)),
    ("== itself", lambda s: s == s),
    ("== a store", lambda s: s == type(s)([[1]])),
    ("== from a store", lambda s: type(s)([[1]]) == s),
    ("!=", lambda s: s != type(s)()),
    ("copy", lambda s: s.copy()),
    ("copy.copy", lambda s: copy.copy(s)),
    ("copy.deepcopy", lambda s: copy.deepcopy(s)),
    ("__getstate__", lambda s: s.__getstate__()),
    ("pickle", lambda s: pickle.dumps(s)),
    ("save", lambda s: s.save(os.devnull)),
    ("as the lists of a store", lambda s: type(s)(s)),
    ("as the lists of extend", lambda s: type(s)([[1]]).extend(s)),
    ("as the keys of find_many", lambda s: type(s)([[1]]).find_many(s)),
]


@pytest.mark.parametrize("cls", [I, D], ids=["int", "double"])
@pytest.mark.parametrize("name, call", MEMBERS, ids=[name for name, _ in MEMBERS])
def test_a_store_whose_init_never_ran_raises_type_error_from_every_member(cls, name, call):
    empty = cls.__new__(cls)
    with pytest.raises(TypeError, match="__init__ was never called"):
        call(empty)
    # Still nothing in it, and __setstate__ (as unpickling calls it) or
    # __init__ makes it a store.
    with pytest.raises(TypeError):
        len(empty)
    empty.__setstate__((np.array([4, 5], cls([[1]]).values.dtype), np.array([2], np.int32)))
    assert empty.counts.tolist() == [2] and empty.find([5, 4]) == 0
    other = cls.__new__(cls)
    other.__init__([[6]])
    assert other.find([6]) == 0


@pytest.mark.parametrize("cls", [I, D], ids=["int", "double"])
def test_a_sub_list_iterator_made_by_its_class_new_raises_type_error(cls):
    iterator = type(iter(cls([[1]])))
    empty = iterator.__new__(iterator)
    with pytest.raises(TypeError, match="holds no iterator"):
        next(empty)
    with pytest.raises(TypeError, match="expected"):
        iterator.__next__(cls([[1]]))
    # One that iter() made goes on working.
    assert [v.tolist() for v in iter(cls([[1], [2, 3]]))] == [[1], [2, 3]]


def test_a_subclass_that_skips_init_raises_type_error_and_one_that_calls_it_works():
    class Skips(I):
        def __init__(self):
            pass

    class Calls(I):
        def __init__(self, lists):
            super().__init__(lists)

    with pytest.raises(TypeError):
        Skips()
    for call in (len, lambda s: I([[1]]) == s, lambda s: s.find([1]), I):
        with pytest.raises(TypeError, match="__init__ was never called"):
            call(Skips.__new__(Skips))
    assert Calls([[2, 1]]).find([1, 2]) == 0 and I(Calls([[3]])) == I([[3]])

# SPDX-License-Identifier: MIT
"""Every error is a Python exception of the kind Python itself would raise,
and a failed call leaves the store as it was."""
import numpy as np
import pytest

import tarnwick_lists as tl

I, D = tl.IntStore, tl.DoubleStore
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
    (ValueError, lambda: tl.sort(np.zeros((2, 2)))),
    (ValueError, lambda: tl.sort(np.zeros(6)[::2])),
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

# SPDX-License-Identifier: MIT
"""A find of a key given as a list or tuple of plain numbers answers and
fails exactly as the same key given another way: as a numpy array, or as
an iterator, which the general conversion reads."""
import math

import numpy as np
import pytest
from hypothesis import given, strategies as st

import tarnwick_lists as tl

I, D = tl.IntStore, tl.DoubleStore
INT_MAX, INT_MIN = 2**31 - 1, -(2**31)

# Near the int32 limits, and few enough distinct values that sub-lists repeat.
INTS = st.sampled_from([0, 1, 2, 3, -1, 7, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1])
# Both zero signs, NaN, infinities and doubles a rounding apart.
DOUBLES = st.sampled_from([0.0, -0.0, 1.0, 1.0 + 2**-52, 1.0 - 2**-53, -2.5, math.nan,
                           math.inf, -math.inf, 1e300, 5e-324])
# Around the 64 elements a key is read onto the stack for, and empty.
LENGTHS = st.sampled_from([0, 1, 3, 4, 16, 63, 64, 65, 66])


def answers(store, key, start):
    """What every short-key member says of `key`, an exception as its type
    and message."""
    out = []
    for ask in (lambda k: k in store, lambda k: store.find(k), lambda k: store.find(k, start),
                lambda k: store.count(k)):
        try:
            out.append(ask(key() if callable(key) else key))
        except Exception as e:  # noqa: BLE001 - the exception is what is compared
            out.append((type(e), str(e)))
    return out


def general_ways(key, kind):
    """The key in forms that take the general conversion: an iterator, and
    a numpy array where one holds it exactly."""
    ways = [lambda: iter(key)]
    if kind is D:
        ways.append(np.array(key, dtype=np.float64))
    elif all(INT_MIN <= x <= INT_MAX for x in key):
        ways.append(np.array(key, dtype=np.int64))
    return ways


@pytest.mark.parametrize("kind, element", [(I, INTS), (D, DOUBLES)], ids=["int", "double"])
@given(data=st.data())
def test_list_and_tuple_keys_answer_as_arrays_and_iterators_do(kind, element, data):
    subs = data.draw(st.lists(LENGTHS.flatmap(lambda n: st.lists(element, min_size=n,
                                                                 max_size=n)), max_size=8))
    store = kind(subs)
    for _ in range(3):
        if subs and data.draw(st.booleans()):
            key = list(data.draw(st.permutations(data.draw(st.sampled_from(subs)))))
        else:
            n = data.draw(LENGTHS)
            key = data.draw(st.lists(element, min_size=n, max_size=n))
        start = data.draw(st.integers(-3, len(subs) + 1))
        # The first find after a change brings the index up to date; later
        # ones find with the index as it is: both are asked.
        for _ in range(2):
            expected = answers(store, key, start)
            assert answers(store, tuple(key), start) == expected
            for way in general_ways(key, kind):
                assert answers(store, way, start) == expected
        added = data.draw(st.lists(element, max_size=3))
        store.append(added)
        subs.append(added)


class IntSub(int):
    pass


class FloatSub(float):
    pass


class ClearsTheKey:
    """An integer whose conversion empties the list it is in."""

    def __init__(self, key):
        self.key = key

    def __index__(self):
        self.key.clear()
        return 1

    def __float__(self):
        return float(self.__index__())


def key_that_clears_itself(before=()):
    key = list(before) + list(range(100))
    key.insert(len(before), ClearsTheKey(key))
    return key


IS_INTS = "IntStore holds integers, not "
IS_REALS = "DoubleStore holds real numbers, not "
OUT_OF_INT32 = "IntStore element out of the int32 range"
# (store kind, key, exception, message), for every short-key member alike.
ERRORS = [
    (I, [1.5], TypeError, IS_INTS + "float"),
    (I, [1, "2"], TypeError, IS_INTS + "str"),
    (I, [None], TypeError, IS_INTS + "NoneType"),
    (I, [[1]], TypeError, IS_INTS + "list"),
    (I, [np.float64(1.0)], TypeError, IS_INTS + "float"),
    (I, [1] * 64 + [0.5], TypeError, IS_INTS + "float"),
    (I, (1,) * 63 + (object(),), TypeError, IS_INTS + "object"),
    (I, [INT_MAX + 1], OverflowError, OUT_OF_INT32),
    (I, [INT_MIN - 1], OverflowError, OUT_OF_INT32),
    (I, [0] * 65 + [2**80], OverflowError, OUT_OF_INT32),
    (I, [np.int64(2**40)], OverflowError, OUT_OF_INT32),
    (I, [IntSub(2**31)], OverflowError, OUT_OF_INT32),
    (I, "12", TypeError, "IntStore: a sub-list is a sequence of numbers, not str"),
    (I, 5, TypeError, "IntStore: a sub-list is a sequence or 1-D array of numbers, not int"),
    (D, ["x"], TypeError, IS_REALS + "str"),
    (D, [1.0, b"x"], TypeError, IS_REALS + "bytes"),
    (D, [1j], TypeError, "must be real number, not complex"),
    (D, [None], TypeError, "must be real number, not NoneType"),
    (D, [2.0] * 64 + [2**1024], OverflowError, "int too large to convert to float"),
    (D, [2**1024], OverflowError, "int too large to convert to float"),
]


@pytest.mark.parametrize("kind, key, error, message", ERRORS)
def test_a_bad_key_raises_the_same_error_from_every_member_and_every_form(kind, key, error,
                                                                          message):
    store = kind([[1], [2.0], []] if kind is D else [[1], [2], []])
    store.find([1])  # the index is current: the short-key path keeps the GIL
    expected = [(error, message)] * 4
    assert answers(store, key, 1) == expected
    if isinstance(key, list):
        assert answers(store, tuple(key), 1) == expected
        assert answers(store, lambda: iter(key), 1) == expected


@pytest.mark.parametrize("kind", [I, D], ids=["int", "double"])
def test_a_store_whose_init_never_ran_refuses_every_find(kind):
    store = kind.__new__(kind)
    message = f"{kind.__name__} object holds no store: its __init__ was never called"
    assert answers(store, [1], 0) == [(TypeError, message)] * 4


# (store kind, key, find's answer): numbers of other types convert as the
# general path converts them.
ODD_NUMBERS = [
    (I, [True, 2], 0),
    (I, [2, True], 0),
    (I, [np.int32(1), np.uint8(2)], 0),
    (I, [IntSub(2), 1], 0),
    (I, [2, 1.0], TypeError),
    (D, [np.float32(2.0), True], 0),
    (D, [FloatSub(2.0), 1], 0),
    (D, [math.nan, 1.0], None),
    (D, [-0.0, 2], 1),
]


@pytest.mark.parametrize("kind, key, expected", ODD_NUMBERS)
def test_numbers_of_other_types_find_as_the_general_conversion_makes_them(kind, key, expected):
    store = kind([[1, 2], [2, 0], [2, 0], [1, math.nan]] if kind is D else [[1, 2], [2, 0]])
    got = answers(store, key, 0)
    assert answers(store, lambda: iter(key), 0) == got
    if expected is TypeError:
        assert got[1][0] is TypeError
    else:
        assert got[1] == expected


def test_a_key_that_empties_itself_while_it_converts_is_read_safely():
    store = I([[1], [1, 2]])
    assert answers(store, key_that_clears_itself, 0) == [True, 0, 0, 1]
    double = D([[1.0]])
    assert answers(double, key_that_clears_itself, 0) == [True, 0, 0, 1]
    assert I([key_that_clears_itself(), key_that_clears_itself([7])]) == I([[1], [7, 1]])


def test_finds_with_keywords_or_other_starts_take_the_general_path_and_answer_alike():
    store = I([[3, 1], [1, 3], [2]])
    assert store.find(key=[1, 3]) == 0
    assert store.find([1, 3], start=1) == 1
    assert store.find([1, 3], np.int64(-1)) is None
    assert store.find([1, 3], IntSub(1)) == 1
    assert store.count(key=(3, 1)) == 2
    with pytest.raises(TypeError, match="incompatible function arguments"):
        store.find([1], 0, 0)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        store.count()


def test_mapped_stores_and_subclasses_find_short_keys_as_the_store_they_copy(tmp_path):
    class Sub(I):
        pass

    subs = [[5, INT_MAX], [INT_MIN, 0, 0], [], list(range(64)), list(range(65))]
    store = I(subs)
    path = str(tmp_path / "s.tl")
    store.save(path)
    mapped = I.map(path)
    keys = [[INT_MAX, 5], [0, INT_MIN, 0], [0, INT_MIN], [], list(range(63, -1, -1)),
            list(range(65)), list(range(66))]
    for other in (mapped, Sub(subs)):
        for key in keys:
            assert answers(other, key, 1) == answers(store, key, 1)
            assert answers(other, key, 1) == answers(store, np.array(key, np.int64), 1)

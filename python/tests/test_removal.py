# SPDX-License-Identifier: MIT
"""Removal (del, pop, clear), find_all from a start, and unique, against the
model: a Python list of tuples, changed as a list is and deduplicated by a
plain scan of the matching rule."""
import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import model
import tarnwick_lists as tl

INTS = st.integers(min_value=-2, max_value=2)
DOUBLES = st.sampled_from([0.0, -0.0, 1.0, 1.0 + 4e-13, 1.0 + 8e-13, 1.0 + 3e-12, 2.5,
                           float("inf"), float("nan")])
KINDS = [(tl.IntStore, INTS, model.int_match), (tl.DoubleStore, DOUBLES, model.double_match)]
SLICE_PARTS = st.none() | st.integers(-14, 14)
STEPS = st.none() | st.sampled_from([1, 2, 3, 5, -1, -2, -3, 20])


def sub_lists(elements, max_size=12):
    return st.lists(st.lists(elements, max_size=4).map(tuple), max_size=max_size)


def as_bits(store):
    return [model.bits(v.tolist()) for v in store]


def bits_of(lists):
    return [model.bits(sub) for sub in lists]


@pytest.mark.parametrize("kind", KINDS, ids=["int", "double"])
@given(data=st.data())
def test_removals_leave_what_the_same_removals_leave_in_a_list(kind, data):
    cls, elements, match = kind
    lists = data.draw(sub_lists(elements))
    store, expected = cls(lists), list(lists)
    for _ in range(data.draw(st.integers(1, 5))):
        how = data.draw(st.sampled_from(["del item", "del slice", "pop", "pop last", "clear"]))
        if how == "del item" and expected:
            i = data.draw(st.integers(-len(expected), len(expected) - 1))
            del store[i]
            del expected[i]
        elif how == "del slice":
            s = slice(data.draw(SLICE_PARTS), data.draw(SLICE_PARTS), data.draw(STEPS))
            del store[s]
            del expected[s]
        elif how.startswith("pop") and expected:
            i = -1 if how == "pop last" else data.draw(st.integers(-len(expected),
                                                                   len(expected) - 1))
            popped = store.pop() if how == "pop last" else store.pop(i)
            assert isinstance(popped, np.ndarray) and popped.flags.writeable
            assert model.bits(popped.tolist()) == model.bits(expected.pop(i))
        elif how == "clear":
            store.clear()
            expected.clear()
        assert as_bits(store) == bits_of(expected)
        # The index follows: finds answer for what is left.
        for key in expected[:3] + [(1, 2)]:
            assert store.find(key) == model.find(expected, key, match)
            assert store.count(key) == len(model.find_all(expected, key, match))
    store.append((2, 1))
    assert as_bits(store)[-1] == model.bits([2, 1])


SLICES = [slice(0, 5, 2), slice(1, 12, 3), slice(None, None, 2), slice(10, 2, -3),
          slice(-2, None, -2), slice(None, 3, -4), slice(3, 9), slice(8, 3, -1), slice(-20, 20, 5),
          slice(11, None), slice(4, 4), slice(7, 2)]


@pytest.mark.parametrize("cls", [tl.IntStore, tl.DoubleStore], ids=["int", "double"])
def test_del_of_each_slice_removes_what_del_of_it_removes_from_a_list(cls):
    lists = [(i,) * (i % 3) for i in range(12)]
    for s in SLICES:
        store, expected = cls(lists), list(lists)
        del store[s]
        del expected[s]
        assert [tuple(v.tolist()) for v in store] == expected, s
        assert store.find_all(lists[4]).tolist() == model.find_all(expected, lists[4],
                                                                   model.int_match)


@pytest.mark.parametrize("cls", [tl.IntStore, tl.DoubleStore], ids=["int", "double"])
def test_removals_past_the_ends_raise_index_error_and_change_nothing(cls):
    store = cls([[1], [2, 3]])
    for remove in (lambda: store.__delitem__(2), lambda: store.__delitem__(-3),
                   lambda: store.pop(5), lambda: cls().pop()):
        with pytest.raises(IndexError):
            remove()
    with pytest.raises(TypeError):
        del store["0"]
    del store[5:9]
    assert as_bits(store) == bits_of([(1,), (2, 3)])


REMOVALS = [("del item", lambda s: s.__delitem__(0)),
            ("del slice", lambda s: s.__delitem__(slice(0, 2))),
            ("del stepped slice", lambda s: s.__delitem__(slice(None, None, -2))),
            ("pop", lambda s: s.pop()),
            ("clear", lambda s: s.clear())]


@pytest.mark.parametrize("name, remove", REMOVALS, ids=[name for name, _ in REMOVALS])
@pytest.mark.parametrize("cls", [tl.IntStore, tl.DoubleStore], ids=["int", "double"])
def test_a_store_with_live_views_refuses_removals_until_they_are_gone(cls, name, remove):
    store = cls([[3, 1], [], [5]])
    for take in (lambda s: s[1], lambda s: s.values, lambda s: s.counts, lambda s: next(iter(s))):
        view = take(store)
        with pytest.raises(BufferError):
            remove(store)
        assert as_bits(store) == bits_of([(3, 1), (), (5,)])
        del view
    remove(store)
    assert len(store) < 3


@pytest.mark.parametrize("name, remove", REMOVALS, ids=[name for name, _ in REMOVALS])
def test_a_mapped_store_refuses_removals_as_it_refuses_every_change(tmp_path, name, remove):
    tl.IntStore([[1, 2], [3], [4]]).save(tmp_path / "s.tw")
    mapped = tl.IntStore.map(tmp_path / "s.tw")
    with pytest.raises(TypeError, match="read-only"):
        remove(mapped)
    assert len(mapped) == 3


@pytest.mark.parametrize("kind", KINDS, ids=["int", "double"])
@given(data=st.data())
def test_find_all_from_a_start_answers_as_a_scan_from_there(kind, data):
    cls, elements, match = kind
    lists = data.draw(sub_lists(elements))
    store = cls(lists)
    start = data.draw(st.integers(-len(lists) - 2, len(lists) + 2))
    first = max(start + len(lists), 0) if start < 0 else start
    for key in lists[:4] + [(0,)]:
        assert store.find_all(key, start).tolist() == \
            [i for i in model.find_all(lists, key, match) if i >= first]
        assert store.find_all(key, start=start).tolist() == store.find_all(key, first).tolist()


@pytest.mark.parametrize("kind", KINDS, ids=["int", "double"])
@given(data=st.data())
def test_unique_keeps_first_occurrences_in_order_with_numpys_index_inverse_and_counts(kind, data):
    cls, elements, match = kind
    lists = data.draw(sub_lists(elements, max_size=20))
    store = cls(lists)
    uniques, index, inverse, counts = model.unique(lists, match)
    alone = store.unique()
    assert type(alone) is cls and as_bits(alone) == bits_of(uniques)
    got, got_index, got_inverse, got_counts = store.unique(return_index=True, return_inverse=True,
                                                           return_counts=True)
    assert as_bits(got) == bits_of(uniques)
    assert got_index.tolist() == index and got_inverse.tolist() == inverse
    assert got_counts.tolist() == counts
    assert [as_bits(store.unique(return_counts=True)[0]), len(store.unique(return_inverse=True))] \
        == [bits_of(uniques), 2]
    if lists:
        # As np.unique promises: the inverse rebuilds every sub-list's
        # representative, and the counts add up to the store.
        assert sum(counts) == len(lists)
        assert [model.bits(got[u].tolist()) for u in got_inverse] == \
            [model.bits(lists[index[u]]) for u in inverse]


def test_unique_of_doubles_within_the_tolerance_takes_the_first_a_find_returns():
    # b matches a and c, but a and c are 2 tolerances apart: each sub-list
    # stands for the first one a find of it returns.
    a, b, c = [1.0], [1.0 + 8e-13], [1.0 + 1.6e-12]
    store = tl.DoubleStore([b, a, c, [float("nan")], [float("nan")]])
    unique, index, inverse = store.unique(return_index=True, return_inverse=True)
    assert index.tolist() == [0, 3, 4] and inverse.tolist() == [0, 0, 0, 1, 2]
    assert as_bits(unique) == bits_of([b, [float("nan")], [float("nan")]])


def test_unique_of_a_mapped_store_is_a_store_that_can_change(tmp_path):
    tl.IntStore([[1, 2], [2, 1], [3], [1, 2]]).save(tmp_path / "s.tw")
    unique, counts = tl.IntStore.map(tmp_path / "s.tw").unique(return_counts=True)
    assert not unique.mapped and [v.tolist() for v in unique] == [[1, 2], [3]] and counts.tolist() == [3, 1]
    unique.append([4])
    assert len(unique) == 3


def test_an_index_whose_conversion_takes_a_view_is_refused_with_buffer_error():
    store = tl.IntStore([[1], [2], [3]])
    views = []

    class Sneaky:
        def __index__(self):
            views.append(store.values)
            return 0

    for remove in (lambda: store.__delitem__(Sneaky()), lambda: store.pop(Sneaky()),
                   lambda: store.__delitem__(slice(Sneaky(), None, 2))):
        with pytest.raises(BufferError):
            remove()
        assert store.values.tolist() == [1, 2, 3]
        views.clear()

# SPDX-License-Identifier: MIT
"""Stores and their finds against the model: a list of tuples searched by a
plain scan with the matching rule written out."""
import copy
import pickle
import tracemalloc

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import model
import tarnwick_lists as tl

# Few distinct values, so that keys often match; for doubles also values a
# tolerance apart or just past it, both zeros, infinities, NaN, and values
# beside the edges of the index's cells (2**-32 wide, centred on multiples
# of 2**-32).
EDGE = 0.5 * 2.0**-32
INTS = st.integers(min_value=-3, max_value=3) | st.sampled_from([-(2**31), 2**31 - 1])
DOUBLES = st.sampled_from([0.0, -0.0, 1.0, 1.0 + 4e-13, 1.0 + 3e-12, 2.5, -7.0, float("inf"),
                           float("-inf"), float("nan"), EDGE, EDGE - 6e-13, EDGE + 6e-13,
                           1e300, 5e-324])
KINDS = [(tl.IntStore, INTS, model.int_match, np.int32),
         (tl.DoubleStore, DOUBLES, model.double_match, np.float64)]


def sub_lists(elements):
    return st.lists(st.lists(elements, max_size=5).map(tuple), max_size=12)


def as_model(store):
    return [tuple(v.tolist()) for v in store]


@pytest.mark.parametrize("kind", KINDS, ids=["int", "double"])
@given(data=st.data())
def test_finds_answer_as_a_scan_of_the_model_does(kind, data):
    cls, elements, match, _ = kind
    lists = data.draw(sub_lists(elements))
    keys = data.draw(st.lists(st.lists(elements, max_size=5), max_size=8))
    # Keys taken from the store, reordered, match at least there.
    if lists:
        keys += [list(reversed(lists[i])) for i in
                 data.draw(st.lists(st.integers(0, len(lists) - 1), max_size=4))]
    store = cls(lists)
    start = data.draw(st.integers(-len(lists) - 2, len(lists) + 2))
    for key in keys:
        first = model.find(lists, key, match)
        assert store.find(key) == first
        from_start = max(start + len(lists), 0) if start < 0 else start
        assert store.find(key, start) == model.find(lists, key, match, from_start)
        assert (key in store) == (first is not None)
        assert store.count(key) == len(model.find_all(lists, key, match))
        assert store.find_all(key).tolist() == model.find_all(lists, key, match)
    expected = [-1 if model.find(lists, k, match) is None else model.find(lists, k, match)
                for k in keys]
    assert store.find_many(keys).tolist() == expected
    assert store.find_many(cls(keys), threads=3).tolist() == expected


@pytest.mark.parametrize("kind", KINDS, ids=["int", "double"])
@given(data=st.data())
def test_every_way_of_filling_a_store_holds_the_same_sub_lists(kind, data):
    cls, elements, _, dtype = kind
    lists = data.draw(sub_lists(elements))
    built = cls()
    for sub in lists[:3]:
        built.append(sub)
    built.extend(np.array(sub, dtype=dtype) for sub in lists[3:])
    flat = [x for sub in lists for x in sub]
    from_arrays = cls.from_arrays(np.array(flat, dtype=dtype), [len(s) for s in lists])
    for store in (cls(lists), built, from_arrays, cls(cls(lists)), cls(lists).copy()):
        assert model.bits(store.values.tolist()) == model.bits(flat)
        assert store.counts.tolist() == [len(s) for s in lists]
        assert store.offsets.tolist() == np.cumsum([0] + [len(s) for s in lists]).tolist()
        assert len(store) == len(lists)
        assert model.bits(x for sub in as_model(store) for x in sub) == model.bits(flat)


@pytest.mark.parametrize("kind", KINDS, ids=["int", "double"])
@given(data=st.data())
def test_indexing_and_slicing_pick_the_sub_lists_a_list_would(kind, data):
    cls, elements, _, _ = kind
    lists = data.draw(sub_lists(elements))
    store = cls(lists)
    for i in range(-len(lists), len(lists)):
        assert model.bits(store[i].tolist()) == model.bits(lists[i])
    a, b = data.draw(st.integers(-15, 15)), data.draw(st.integers(-15, 15))
    step = data.draw(st.sampled_from([1, 2, -1, -3]))
    assert [model.bits(s) for s in as_model(store[a:b:step])] == \
        [model.bits(s) for s in lists[a:b:step]]


def test_equality_compares_sub_lists_in_order_and_elements_exactly():
    cases = [
        (tl.IntStore([[1, 2], [3]]), tl.IntStore([[1, 2], [3]]), True),
        (tl.IntStore([[1, 2], [3]]), tl.IntStore([[2, 1], [3]]), False),
        (tl.IntStore([[1, 2], [3]]), tl.IntStore([[1], [2, 3]]), False),
        (tl.IntStore([[1]]), tl.IntStore([[1], []]), False),
        (tl.IntStore(), tl.IntStore([]), True),
        (tl.DoubleStore([[0.0]]), tl.DoubleStore([[-0.0]]), True),
        (tl.DoubleStore([[1.0]]), tl.DoubleStore([[1.0 + 4e-13]]), False),
        (tl.DoubleStore([[float("nan")]]), tl.DoubleStore([[float("nan")]]), False),
        (tl.IntStore([[1]]), tl.DoubleStore([[1.0]]), False),
        (tl.IntStore([[1]]), [[1]], False),
    ]
    for a, b, equal in cases:
        assert (a == b) is equal and (a != b) is not equal, (a, b)


@pytest.mark.parametrize("store", [tl.IntStore([[5, -1, 2], [], [2**31 - 1]]),
                                   tl.DoubleStore([[float("nan"), -0.0], [], [1e-300, 2.5]])],
                         ids=["int", "double"])
def test_copies_and_pickles_hold_the_same_bits_and_are_independent(store):
    for other in (store.copy(), copy.copy(store), copy.deepcopy(store),
                  pickle.loads(pickle.dumps(store, protocol=pickle.HIGHEST_PROTOCOL))):
        assert type(other) is type(store)
        assert model.bits(other.values.tolist()) == model.bits(store.values.tolist())
        assert other.counts.tolist() == store.counts.tolist()
        other.append([1])
        assert len(other) == len(store) + 1


def test_repr_shows_the_first_sub_lists_and_the_length_of_a_long_store():
    cases = [
        (tl.IntStore(), "IntStore([])"),
        (tl.IntStore([[1, 2], [], [3]]), "IntStore([[1, 2], [], [3]])"),
        (tl.IntStore([range(10)]), "IntStore([[0, 1, 2, 3, 4, 5, 6, 7, ...]])"),
        (tl.IntStore([[i] for i in range(7)]),
         "IntStore([[0], [1], [2], [3], [4], ...], len=7)"),
        (tl.DoubleStore([[0.1, float("nan"), -0.0, float("inf")]]),
         "DoubleStore([[0.1, nan, -0.0, inf]])"),
    ]
    for store, text in cases:
        assert repr(store) == text


def test_a_store_of_rows_takes_each_row_of_a_2d_array():
    rows = np.arange(12, dtype=np.int64).reshape(4, 3)[:, ::-1]
    assert as_model(tl.IntStore(rows)) == [tuple(r) for r in rows.tolist()]
    assert as_model(tl.DoubleStore(np.zeros((2, 0)))) == [(), ()]


def test_int_elements_come_from_any_integer_type_and_doubles_from_any_real():
    assert as_model(tl.IntStore([[True, np.int64(7), np.uint8(200)], np.array([3], np.uint64)])) \
        == [(1, 7, 200), (3,)]
    assert as_model(tl.DoubleStore([[1, np.float32(0.5), True], np.arange(2, dtype=np.int16)])) \
        == [(1.0, 0.5, 1.0), (0.0, 1.0)]


def test_find_many_spreads_keys_over_threads_with_the_answers_of_one():
    rng = np.random.default_rng(7)
    store = tl.IntStore.from_arrays(rng.integers(0, 20, 3 * 5000), np.full(5000, 3))
    keys = tl.IntStore.from_arrays(rng.integers(0, 20, 3 * 4000), np.full(4000, 3))
    one = store.find_many(keys)
    # Past the most it runs, however large, threads counts as that most.
    for threads in (2, 7, None, 1024, 1025, 2**31, 2**63, 2**70):
        assert store.find_many(keys, threads=threads).tolist() == one.tolist()
    assert one.tolist() == [store.find(k) if store.find(k) is not None else -1 for k in keys]


@pytest.mark.parametrize("kind", KINDS, ids=["int", "double"])
def test_find_many_on_threads_indexes_appended_sub_lists_and_answers_as_the_model(kind):
    # Enough sub-lists that find_many's threads build the index as a team,
    # both zeros and NaN among the doubles; appends after it are indexed
    # again by the next find_many.
    cls, _, match, _ = kind
    pick = [0.0, -0.0, 1.0, 2.0, 3.0, float("nan")] if cls is tl.DoubleStore else [0, 1, 2, 3]
    rows = [(pick[i % len(pick)], pick[(i // 7) % len(pick)], i % 11) for i in range(6000)]
    keys = [rows[i][::-1] for i in range(0, 6000, 251)] + [(9, 9)]
    for threads in (1, 4, None):
        store = cls(rows)
        found = store.find_many(keys, threads=threads).tolist()
        want = [model.find(rows, key, match) for key in keys]
        assert found == [-1 if at is None else at for at in want]
        store.append((9, 9))
        assert store.find_many([(9, 9)], threads=threads).tolist() == [6000]


@pytest.mark.parametrize("kind", KINDS, ids=["int", "double"])
def test_a_hundred_thousand_short_lists_build_extend_and_find_as_the_model(kind):
    # Each conversion once reserved its vector to the exact size, so that
    # every sub-list copied all before it: 10**5 of these took a minute.
    cls, _, _, dtype = kind
    lists = [[i % 97, i % 89, i] for i in range(10**5)] + [[], [5]]
    store = cls(lists)
    assert store.counts.tolist() == [len(sub) for sub in lists]
    assert store.values.tolist() == [x for sub in lists for x in sub]
    grown = cls([[-1]])
    grown.extend(iter(lists))
    assert len(grown) == len(lists) + 1 and grown[1:] == store
    keys = [sub[::-1] for sub in lists[::-1]] + [[-7, -8, -9]]
    assert store.find_many(keys).tolist() == list(range(len(lists) - 1, -1, -1)) + [-1]


def test_unpickled_arrays_whose_dtypes_are_equal_but_not_numpys_own_are_taken_as_they_are():
    values = np.arange(4 * 10**5, dtype=np.int32)[::-1].copy()
    counts = np.full(10**5, 4, np.int32)
    back_values, back_counts = pickle.loads(pickle.dumps((values, counts)))
    assert back_values.dtype == values.dtype and back_values.dtype is not values.dtype
    # The elements are copied once, into the store's own block: no numpy
    # conversion (which numpy's allocator would report) of the values. The
    # counts do go through int64, a quarter of the values' bytes here.
    tracemalloc.start()
    store = tl.IntStore.from_arrays(back_values, back_counts)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert peak < values.nbytes
    assert store == tl.IntStore.from_arrays(values, counts)
    restored = pickle.loads(pickle.dumps(store))
    assert restored == store and restored.find([3, 1, 0, 2]) == 10**5 - 1
    tl.sort(back_values)  # sort takes them too
    assert back_values.tolist() == sorted(values.tolist())
    doubles = pickle.loads(pickle.dumps(np.array([2.5, -1.0, 0.5])))
    tl.sort(doubles)
    assert doubles.tolist() == [-1.0, 0.5, 2.5]
    for other_order in (values.astype(">i4"), np.array([2.5, 1.0], ">f8")):
        with pytest.raises(TypeError):  # compared by value, byte order included
            tl.sort(other_order)


def test_sizeof_counts_the_object_and_every_block_but_not_a_mapped_file(tmp_path):
    import sys
    n, width = 10**4, 4
    store = tl.IntStore.from_arrays(np.arange(n * width, dtype=np.int32), np.full(n, width))
    empty = sys.getsizeof(tl.IntStore())
    # from_arrays fits the blocks exactly: elements, counts and offsets.
    assert sys.getsizeof(store) - empty == 4 * n * width + 4 * n + 4 * (n + 1)
    before = sys.getsizeof(store)
    store.find([1, 2, 3, 0])
    assert sys.getsizeof(store) - before == store._nbytes() - (4 * n * width + 8 * n + 4) > 0
    store.save(tmp_path / "s.tw")
    mapped = tl.IntStore.map(tmp_path / "s.tw")
    assert sys.getsizeof(mapped) - empty < 512 < (tmp_path / "s.tw").stat().st_size // 100


def test_from_arrays_names_a_negative_count_and_its_position():
    with pytest.raises(ValueError, match=r"counts\[2\] is -1"):
        tl.IntStore.from_arrays([1, 2, 3], [2, 2, -1])
    with pytest.raises(ValueError, match="sum to len"):
        tl.DoubleStore.from_arrays([1.0, 2.0], [1])


def test_the_type_stubs_name_every_member_of_each_class_and_no_other():
    import ast
    import pathlib
    stub = ast.parse((pathlib.Path(tl.__file__).parent / "_core.pyi").read_text())
    stubbed = {node.name: {f.name for f in node.body if isinstance(f, ast.FunctionDef)}
               for node in stub.body if isinstance(node, ast.ClassDef)}
    for cls in (tl.IntStore, tl.DoubleStore):
        members = {name for name, value in vars(cls).items()
                   if callable(value) or isinstance(value, property)}
        members -= {"__init__", "__new__", "__hash__"} | {"_nbytes"}
        assert members == stubbed[cls.__name__] - {"__init__"}, cls.__name__
        # Each method's docstring opens with its signature, as Sphinx's
        # autodoc reads it, and numpydoc's sections follow in those that
        # take or give something.
        for name in members - {"values", "counts", "offsets", "mapped", "__getstate__"}:
            assert getattr(cls, name).__doc__.startswith(name + "("), name
        for name in ("find", "find_all", "find_many", "unique", "pop", "from_arrays", "load"):
            doc = getattr(cls, name).__doc__
            assert "Parameters\n----------" in doc and "Returns\n-------" in doc, name

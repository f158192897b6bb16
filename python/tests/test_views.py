# SPDX-License-Identifier: MIT
"""Views of a store: read-only, zero copy, alive beyond the store, and a
store that refuses to grow under them, as bytearray does."""
import gc

import numpy as np
import pytest

import tarnwick_lists as tl


@pytest.fixture(params=[tl.IntStore, tl.DoubleStore], ids=["int", "double"])
def store(request):
    return request.param([[3, 1, 2], [], [5, 5]])


def grow(store):
    store.append([9])


def extend(store):
    store.extend([[9], [10]])


def extend_with_itself(store):
    store.extend(store)


@pytest.mark.parametrize("take", [
    lambda s: s[0],
    lambda s: s[-1],
    lambda s: s.values,
    lambda s: s.counts,
    lambda s: next(iter(s)),
    lambda s: s[0][1:],
    lambda s: np.asarray(s.values).reshape(-1, 1),
], ids=["item", "negative item", "values", "counts", "iteration", "slice of a view", "reshaped"])
@pytest.mark.parametrize("change", [grow, extend, extend_with_itself])
def test_a_store_with_live_views_refuses_to_grow_until_they_are_gone(store, take, change):
    view = take(store)
    before = (store.values.tolist(), store.counts.tolist())
    with pytest.raises(BufferError):
        change(store)
    assert (store.values.tolist(), store.counts.tolist()) == before
    del view
    change(store)
    assert len(store) > 3


def test_views_are_read_only_and_cannot_be_made_writable(store):
    for view in (store[0], store.values, store.counts, store[0][::2]):
        assert not view.flags.writeable
        with pytest.raises(ValueError):
            view[0] = 4
        with pytest.raises(ValueError):
            view.flags.writeable = True


def test_views_share_the_store_blocks(store):
    values, counts = store.values, store.counts
    assert np.shares_memory(store[0], values) and np.shares_memory(store[2], values)
    assert store[2].__array_interface__["data"][0] == \
        values.__array_interface__["data"][0] + 3 * values.itemsize
    assert counts.dtype == np.int32 and counts.tolist() == [3, 0, 2]
    offsets = store.offsets
    assert offsets.dtype == np.int64 and offsets.tolist() == [0, 3, 3, 5]
    assert not np.shares_memory(offsets, counts)


def test_views_outlive_their_store_with_its_elements(store):
    first, values, counts = store[0], store.values, store.counts
    kind = type(store)
    del store
    gc.collect()
    # Stores made and dropped meanwhile reuse freed memory; the views' does
    # not go back.
    junk = [kind([[8] * 50]) for _ in range(100)]
    assert first.tolist() == [3, 1, 2]
    assert values.tolist() == [3, 1, 2, 5, 5] and counts.tolist() == [3, 0, 2]
    del junk


def test_iteration_yields_each_sub_list_and_lets_the_store_grow_after(store):
    seen = [v.tolist() for v in store]
    assert seen == [[3, 1, 2], [], [5, 5]]
    store.append([1])
    assert len(store) == 4


def test_a_search_neither_exports_nor_reorders_the_store(store):
    assert store.find([1, 2, 3]) == 0 and store.count([5, 5]) == 1
    assert store.find_many([[2, 3, 1]]).tolist() == [0]
    assert store[0].tolist() == [3, 1, 2]
    store.append([2, 1, 3])
    assert store.find_all([1, 3, 2]).tolist() == [0, 3]

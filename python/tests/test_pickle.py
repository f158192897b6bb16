# SPDX-License-Identifier: MIT
"""Stores and shard sets pickle with their index: at every protocol the
copy equals the original and answers every find as it does, its index is
the one sent (same seed: an index built here would draw its own), and a
forged state raises ValueError instead of letting a find read astray."""
import pickle

import numpy as np
import pytest

import tarnwick_lists as tl

NAN = float("nan")

INT_STORES = {
    "empty": [],
    "empty sub-lists": [[], [], [3], []],
    "consecutive and repeated": [[i, i + 1, i + 2] for i in range(200)] + [[2, 1, 0]] * 3,
    "strided with extremes": [[i * 2**23, -(2**31), 2**31 - 1] for i in range(130)],
}
DOUBLE_STORES = {
    "empty": [],
    "both zero signs and NaN": [[0.0, -0.0], [-0.0], [NAN, 1.0], [NAN], [], [0.0]],
    "near-repeated values": [[1.0 + k * 1e-13, 2.0] for k in range(100)] + [[float("inf")]],
}
CASES = [(tl.IntStore, name, rows) for name, rows in INT_STORES.items()] + [
    (tl.DoubleStore, name, rows) for name, rows in DOUBLE_STORES.items()]


def answers(store):
    """What every sub-list finds as a key, from 0 and from past itself, and
    how often it matches."""
    return ([store.find(s) for s in store], [store.find(s, i + 1) for i, s in enumerate(store)],
            [store.count(s) for s in store], store.find_many(store).tolist())


def same_bits(a, b):
    return (a.values.tobytes() == b.values.tobytes() and a.counts.tolist() == b.counts.tolist())


@pytest.mark.parametrize("protocol", [2, 3, 4, 5])
@pytest.mark.parametrize("cls, name, rows", CASES, ids=[f"{c.__name__}-{n}" for c, n, _ in CASES])
def test_a_pickled_store_comes_back_with_the_same_bits_answers_and_index(cls, name, rows,
                                                                         protocol):
    store = cls(rows)
    info = store._index_info()  # builds the index, as a find does
    back = pickle.loads(pickle.dumps(store, protocol=protocol))
    assert type(back) is cls and same_bits(back, store)
    # The seed is drawn afresh by every index built here: an equal one is
    # the index that was sent, taken over without being built again.
    assert back._index_info() == info
    assert answers(back) == answers(store)


def test_a_store_after_removals_pickles_the_index_it_rebuilt():
    store = tl.IntStore([[i % 7, i % 5] for i in range(300)])
    del store[::3]
    store.pop(0)
    assert store.find([3, 3]) is not None  # builds the index again
    back = pickle.loads(pickle.dumps(store, protocol=5))
    assert same_bits(back, store) and back._index_info() == store._index_info()
    assert answers(back) == answers(store)


def test_protocol_5_sends_every_block_out_of_band_and_the_copy_owns_its_memory():
    store = tl.DoubleStore([[float(i), -0.0, i / 3] for i in range(500)])
    assert store.find([0.0, 0.0, 0.0]) == 0
    buffers = []
    data = pickle.dumps(store, protocol=5, buffer_callback=buffers.append)
    # Values, counts, buckets, members and marks, none of them copied into
    # the pickle itself.
    assert len(buffers) == 5 and len(data) < 400
    assert bytes(buffers[0].raw()) == store.values.tobytes()
    # The buffers are views of the store: it cannot change while they live.
    with pytest.raises(BufferError):
        store.append([1.0])
    back = pickle.loads(data, buffers=buffers)
    del buffers
    store.append([1.0])
    back.append([2.0])
    assert back.find([2.0]) == 500 and store.find([2.0]) is None
    assert back._index_info()["borrowed"] is False


def test_a_store_never_searched_pickles_without_an_index_and_builds_its_own():
    store = tl.IntStore([[i, 1] for i in range(100)])
    state = store.__reduce_ex__(5)[2]
    assert state[3] is None  # nothing built for the pickle's sake
    back = pickle.loads(pickle.dumps(store, protocol=5))
    assert back.find([1, 42]) == 42 and back._index_info()["seen"] == 100


def test_pickles_of_values_and_counts_from_earlier_versions_still_load():
    store = tl.IntStore([[1, 2], [], [2, 1]])
    old = pickle.dumps((store.values.copy(), store.counts.copy()), protocol=4)
    back = tl.IntStore.__new__(tl.IntStore)
    back.__setstate__(pickle.loads(old))
    assert back == store and back.find([1, 2], 1) == 2


def test_a_mapped_store_pickles_as_its_data_with_the_files_index(tmp_path):
    store = tl.IntStore([[i, -i] for i in range(1000)])
    store.save(tmp_path / "s.tw")
    mapped = tl.IntStore.map(tmp_path / "s.tw")
    back = pickle.loads(pickle.dumps(mapped, protocol=5))
    assert not back.mapped and back == store
    assert back._index_info()["seed"] == mapped._index_info()["seed"]
    back.append([5])  # a store of its own, that can change
    assert answers(back)[0][:1000] == answers(store)[0]


@pytest.mark.parametrize("protocol", [2, 5])
def test_shard_sets_in_memory_and_opened_pickle_and_answer_as_before(tmp_path, protocol):
    store = tl.DoubleStore([[i % 11, -0.0, (i % 4) * 2.0**-33] for i in range(400)])
    shards = tl.DoubleShardSet.from_store(store, 3, 9)
    shards.save(tmp_path)
    for original in (shards, tl.DoubleShardSet.open(tmp_path)):
        back = pickle.loads(pickle.dumps(original, protocol=protocol))
        assert (len(back), back.shard_count, back.seed) == (400, 3, 9)
        assert back.find_many(store).tolist() == store.find_many(store).tolist()
        assert [back.ids(s).tolist() for s in range(3)] == [shards.ids(s).tolist()
                                                             for s in range(3)]


def state_of(store):
    """A store's state with every block as a writable numpy array, to be
    forged."""
    store._index_info()  # the index is sent once it is built
    values, counts, order, index = store.__reduce_ex__(4)[2]
    words = [np.frombuffer(b, dtype=d).copy()
             for b, d in zip(index[7:], (np.uint64, np.uint64, np.uint32))]
    return [np.frombuffer(values, store.values.dtype).copy(),
            np.frombuffer(counts, np.int32).copy(), order, list(index[:7]) + words]


def forged(state):
    values, counts, order, index = state
    return (values, counts, order, None if index is None else tuple(index))


BUCKET_WORDS = 8  # a header word and seven entries


def set_entry_field(index, bit, width, value):
    """The first entry of the first bucket that holds one, with the field at
    `bit` set to `value`. An unused slot is never read, so a forgery there
    would prove nothing; which buckets are used depends on the index's seed,
    drawn afresh at every build. An entry in use is never 0: its count
    field is that of a sub-list of three."""
    buckets = index[7]
    at = next(w for w in range(1, len(buckets), BUCKET_WORDS) if int(buckets[w]) != 0)
    mask = ((1 << width) - 1) << bit
    buckets[at] = (int(buckets[at]) & ~mask & (2**64 - 1)) | (value << bit)


def change(what):
    def apply(state):
        what(state)
        return state
    return apply


FORGERIES = {
    "values not whole elements": change(lambda s: s.__setitem__(0, s[0].tobytes()[:-1])),
    "counts not summing to the values": change(lambda s: s[1].__setitem__(0, s[1][0] + 1)),
    "a negative count": change(lambda s: s[1].__setitem__(slice(0, 2), [-1, s[1][0] + s[1][1] + 1])),
    "an unknown byte order": change(lambda s: s.__setitem__(2, "middle")),
    "a block that is no buffer": change(lambda s: s.__setitem__(0, 12)),
    "an index for fewer sub-lists": change(lambda s: s[3].__setitem__(5, s[3][5] - 1)),
    "an index seed of 0": change(lambda s: s[3].__setitem__(1, 0)),
    "buckets shorter than the count gives": change(lambda s: s[3].__setitem__(7, s[3][7][:-8])),
    "more entries than buckets hold": change(lambda s: s[3].__setitem__(3, s[3][2] * 7 + 1)),
    "a negative size": change(lambda s: s[3].__setitem__(4, -2)),
    "an entry past the sub-lists": change(lambda s: set_entry_field(s[3], 0, 29, 2**29 - 1)),
    "an entry beginning past the elements": change(
        lambda s: set_entry_field(s[3], 29, 29, 2**29 - 1)),
    "an entry with a count its sub-list lacks": change(lambda s: set_entry_field(s[3], 58, 6, 9)),
    "an entry that is a chain of no member": change(
        lambda s: set_entry_field(s[3], 58, 6, 63)),
    "a mark where no sub-list begins": change(lambda s: s[3][9].__setitem__(0, 5)),
    "buckets all cleared": change(lambda s: s[3][7].__setitem__(slice(None), 0)),
}


@pytest.mark.parametrize("name", list(FORGERIES))
def test_a_forged_state_raises_value_error(name):
    store = tl.IntStore([[i, i + 1, i + 2] for i in range(100)])
    state = FORGERIES[name](state_of(store))
    with pytest.raises(ValueError):
        tl.IntStore.__new__(tl.IntStore).__setstate__(forged(state))


def test_an_unforged_state_of_writable_arrays_loads():
    store = tl.IntStore([[i, i + 1, i + 2] for i in range(100)])
    back = tl.IntStore.__new__(tl.IntStore)
    back.__setstate__(forged(state_of(store)))
    assert back == store and back._index_info() == store._index_info()


def test_a_shard_set_whose_ids_were_forged_raises_value_error():
    shards = tl.IntShardSet.from_store(tl.IntStore([[i] for i in range(60)]), 2)
    seed, stores, ids, order = shards.__reduce_ex__(4)[2]
    swapped = [ids[1], ids[0]]  # each shard's ids given to the other
    for bad in ((seed, stores, swapped, order), (seed, stores[:1], ids[:1], order),
                (seed, stores, [ids[0], ids[0]], order)):
        with pytest.raises(ValueError):
            tl.IntShardSet.__new__(tl.IntShardSet).__setstate__(bad)

# SPDX-License-Identifier: MIT
"""Past one store: the stable hash, splits and joins, and shard sets held
to one store holding every sub-list in order, searched by a plain scan."""
import json
import os

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import tarnwick_lists as tl
from model import double_match, find, find_all, int_match

EDGE = 2.0**-33  # the edge between two cells of doubles


def test_the_hash_is_the_same_in_every_face_and_ignores_order():
    # The values the C tests pin for version 1.
    assert tl.HASH_VERSION == 1
    s = tl.IntStore([[1, 2, 3], [3, 1, 2], [-1]])
    assert s.multiset_hashes(0)[:2].tolist() == [0x2B5E1ACEAB29B79E] * 2
    assert s.multiset_hashes(42)[2] == 0xBE37D20EA8EBBBE5
    d = tl.DoubleStore([[0.5, -3.0, 1e30], [-0.0, 2.0], [2.0, 0.0]])
    hashes = d.multiset_hashes(7)
    assert hashes[0] == 0x8C93F6E636DEA9C8 and hashes[1] == hashes[2]
    assert hashes.dtype == np.uint64


@pytest.mark.parametrize("seed", [-1, 2**64, 1.5])
def test_a_seed_outside_64_bits_is_refused(seed):
    with pytest.raises((ValueError, TypeError)):
        tl.IntStore([[1]]).multiset_hashes(seed)


def test_partition_of_scales_the_high_half_of_each_hash():
    hashes = np.array([0, 2**64 - 1, 2**63, 2**63 - 1], dtype=np.uint64)
    assert tl.partition_of(hashes, 2).tolist() == [0, 1, 1, 0]
    assert tl.partition_of(hashes, 7).tolist() == [0, 6, 3, 3]
    with pytest.raises(ValueError):
        tl.partition_of(hashes, 0)


int_rows = st.lists(st.lists(st.integers(-3, 3), max_size=4), max_size=40)


@given(int_rows, st.integers(1, 5), st.integers(0, 2**64 - 1))
def test_splits_and_joins_are_the_copies_they_stand_for(rows, n, seed):
    s = tl.IntStore(rows)
    assert tl.concat(s.split(n)) == s
    assert [len(p) for p in s.split(n)] == [len(rows) // n + (i < len(rows) % n) for i in range(n)]
    picks = [i for i in range(len(rows)) for _ in range(i % 3)]
    assert [list(x) for x in s.take(picks)] == [rows[i] for i in picks]
    stores, ids = s.partition(n, seed=seed)
    parts = tl.partition_of(s.multiset_hashes(seed), n)
    for p in range(n):
        assert ids[p].tolist() == [i for i in range(len(rows)) if parts[i] == p]
        assert [list(x) for x in stores[p]] == [rows[i] for i in ids[p]]


def test_take_refuses_a_place_outside_the_store():
    with pytest.raises(IndexError):
        tl.IntStore([[1]]).take([1])


def answers_as_one_store(shards, rows, keys, match):
    for key in keys:
        assert shards.find(key) == find(rows, key, match)
        assert shards.find(key, start=3) == find(rows, key, match, 3)
        assert shards.count(key) == len(find_all(rows, key, match))
        assert shards.find_all(key).tolist() == find_all(rows, key, match)
        assert (key in shards) == (find(rows, key, match) is not None)
    want = [find(rows, k, match) for k in keys]
    for threads in (1, 3, None):
        got = shards.find_many(keys, threads=threads).tolist()
        assert got == [-1 if w is None else w for w in want]


@given(int_rows, st.integers(1, 6), st.integers(0, 2**64 - 1))
def test_an_int_shard_set_answers_as_one_store(rows, n, seed):
    shards = tl.ShardSet.from_store(tl.IntStore(rows), n, seed)
    assert isinstance(shards, tl.IntShardSet) and len(shards) == len(rows)
    keys = [list(reversed(r)) for r in rows] + [[9, 9], []]
    answers_as_one_store(shards, rows, keys, int_match)


near_edge = st.sampled_from([EDGE, 3 * EDGE, -EDGE, 1.0 + EDGE, 0.0, -0.0, 2.0])
moved = st.sampled_from([0.0, 0.4e-12, -0.4e-12, 0.9e-12, -0.9e-12, 1.5e-12])


@given(st.lists(st.lists(st.tuples(near_edge, moved), min_size=1, max_size=3), max_size=25),
       st.integers(1, 5))
def test_a_double_shard_set_answers_as_one_store_near_cell_edges(pairs, n):
    rows = [[a + b for a, b in row] for row in pairs]
    shards = tl.ShardSet.from_store(tl.DoubleStore(rows), n)
    keys = [[a for a, _ in row] for row in pairs] + [[float("nan")]]
    answers_as_one_store(shards, rows, keys, double_match)


def test_a_set_from_batches_is_the_set_from_the_whole():
    rows = [[i % 7, i % 5] for i in range(200)]
    whole = tl.IntShardSet.from_store(tl.IntStore(rows), 4, 3)
    batched = tl.ShardSet.from_batches(tl.IntStore(rows).split(6), 4, 3)
    for s in range(4):
        assert batched.shard(s) == whole.shard(s)
        assert batched.ids(s).tolist() == whole.ids(s).tolist()
    with pytest.raises(ValueError):
        tl.ShardSet.from_batches([], 2)


def test_a_saved_set_opens_mapped_and_answers_as_before(tmp_path):
    rows = [[i % 11, i % 3, -i % 4] for i in range(300)]
    tl.ShardSet.from_store(tl.IntStore(rows), 5, 9).save(tmp_path)
    manifest = json.loads((tmp_path / "manifest.json").read_text())
    assert manifest["element"] == "int32" and manifest["shard_count"] == 5
    assert manifest["seed"] == 9 and manifest["hash_version"] == tl.HASH_VERSION
    opened = tl.ShardSet.open(tmp_path)
    assert isinstance(opened, tl.IntShardSet) and opened.seed == 9
    keys = rows[:40] + [[5, 5, 5]]
    assert opened.find_many(keys).tolist() == [
        -1 if (w := find(rows, k, int_match)) is None else w for k in keys]
    with pytest.raises(tl.BadFileError):
        tl.DoubleShardSet.open(tmp_path)


@pytest.mark.parametrize("forged", [
    {"hash_version": 2}, {"shard_count": 6}, {"size": 299}, {"element": "int8"}, {"seed": -1},
])
def test_a_forged_manifest_is_refused(tmp_path, forged):
    tl.IntShardSet.from_store(tl.IntStore([[1], [2], [3]]), 2).save(tmp_path)
    path = tmp_path / "manifest.json"
    manifest = json.loads(path.read_text())
    manifest.update(forged)
    path.write_text(json.dumps(manifest))
    with pytest.raises(tl.BadFileError):
        tl.ShardSet.open(tmp_path)


def test_a_missing_shard_is_an_os_error(tmp_path):
    tl.IntShardSet.from_store(tl.IntStore([[1], [2], [3]]), 2).save(tmp_path)
    os.remove(tmp_path / "shard-00001.ids")
    with pytest.raises(FileNotFoundError):
        tl.IntShardSet.open(tmp_path)


def test_the_dask_module_says_what_it_needs_where_dask_is_missing():
    import subprocess
    import sys
    code = ("import sys; sys.modules['distributed'] = None\n"
            "try:\n    import tarnwick_lists.dask\nexcept ImportError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert "python3-distributed" in out.stdout

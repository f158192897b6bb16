# SPDX-License-Identifier: MIT
"""Sharded stores on a Dask cluster of worker processes: every answer is
that of one store holding every sub-list, whether the keys are in memory
or in a dask array or bag spread over the workers."""
import json

import numpy as np
import pytest

import tarnwick_lists as tl

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
import dask.array as da  # noqa: E402
import dask.bag as db  # noqa: E402

import tarnwick_lists.dask as tld  # noqa: E402

EDGE = 2.0**-33


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0")
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


@pytest.fixture(scope="module")
def ints():
    rng = np.random.default_rng(3)
    rows = rng.integers(0, 30, size=(6000, 3)).astype(np.int32)
    keys = np.concatenate([rows[::7][:, ::-1], rng.integers(40, 50, size=(300, 3), dtype=np.int32)])
    return tl.IntStore(rows), keys


def test_shards_from_a_folder_answer_as_one_store(client, ints, tmp_path):
    store, keys = ints
    tl.ShardSet.from_store(store, 5, 11).save(tmp_path)
    shards = tld.from_shards(tmp_path, client=client)
    assert len(shards) == len(store) and shards.shard_count == 5 and shards.seed == 11
    want = store.find_many(keys)
    assert shards.find_many(keys).tolist() == want.tolist()
    assert shards.find_many(tl.IntStore(keys)).tolist() == want.tolist()
    spread = shards.find_many(da.from_array(keys, chunks=(250, 3)))
    assert isinstance(spread, da.Array)
    assert spread.compute().tolist() == want.tolist()
    bag = db.from_sequence([list(k) for k in keys], npartitions=3)
    assert shards.find_many(bag).compute().tolist() == want.tolist()
    assert shards.count(keys[:60]).tolist() == [store.count(k) for k in keys[:60]]
    assert shards.find(list(keys[0])) == store.find(keys[0])


def test_a_set_every_worker_maps_whole_answers_keys_where_they_lie(client, ints, tmp_path):
    store, keys = ints
    tl.ShardSet.from_store(store, 3, 5).save(tmp_path)
    shards = tld.from_shards(tmp_path, client=client, replicate=True)
    want = store.find_many(keys).tolist()
    assert shards.find_many(keys).tolist() == want
    assert shards.find_many(da.from_array(keys, chunks=(400, 3))).compute().tolist() == want
    assert shards.count(keys[:30]).tolist() == [store.count(k) for k in keys[:30]]


def test_shards_scattered_from_a_store_answer_as_it_does_near_cell_edges(client):
    values = [EDGE, 3 * EDGE, -EDGE, 0.0, -0.0, 1.0 + EDGE]
    moves = [0.0, 0.6e-12, -0.6e-12, 1.5e-12]
    rows = [[values[i % 6] + moves[i % 4], values[i % 5], float(i % 9)] for i in range(500)]
    store = tl.DoubleStore(rows)
    shards = tld.from_store(store, 4, client=client, seed=2)
    keys = [[values[i % 6], values[i % 5] + moves[i % 3], float(i % 9)] for i in range(200)]
    assert shards.find_many(keys).tolist() == store.find_many(keys).tolist()


def test_a_forged_manifest_is_refused_before_any_worker_maps(client, tmp_path):
    tl.IntShardSet.from_store(tl.IntStore([[1], [2]]), 2).save(tmp_path)
    path = tmp_path / "manifest.json"
    manifest = json.loads(path.read_text())
    manifest["shards"][1]["store"] = "../elsewhere.tw"
    path.write_text(json.dumps(manifest))
    with pytest.raises(tl.BadFileError):
        tld.from_shards(tmp_path, client=client)


def test_a_shard_whose_ids_disagree_is_refused_by_its_worker(client, tmp_path):
    tl.IntShardSet.from_store(tl.IntStore([[i] for i in range(50)]), 2).save(tmp_path)
    ids = np.fromfile(tmp_path / "shard-00000.ids", dtype="<i8")
    ids[::-1].tofile(tmp_path / "shard-00000.ids")
    with pytest.raises(tl.BadFileError):
        tld.from_shards(tmp_path, client=client)


def _answers_and_seed(store, keys):
    return store.find_many(keys).tolist(), store._index_info()["seed"]


def test_a_store_sent_to_each_worker_brings_its_index_and_answers_as_here(client):
    rows = [[i % 13, -0.0, (i % 5) * EDGE] for i in range(3000)] + [[float("nan")], []]
    store = tl.DoubleStore(rows)
    keys = tl.DoubleStore([[0.0, i % 13, (i % 5) * EDGE] for i in range(200)] + [[float("nan")]])
    want = store.find_many(keys).tolist()
    seed = store._index_info()["seed"]
    workers = sorted(client.scheduler_info()["workers"])
    [remote] = client.scatter([store], broadcast=True)
    got = client.gather([client.submit(_answers_and_seed, remote, keys, workers=[w], pure=False)
                         for w in workers])
    # Each worker's copy answers with the index that was sent, not one of
    # its own (which would draw another seed).
    assert got == [(want, seed)] * len(workers)

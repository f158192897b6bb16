#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A shard set on Dask clusters of 1, 2 and 4 worker processes.

10**6 sub-lists of 8 ints saved as a set of 8 shards; 10**6 keys, half of
them sub-lists with their elements reversed, half absent, already spread
over the workers as a dask array of 8 chunks, chunk i held by worker
i mod the workers. Each cluster maps the shards
from the folder and answers find_many of the keys, in both ways of
from_shards: the shards spread over the workers and the keys routed to
them, or every worker mapping the whole set (replicate=True) and
answering the keys it holds. The figure is the median of 5 runs after one
to warm up, as keys a second, with the speed-up over one worker. Every
answer must be one store's. The two arguments, when given, set the
sub-lists and the keys in place of 10**6 each.
    PYTHONPATH=build-release/python /usr/bin/python3 bench/python_dask_bench.py [rows keys]
"""
import os
import statistics
import tempfile
import time

import numpy as np

import dask.array as da
from distributed import Client, LocalCluster

import tarnwick_lists as tl
import tarnwick_lists.dask as tld

import sys

# Sub-lists and keys: 10**6 each unless given, as in
#     python_dask_bench.py 10000000 10000000
ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 10**6
KEYS = int(sys.argv[2]) if len(sys.argv) > 2 else 10**6


def main():
    rng = np.random.default_rng(5)
    rows = rng.integers(0, 2**31 - 1, size=(ROWS, 8), dtype=np.int32)
    store = tl.IntStore(rows)
    keys = rows[rng.integers(0, ROWS, size=KEYS)][:, ::-1].copy()
    keys[1::2, 0] = -1 - np.arange(KEYS // 2, dtype=np.int32)
    want = store.find_many(keys, threads=None)
    folder = tempfile.mkdtemp(dir=os.environ.get("TARNWICK_BENCH_DIR"))
    tl.ShardSet.from_store(store, 8).save(folder)
    print(f"{ROWS} sub-lists of 8 ints in 8 shards, {KEYS} keys in 8 chunks on the workers")
    print("mode        workers  median s  keys/s      speed-up")
    for replicate in (False, True):
        base = None
        for workers in (1, 2, 4):
            t = run(folder, keys, want, workers, replicate)
            base = base or t
            mode = "replicated" if replicate else "routed"
            print(f"{mode:10s}  {workers:7d}  {t:8.3f}  {KEYS / t:10.3g}  {base / t:8.2f}x")


def spread_keys(client, keys, chunks):
    """The keys as a dask array of `chunks` row chunks, chunk i held by
    worker i mod the workers (a persisted from_array would leave every
    chunk with the one worker that holds the whole array)."""
    workers = sorted(client.scheduler_info()["workers"])
    rows = len(keys) // chunks
    parts = [client.scatter(keys[i * rows:(i + 1) * rows], workers=[workers[i % len(workers)]])
             for i in range(chunks)]
    return da.concatenate([da.from_delayed(p, shape=(rows, keys.shape[1]), dtype=keys.dtype)
                           for p in parts])


def run(folder, keys, want, workers, replicate):
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        shards = tld.from_shards(folder, client=client, replicate=replicate)
        spread = spread_keys(client, keys, 8)
        got = shards.find_many(spread).compute()
        assert (got == want).all(), "answers differ from one store's"
        times = []
        for _ in range(5):
            start = time.perf_counter()
            got = shards.find_many(spread).compute()
            times.append(time.perf_counter() - start)
        assert (got == want).all()
    return statistics.median(times)


if __name__ == "__main__":
    main()

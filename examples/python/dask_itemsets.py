#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Itemsets sharded over a Dask cluster: which baskets occurred before?

Past orders (lists of item ids) are split into 4 shards by the stable
multiset hash and saved; a local cluster of two worker processes maps the
shards, and batches of query baskets, in memory or spread over the
workers as a dask array, are answered where the shards live. The answers
are those of one store holding every order: the first order with the
same items, in any order, or -1. Needs Dask (Debian: python3-dask
python3-distributed).
    PYTHONPATH=build/python /usr/bin/python3 examples/python/dask_itemsets.py
"""
import logging
import tempfile

import numpy as np

import dask.array as da
from distributed import Client, LocalCluster

import tarnwick_lists as tl
import tarnwick_lists.dask as tld


def generator(seed):
    """A fixed linear congruential generator: the same numbers everywhere."""
    state = seed
    while True:
        state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
        yield state >> 33


def main():
    numbers = generator(7)
    # 50,000 past orders of 4 items each, from a catalogue of 40.
    orders = np.array([next(numbers) % 40 for _ in range(200_000)], dtype=np.int32).reshape(-1, 4)
    store = tl.IntStore(orders)
    folder = tempfile.mkdtemp()
    tl.ShardSet.from_store(store, 4, seed=2024).save(folder)
    print(f"{len(store)} orders in 4 shards")

    # Baskets: the first five orders with their items reversed, and two
    # that no one ordered (item 99 is not in the catalogue).
    baskets = np.concatenate([orders[:5, ::-1], [[99, 1, 2, 3], [99, 99, 99, 99]]])
    # A dashboard on any free port; only errors of the cluster's own logs.
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                      silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        shards = tld.from_shards(folder, client=client)
        first = shards.find_many(baskets)
        print("first orders of the baskets:", first.tolist())
        print("how many orders of each:", shards.count(baskets).tolist())
        # 20,000 baskets spread over the workers in 4 chunks.
        many = da.from_array(orders[::-1][:20_000, ::-1].copy(), chunks=(5_000, 4))
        answers = shards.find_many(many).compute()
        print("spread baskets answered:", len(answers))
        print("all as one store answers:", bool((answers == store.find_many(many.compute())).all()))


if __name__ == "__main__":
    main()

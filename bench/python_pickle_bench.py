#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Pickling a store of 10**7 sub-lists with its index, against what the
same store cost before (its values and counts pickled, from_arrays on
arrival, and the index built again by the first find) and against numpy
pickling the two arrays alone.

The sub-lists are 3 ints each, consecutive and strided runs, all distinct.
Each figure is the median of 5 runs, the three ways interleaved:
dumps (in band, protocol 5), dumps out of band (buffer_callback: no copy),
loads, and loads plus the first find, which for the old way includes
building the index.
    PYTHONPATH=build-release/python taskset -c 8 /usr/bin/python3 bench/python_pickle_bench.py
"""
import pickle
import statistics
import sys
import time

import numpy as np

import tarnwick_lists as tl

N = int(sys.argv[1]) if len(sys.argv) > 1 else 10**7


def timed(f):
    start = time.perf_counter()
    out = f()
    return time.perf_counter() - start, out


def main():
    i = np.arange(N, dtype=np.int64)
    rows = np.stack([i, i * 3 + 1, i * 7 + 2], axis=1).astype(np.int32)
    store = tl.IntStore.from_arrays(rows.reshape(-1), np.full(N, 3))
    key = [int(rows[N // 2, 2]), int(rows[N // 2, 0]), int(rows[N // 2, 1])]
    assert store.find(key) == N // 2  # the index is built before the clock starts
    values, counts = store.values.copy(), store.counts.copy()

    def new_in_band():
        return pickle.dumps(store, protocol=5)

    def new_out_of_band():
        buffers = []
        head = pickle.dumps(store, protocol=5, buffer_callback=buffers.append)
        return head, buffers

    def old_dumps():
        # The earlier state: the two arrays copied out of the store.
        return pickle.dumps((store.values.copy(), store.counts.copy()), protocol=5)

    def numpy_dumps():
        return pickle.dumps((values, counts), protocol=5)

    ways = {
        "store with index, in band": (new_in_band, lambda d: pickle.loads(d), True),
        "store with index, out of band": (
            new_out_of_band, lambda d: pickle.loads(d[0], buffers=d[1]), True),
        "before: values and counts": (
            old_dumps, lambda d: tl.IntStore.from_arrays(*pickle.loads(d)), True),
        "numpy: the two arrays": (numpy_dumps, lambda d: pickle.loads(d), False),
    }
    times = {name: {"dumps": [], "loads": [], "first find": []} for name in ways}
    sizes = {}
    for _ in range(5):
        for name, (dump, load, is_store) in ways.items():
            t, data = timed(dump)
            times[name]["dumps"].append(t)
            if isinstance(data, tuple):
                sizes[name] = (len(data[0]), sum(b.raw().nbytes for b in data[1]))
            else:
                sizes[name] = (len(data), 0)
            t, back = timed(lambda: load(data))
            times[name]["loads"].append(t)
            if is_store:
                t2, found = timed(lambda: back.find(key))
                assert found == N // 2
                times[name]["first find"].append(t + t2)
            del back, data
    print(f"{N} sub-lists of 3 ints; {store._nbytes() / 2**20:.0f} MiB with the index")
    print(f"{'way':32s} {'pickle MiB':>10s} {'out of band':>11s} {'dumps s':>8s} "
          f"{'loads s':>8s} {'+find s':>8s}")
    for name, t in times.items():
        head, oob = sizes[name]
        find = statistics.median(t["first find"]) if t["first find"] else float("nan")
        print(f"{name:32s} {head / 2**20:10.1f} {oob / 2**20:11.1f} "
              f"{statistics.median(t['dumps']):8.3f} {statistics.median(t['loads']):8.3f} "
              f"{find:8.3f}")


if __name__ == "__main__":
    main()

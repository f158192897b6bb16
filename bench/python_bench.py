#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Python package against what a Python user would otherwise write.

A store of 10**6 sub-lists of 8 ints in [0, 1000), and 10**5 query keys,
half of them sub-lists of the store with their elements shuffled, half not
in it, in shuffled order:
- find_many on one thread (keys as an IntStore) against the loop
  `tuple(sorted(k)) in s` over a set of sorted tuples, per key;
- one find(k) with a Python list k against one step of that loop;
- the store and its index in memory against the set of tuples (tracemalloc);
and further:
- IntStore.from_arrays of 10**7 values against np.copy of both arrays;
- sort of 10**6 random float64 in place against ndarray.sort (and np.sort,
  which also copies), without and with NaNs.
Each figure is the median of interleaved repeats. Run it with the
interpreter that has the package, from a release build or a pip install:
    PYTHONPATH=build-release/python /usr/bin/python3 bench/python_bench.py
"""
import statistics
import sys
import time
import tracemalloc

import numpy as np

import tarnwick_lists as tl

REPEATS = 7


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def medians(*fns, repeats=REPEATS, setup=None):
    """Median seconds of each function, the runs interleaved."""
    runs = [[] for _ in fns]
    for _ in range(repeats):
        for i, fn in enumerate(fns):
            if setup is not None:
                setup()
            runs[i].append(timed(fn))
    return [statistics.median(r) for r in runs]


def row(name, ours, theirs, goal):
    ratio = ours / theirs
    mark = "meets" if ratio <= goal else "misses"
    print(f"{name:58s} {ours * 1e9:12.1f} ns {theirs * 1e9:12.1f} ns  "
          f"{ratio:6.3f}x  (goal <= {goal}x: {mark})")


def main():
    rng = np.random.default_rng(12345)
    lists, width, queries = 10**6, 8, 10**5
    values = rng.integers(0, 1000, lists * width, dtype=np.int32)
    store = tl.IntStore.from_arrays(values, np.full(lists, width))
    rows = values.reshape(lists, width)

    present = rows[rng.integers(0, lists, queries // 2)].copy()
    for r in present:
        rng.shuffle(r)
    absent = rng.integers(0, 1000, (queries - queries // 2, width), dtype=np.int32)
    key_rows = np.concatenate([present, absent])
    rng.shuffle(key_rows)
    key_lists = key_rows.tolist()
    keys = tl.IntStore(key_rows)

    tracemalloc.start()
    as_set = {tuple(sorted(r)) for r in rows.tolist()}
    set_bytes = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()

    start = time.perf_counter()
    store.find([0])  # builds the index
    index_seconds = time.perf_counter() - start
    answers = store.find_many(keys)
    assert (answers >= 0).sum() >= queries // 2
    assert all((tuple(sorted(k)) in as_set) == (a >= 0) for k, a in zip(key_lists[:2000], answers))

    print(f"tarnwick_lists {tl.__version__} from {tl.__file__}")
    print(f"store of {lists} sub-lists of {width} ints; {queries} keys, half present; "
          f"index built in {index_seconds * 1e3:.0f} ms")
    print(f"{'':58s} {'ours/key':>15s} {'theirs/key':>15s}")

    def loop_set():
        for k in key_lists:
            tuple(sorted(k)) in as_set

    def loop_find():
        find = store.find
        for k in key_lists:
            find(k)

    many, loop, one = medians(lambda: store.find_many(keys), loop_set, loop_find)
    row("find_many(IntStore keys), 1 thread vs tuple(sorted(k)) in s", many / queries,
        loop / queries, 0.1)
    row("find(list) vs one step of that loop", one / queries, loop / queries, 1.5)
    threads = medians(lambda: store.find_many(keys, threads=4))[0]
    print(f"{'find_many, 4 threads':58s} {threads / queries * 1e9:12.1f} ns")

    store_bytes = store._nbytes()
    print(f"{'memory: store + index vs set of tuples (tracemalloc)':58s} "
          f"{store_bytes / 2**20:9.1f} MiB {set_bytes / 2**20:9.1f} MiB  "
          f"{store_bytes / set_bytes:6.3f}x  (goal <= 0.2x: "
          f"{'meets' if store_bytes / set_bytes <= 0.2 else 'misses'})")
    del as_set

    big = rng.integers(-(2**31), 2**31 - 1, 10**7, dtype=np.int32)
    big_counts = np.full(10**7 // 8, 8, dtype=np.int64)
    ours, theirs = medians(lambda: tl.IntStore.from_arrays(big, big_counts),
                           lambda: (np.copy(big), np.copy(big_counts)))
    row("from_arrays(10**7 values) vs np.copy of values and counts", ours, theirs, 2)

    for label, nan_share in (("random", 0.0), ("random, 1% NaN", 0.01)):
        doubles = rng.normal(size=10**6)
        doubles[rng.random(10**6) < nan_share] = np.nan
        work = [doubles.copy(), doubles.copy()]

        def refill():
            work[0][:] = doubles
            work[1][:] = doubles

        ours, theirs = medians(lambda: tl.sort(work[0]), lambda: work[1].sort(), setup=refill)
        row(f"sort(10**6 float64, {label}) vs ndarray.sort", ours, theirs, 0.25)
        copying = medians(lambda: np.sort(doubles))[0]
        row(f"sort(10**6 float64, {label}) vs np.sort (copies)", ours, copying, 0.25)
    sys.stdout.flush()


if __name__ == "__main__":
    main()

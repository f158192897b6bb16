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
- IntStore(lists) and IntStore().extend(lists) from those 10**6 rows as
  Python lists against set(map(tuple, lists)), and find_many of the keys as
  Python lists against the loop;
- pickle.loads of the store against from_arrays of its two arrays;
- IntStore.from_arrays of 10**7 values against np.copy of both arrays;
- sort of 10**6 random float64 in place against ndarray.sort (and np.sort,
  which also copies), without and with NaNs;
- store files of that store: save against np.save of its two arrays and an
  os.fsync of each; load, and map with a first find, against np.load of the
  arrays (read, or mapped with mmap_mode="r"), from_arrays and the first
  find, which builds the index the file carries. The files go to
  TARNWICK_BENCH_DIR (a folder on the disk to measure), or the system's
  temporary folder.
Each figure is the median of interleaved repeats. Run it with the
interpreter that has the package, from a release build or a pip install:
    PYTHONPATH=build-release/python /usr/bin/python3 bench/python_bench.py
"""
import os
import pickle
import statistics
import sys
import tempfile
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


def row(name, ours, theirs, goal, unit="ns"):
    ratio = ours / theirs
    scale = {"ns": 1e9, "ms": 1e3}[unit]
    verdict = "no goal" if goal is None else \
        f"goal <= {goal}x: {'meets' if ratio <= goal else 'misses'}"
    print(f"{name:58s} {ours * scale:12.3f} {unit} {theirs * scale:12.3f} {unit}  "
          f"{ratio:6.3f}x  ({verdict})")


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
    conversions(rows, key_lists, as_set, queries)
    del as_set

    pickles(store)
    files(store, values, lists, width)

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


def conversions(rows, key_lists, as_set, queries):
    """Stores and keys from Python lists of lists, against the set a Python
    user would build from them and the loop over the keys."""
    lists = rows.tolist()

    def extended():
        tl.IntStore().extend(lists)

    built, grown, baseline = medians(lambda: tl.IntStore(lists), extended,
                                     lambda: set(map(tuple, lists)), repeats=5)
    row(f"IntStore({len(lists)} lists of {rows.shape[1]}) vs set(map(tuple, lists))", built,
        baseline, 1.0, "ms")
    row("IntStore().extend(lists) vs set(map(tuple, lists))", grown, baseline, 1.0, "ms")

    store = tl.IntStore(lists)

    def loop_set():
        for k in key_lists:
            tuple(sorted(k)) in as_set

    many, loop = medians(lambda: store.find_many(key_lists), loop_set)
    row("find_many(list of lists), 1 thread vs tuple(sorted(k)) in s", many / queries,
        loop / queries, 0.5)


def pickles(store):
    """Unpickling goes through from_arrays: against from_arrays of the
    arrays it pickles (unpickled ones, whose dtypes are numpy's by value
    only), and against unpickling those arrays and from_arrays, which adds
    pickle's own copy of the bytes."""
    for protocol in (pickle.DEFAULT_PROTOCOL, pickle.HIGHEST_PROTOCOL):
        blob = pickle.dumps(store, protocol=protocol)
        arrays = pickle.dumps((store.values, store.counts), protocol=protocol)
        values, counts = pickle.loads(arrays)
        back, direct, both = medians(
            lambda: pickle.loads(blob), lambda: tl.IntStore.from_arrays(values, counts),
            lambda: tl.IntStore.from_arrays(*pickle.loads(arrays)))
        row(f"pickle.loads(store), protocol {protocol}, vs from_arrays", back, direct, 1.3, "ms")
        row(f"pickle.loads(store), protocol {protocol}, vs loads of arrays + from_arrays", back,
            both, 1.3, "ms")


def files(store, values, lists, width):
    counts = np.full(lists, width, dtype=np.int32)
    key = values[:width][::-1].copy()
    with tempfile.TemporaryDirectory(dir=os.environ.get("TARNWICK_BENCH_DIR")) as folder:
        path = os.path.join(folder, "store.tw")
        values_path = os.path.join(folder, "values.npy")
        counts_path = os.path.join(folder, "counts.npy")

        def np_save():
            for name, array in ((values_path, values), (counts_path, counts)):
                with open(name, "wb") as f:
                    np.save(f, array)
                    f.flush()
                    os.fsync(f.fileno())

        ours, theirs = medians(lambda: store.save(path), np_save)
        print(f"store file {os.path.getsize(path) / 2**20:.1f} MiB, the .npy files "
              f"{(os.path.getsize(values_path) + os.path.getsize(counts_path)) / 2**20:.1f} MiB")
        row("save (with index, atomic) vs np.save of both + fsync", ours, theirs, 2, "ms")

        def np_searchable(mmap_mode=None):
            s = tl.IntStore.from_arrays(np.load(values_path, mmap_mode=mmap_mode),
                                        np.load(counts_path, mmap_mode=mmap_mode))
            s.find(key)

        def np_read():
            np.load(values_path), np.load(counts_path)

        def np_map():
            np.load(values_path, mmap_mode="r"), np.load(counts_path, mmap_mode="r")

        def map_find():
            tl.IntStore.map(path).find(key)

        load, mapped, mapped_find, read, np_mapped, searchable = medians(
            lambda: tl.IntStore.load(path), lambda: tl.IntStore.map(path), map_find, np_read,
            np_map, np_searchable)
        row("load (with index) vs np.load + from_arrays + first find", load, searchable, 0.5,
            "ms")
        # Unchecked bytes against every checksum and the index's checks.
        row("load (with index) vs np.load of both arrays", load, read, None, "ms")
        row("map vs np.load(mmap_mode='r') of both arrays", mapped, np_mapped, 2, "ms")
        row("map + first find vs np.load + from_arrays + first find", mapped_find, searchable,
            0.01, "ms")


if __name__ == "__main__":
    main()

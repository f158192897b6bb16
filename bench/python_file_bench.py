#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Store files from Python against numpy's own files of the same two arrays.

For each store (random ints, consecutive ints, strided doubles with both
zero signs and NaN, near-repeated doubles), in 10**6 sub-lists of 8:
- IntStore.save / DoubleStore.save (atomic: temporary file, fsync, rename,
  folder fsync; the file carries the index, built before the timing)
  against np.save of the values and of the counts, each followed by
  f.flush() and os.fsync;
- load (every checksum, the counts and the index checked) against np.load
  of the two .npy files.
The runs are interleaved, REPEATS of each; the figures are medians, and the
ratio is ours over numpy's. Both read from the page cache: the files were
just written. Files go to TARNWICK_BENCH_DIR, else the temporary folder.
    PYTHONPATH=build/python /usr/bin/python3 bench/python_file_bench.py
"""
import os
import statistics
import sys
import tempfile
import time

import numpy as np

import tarnwick_lists as tl

REPEATS = 9
LOAD_GOAL = 2.0
SAVE_GOAL = 1.3


def medians(*fns):
    runs = [[] for _ in fns]
    for _ in range(REPEATS):
        for i, fn in enumerate(fns):
            start = time.perf_counter()
            fn()
            runs[i].append(time.perf_counter() - start)
    return [statistics.median(r) for r in runs]


def stores(lists, width):
    rng = np.random.default_rng(2027)
    n = lists * width
    strided = np.arange(n, dtype=np.float64) * 0.25
    strided[::7] = -0.0
    strided[3::11] = 0.0
    strided[5::13] = np.nan
    near = 1.0 + np.arange(n, dtype=np.float64) % 4 * np.finfo(np.float64).eps
    return [
        ("random int32", tl.IntStore, rng.integers(-2**31, 2**31, n, dtype=np.int32)),
        ("consecutive int32", tl.IntStore, np.arange(n, dtype=np.int32)),
        ("strided float64, +-0, NaN", tl.DoubleStore, strided),
        ("near-repeated float64", tl.DoubleStore, near),
    ]


def compare(name, cls, values, counts, folder):
    store = cls.from_arrays(values, counts)
    store.find(values[:1].tolist())  # builds the index, which the file then carries
    path = os.path.join(folder, "store.tw")
    values_path = os.path.join(folder, "values.npy")
    counts_path = os.path.join(folder, "counts.npy")

    def np_save():
        for where, array in ((values_path, values), (counts_path, counts)):
            with open(where, "wb") as f:
                np.save(f, array)
                f.flush()
                os.fsync(f.fileno())

    def np_load():
        np.load(values_path)
        np.load(counts_path)

    save, numpy_save = medians(lambda: store.save(path), np_save)
    load, numpy_load = medians(lambda: cls.load(path), np_load)
    loaded = cls.load(path)
    assert len(loaded) == len(store)
    for label, ours, theirs, goal in (("save", save, numpy_save, SAVE_GOAL),
                                      ("load", load, numpy_load, LOAD_GOAL)):
        ratio = ours / theirs
        verdict = "meets" if ratio <= goal else "misses"
        print(f"{name:28s} {label}  {ours * 1e3:9.2f} ms  numpy {theirs * 1e3:9.2f} ms  "
              f"{ratio:5.2f}x  (goal <= {goal}x: {verdict})")
    print(f"{'':28s} file {os.path.getsize(path) / 2**20:.1f} MiB, .npy files "
          f"{(os.path.getsize(values_path) + os.path.getsize(counts_path)) / 2**20:.1f} MiB")


def main():
    lists = int(sys.argv[1]) if len(sys.argv) > 1 else 10**6
    width = 8
    counts = np.full(lists, width, dtype=np.int32)
    print(f"tarnwick_lists from {tl.__file__}; {lists} sub-lists of {width}; "
          f"medians of {REPEATS} interleaved runs; load average {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory(dir=os.environ.get("TARNWICK_BENCH_DIR")) as folder:
        for name, cls, values in stores(lists, width):
            compare(name, cls, values, counts, folder)


if __name__ == "__main__":
    main()

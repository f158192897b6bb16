#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One find with a short key, called in a Python loop, against a set.

For keys of 4, 8 and 16 ints, a store of 10**6 sub-lists of that width:
- random: elements drawn from [0, 1000);
- consecutive: sub-list i holds i, i+1, ..., i+w-1;
- strided: sub-list i holds i, i+S, ..., i+(w-1)*S for S = 10**6 + 3;
and the same for one DoubleStore of random floats (keys of Python floats).
The keys are Python lists, their elements shuffled: hits are sub-lists of
the store, misses are sub-lists with one element moved out of the data's
range. Each loop over the keys runs `k in s`, `s.find(k)`, `s.count(k)`,
and the step a Python user would otherwise write, `tuple(sorted(k)) in
seen` with `seen` a set of the sub-lists as sorted tuples. Figures are
per call, the medians of interleaved repeats; the ratio is to the set
step. Run it with the interpreter that has the package, pinned to a core:
    PYTHONPATH=build/python taskset -c 12 /usr/bin/python3 bench/python_find_bench.py
"""
import gc
import random
import statistics
import time

import numpy as np

import tarnwick_lists as tl

LISTS = 10**6
KEYS = 200000
REPEATS = 7
STRIDE = 10**6 + 3
GOAL = 0.6


def rows_of(kind, width, rng):
    if kind == "random":
        return rng.integers(0, 1000, (LISTS, width), dtype=np.int64)
    step = 1 if kind == "consecutive" else STRIDE
    return np.arange(LISTS, dtype=np.int64)[:, None] + step * np.arange(width, dtype=np.int64)


def keys_of(rows, rng, miss_value, as_float=False):
    """Hits (shuffled sub-lists of rows) and misses (one element replaced)."""
    chosen = rows[rng.integers(0, len(rows), KEYS)]
    hits, misses = [], []
    for r in chosen:
        k = r.tolist()
        random.shuffle(k)
        hits.append(k)
        m = list(k)
        m[len(m) // 2] = miss_value
        misses.append(m)
    if as_float:
        hits = [[float(x) for x in k] for k in hits]
        misses = [[float(x) for x in k] for k in misses]
    return hits, misses


def loops(store, seen, keys):
    def contains():
        for k in keys:
            k in store  # noqa: B015

    def find():
        f = store.find
        for k in keys:
            f(k)

    def count():
        c = store.count
        for k in keys:
            c(k)

    def set_step():
        for k in keys:
            tuple(sorted(k)) in seen  # noqa: B015

    return [contains, find, count, set_step]


def medians(fns):
    runs = [[] for _ in fns]
    for _ in range(REPEATS):
        order = list(range(len(fns)))
        random.shuffle(order)
        for i in order:
            start = time.perf_counter()
            fns[i]()
            runs[i].append(time.perf_counter() - start)
    return [statistics.median(r) / KEYS * 1e9 for r in runs]


def measure(name, store, seen, hits, misses, worst):
    store.find(hits[0])  # brings the index up to date
    for what, keys in (("hit", hits), ("miss", misses)):
        ns = medians(loops(store, seen, keys))
        ratios = [x / ns[3] for x in ns[:3]]
        worst[0] = max(worst[0], *ratios)
        print(f"{name:22s} {what:4s} " + " ".join(f"{x:8.1f}" for x in ns) + "   " +
              " ".join(f"{r:6.3f}x" for r in ratios))


def main():
    rng = np.random.default_rng(2027)
    random.seed(2027)
    print(f"{LISTS} sub-lists, {KEYS} keys a loop, medians of {REPEATS} interleaved repeats; "
          "ns per call")
    print(f"{'data':22s} {'':4s} {'in':>8s} {'find':>8s} {'count':>8s} {'set':>8s}"
          f"   {'in/set':>7s} {'find/set':>7s} {'count/set':>7s}")
    worst = [0.0]
    for width in (4, 8, 16):
        for kind in ("random", "consecutive", "strided"):
            rows = rows_of(kind, width, rng)
            store = tl.IntStore(rows)
            seen = set(map(tuple, np.sort(rows, axis=1).tolist()))
            hits, misses = keys_of(rows, rng, -7)
            measure(f"int {kind} w={width}", store, seen, hits, misses, worst)
            del store, seen, rows
            gc.collect()
    rows = rng.random((LISTS, 8))
    store = tl.DoubleStore(rows)
    seen = set(map(tuple, np.sort(rows, axis=1).tolist()))
    hits, misses = keys_of(rows, rng, -7.5, as_float=True)
    measure("double random w=8", store, seen, hits, misses, worst)
    verdict = "meets" if worst[0] <= GOAL else "misses"
    print(f"worst ratio to the set step {worst[0]:.3f}x (goal <= {GOAL}x: {verdict})")


if __name__ == "__main__":
    main()

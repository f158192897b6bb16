# SPDX-License-Identifier: MIT
"""Searches run without the GIL: from many Python threads at once they give
the answers of one, and a store being searched meanwhile by another thread
either refuses to grow (BufferError) or grows between searches, never under
one."""
import threading
import time

import numpy as np

import tarnwick_lists as tl


def test_searches_from_many_threads_answer_as_one_and_appends_never_land_under_them():
    rng = np.random.default_rng(11)
    store = tl.IntStore.from_arrays(rng.integers(0, 30, 4 * 20000, dtype=np.int32),
                                    np.full(20000, 4))
    keys = tl.IntStore.from_arrays(rng.integers(0, 30, 4 * 3000, dtype=np.int32),
                                   np.full(3000, 4))
    expected = store.find_many(keys).tolist()
    failures = []
    stop = threading.Event()

    def search():
        while not stop.is_set():
            got = store.find_many(keys, threads=2)
            # Sub-lists appended meanwhile come last: the first matches
            # stay, and keys that had none may find one there.
            if any(e >= 0 and g != e or e < 0 and 0 <= g < 20000
                   for g, e in zip(got.tolist(), expected)):
                failures.append(got)
            time.sleep(0.0002)  # room for the appends between searches

    searchers = [threading.Thread(target=search) for _ in range(3)]
    for t in searchers:
        t.start()
    appended, refused = [], 0
    # Until some appends landed and some were refused, for 2 s at most.
    deadline = time.monotonic() + 2
    i = 0
    while (len(appended) < 50 or refused < 50) and time.monotonic() < deadline:
        i += 1
        try:
            store.append([i % 30, 99, 99, 99])
            appended.append(i % 30)
        except BufferError:
            refused += 1
    stop.set()
    for t in searchers:
        t.join()
    assert not failures
    assert len(appended) + refused == i and len(store) == 20000 + len(appended)
    for v in (0, 5, 29):
        at = 20000 + appended.index(v) if v in appended else None
        assert store.find([99, 99, v, 99]) == at

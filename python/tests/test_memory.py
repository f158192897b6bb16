# SPDX-License-Identifier: MIT
"""When memory runs out the calls raise MemoryError and leave the store as
it was. A child interpreter caps its own address space (RLIMIT_AS) past
what it holds, so that the next large block cannot be had."""
import os
import subprocess
import sys
import textwrap

import pytest

resource = pytest.importorskip("resource")

CHILD = textwrap.dedent("""
    import os
    import resource
    import sys
    import numpy as np
    import tarnwick_lists as tl

    rng = np.random.default_rng(1)
    big = np.zeros(3 * 10**7, np.int32)            # 120 MB, had before the cap
    many = tl.IntStore.from_arrays(rng.integers(0, 9, 2 * 10**6, dtype=np.int32),
                                   np.full(10**6, 2))  # its index would take ~20 MB
    small = tl.IntStore([[1, 2], [3]])
    saved = os.path.join(sys.argv[1], "many.tw")
    many.copy().save(saved)  # a copy, so that many still has no index

    def used():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[0]) * resource.getpagesize()

    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (used() + 8 * 2**20, hard))
    calls = [
        lambda: tl.IntStore.from_arrays(big, [len(big)]),
        lambda: small.append(big),
        lambda: small.extend(big.reshape(-1, 3)),
        lambda: small.extend([big, [1]]),
        lambda: many.find([1, 2]),
        lambda: many.find_many([[1, 2], [3]]),
        lambda: tl.IntStore.load(saved),
        lambda: tl.IntStore.map(saved),
        # Conversions numpy makes, each a block larger than the room left:
        # numpy's MemoryError must come through as it is.
        lambda: small.append(big[::2]),                 # strided: a contiguous copy
        lambda: small.append(big.view(np.int16)),       # widened to int64
        lambda: small.append(big.view(np.uint32)),      # widened to uint64
        lambda: small.extend(big.view(np.int16).reshape(-1, 4)),
        lambda: tl.DoubleStore([big]),                  # to float64
        lambda: tl.IntStore.from_arrays(big[:0], np.zeros(len(big), np.int32)),  # counts to int64
        lambda: tl.IntStore.from_arrays(big.view(np.int16), [2 * len(big)]),
        lambda: tl.DoubleStore.from_arrays(big, [len(big)]),
        lambda: many.find(big[::2]),
        lambda: many.find_many([big.view(np.int16)]),
    ]
    raised = []
    for call in calls:
        try:
            call()
            raised.append("nothing")
        except MemoryError:
            raised.append("MemoryError")
        except Exception as e:
            raised.append(type(e).__name__)
    # Past the most sub-lists or elements a store holds: refused before a
    # conversion of the counts (8 bytes each) or a copy of the rows is
    # tried, by a limit and not for memory.
    zeros = np.broadcast_to(np.int32(0), (2**30,))   # no memory behind it
    for call in (lambda: tl.IntStore.from_arrays(big[:0], zeros),
                 lambda: tl.DoubleStore.from_arrays(np.zeros(0), zeros),
                 lambda: tl.IntStore.from_arrays(big[:0], np.broadcast_to(np.uint64(0), (2**30,))),
                 # 2-D arrays: empty rows past the most sub-lists, and rows
                 # that are not contiguous, past the most elements
                 lambda: tl.IntStore(np.zeros((2**30, 0), np.int32)),
                 lambda: small.extend(np.broadcast_to(np.int32(0), (2**15, 2**15))),
                 lambda: tl.DoubleStore(np.broadcast_to(0.0, (2**14, 2**14)))):
        try:
            call()
            raised.append("nothing")
        except Exception as e:
            raised.append(type(e).__name__)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(" ".join(raised))
    # As they were, and working once memory is there again.
    print(small.values.tolist(), small.counts.tolist(), len(many))
    print(many.find(many[10]) <= 10, small.find([2, 1]))
""")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
def test_calls_that_run_out_of_memory_raise_memory_error_and_change_nothing(tmp_path):
    result = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path)], capture_output=True,
                            text=True,
                            env=dict(os.environ), timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        " ".join(["MemoryError"] * 18 + ["OverflowError"] * 6),
        "[1, 2, 3] [2, 1] 1000000",
        "True 0",
    ]

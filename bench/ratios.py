#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints, as a Markdown table, the time ratio of each library benchmark to
its baseline from a Google Benchmark JSON file (--benchmark_out=FILE)."""
import json
import sys

# (library benchmark, baseline benchmark, what the ratio shows)
DOUBLE_CLASSES = ['kOneNaN', 'kNaNs', 'kSignedZeros', 'kReversedOneNaN', 'kSortedNaNs', 'kOneNaNZeros', 'kNaNsZeros', 'kReversedOneNaNZeros']

PAIRS = [
    ("appendList<IntList>", "reallocLoop<int32_t>", "appendInt / bare realloc loop"),
    ("appendList<IntList>", "vectorPushBack<int32_t>", "appendInt / std::vector::push_back"),
    ("appendList<DoubleList>", "reallocLoop<double>", "appendDouble / bare realloc loop"),
    ("appendList<DoubleList>", "vectorPushBack<double>", "appendDouble / std::vector::push_back"),
    ("copyList<IntList>", "memcpyList<int32_t>", "copyIntList / memcpy"),
    ("copyList<DoubleList>", "memcpyList<double>", "copyDoubleList / memcpy"),
    ("sortList<IntList, kRandom>", "stdSort<int32_t, kRandom>", "sortIntList / std::sort, random"),
    ("sortList<IntList, kSorted>", "stdSort<int32_t, kSorted>", "sortIntList / std::sort, sorted"),
    ("sortList<IntList, kReversed>", "stdSort<int32_t, kReversed>", "sortIntList / std::sort, reversed"),
    ("sortList<DoubleList, kRandom>", "stdSort<double, kRandom>", "sortDoubleList / std::sort, random"),
    ("sortList<DoubleList, kSorted>", "stdSort<double, kSorted>", "sortDoubleList / std::sort, sorted"),
    ("sortList<DoubleList, kReversed>", "stdSort<double, kReversed>", "sortDoubleList / std::sort, reversed"),
    ("sortDoubleClass<kOneNaN>", "stdSortWithoutNaNs<kOneNaN>", "sortDoubleList / std::sort without NaNs, one NaN"),
    ("sortDoubleClass<kNaNs>", "stdSortWithoutNaNs<kNaNs>", "sortDoubleList / std::sort without NaNs, 1% NaNs"),
    ("sortDoubleClass<kSignedZeros>", "stdSortWithoutNaNs<kSignedZeros>", "sortDoubleList / std::sort without NaNs, 1% of each zero"),
    ("sortDoubleClass<kReversedOneNaN>", "stdSortWithoutNaNs<kReversedOneNaN>", "sortDoubleList / std::sort without NaNs, reversed, one NaN"),
    ("sortDoubleClass<kSortedNaNs>", "stdSortWithoutNaNs<kSortedNaNs>", "sortDoubleList / std::sort without NaNs, sorted, a NaN every 100"),
    ("sortDoubleClass<kOneNaNZeros>", "stdSortWithoutNaNs<kOneNaNZeros>", "sortDoubleList / std::sort without NaNs, one NaN, 1% of each zero"),
    ("sortDoubleClass<kNaNsZeros>", "stdSortWithoutNaNs<kNaNsZeros>", "sortDoubleList / std::sort without NaNs, 1% NaNs, 1% of each zero"),
    ("sortDoubleClass<kReversedOneNaNZeros>", "stdSortWithoutNaNs<kReversedOneNaNZeros>", "sortDoubleList / std::sort without NaNs, reversed, one NaN, 1% of each zero"),
    ("copyIntoEmpty", "mallocMemcpy", "copyIntList into an empty list / malloc + memcpy"),
    ("storeBuildBulk", "storeBuildVectors", "addIntLists, S lists of 8 / std::vector CSR builder"),
    ("storeBuildOneByOne", "storeBuildSumPerAdd", "S addIntList calls / one int64 sum over the counts per add"),
    ("storeWalkCursor", "storeWalkRaw", "walk with nextIntSubList / running-offset loop"),
    ("storeWalkByIndex", "storeWalkRaw", "walk with getIntSubList(i) / running-offset loop"),
    ("findFirst<IntList>", "sortEachThenPass<IntList>", "first findIntList / std::sort each sub-list + pass"),
    ("findRepeated<IntList>", "readStore<IntList>", "repeated findIntList / one pass over the store"),
    ("findFirst<DoubleList>", "sortEachThenPass<DoubleList>", "first findDoubleList / std::sort each sub-list + pass"),
    ("findRepeated<DoubleList>", "readStore<DoubleList>", "repeated findDoubleList / one pass over the store"),
    # The index against the floor table of bench/floor_table.h
    # (bench/index_bench); both batches take 1024 keys an iteration.
    ("mixedIndexQuery<int32_t>", "floorQuery<int32_t>", "findIntListInIndex / floor table, one key"),
    ("mixedIndexBatch<int32_t>", "floorBatch<int32_t, 16>", "findIntListsInIndex / floor table, groups of 16"),
    ("mixedIndexBatch<int32_t>", "floorBatch<int32_t, 32>", "findIntListsInIndex / floor table, groups of 32"),
    ("mixedIndexQuery<double>", "floorQuery<double>", "findDoubleListInIndex / floor table, one key"),
    ("mixedIndexBatch<double>", "floorBatch<double, 16>", "findDoubleListsInIndex / floor table, groups of 16"),
    ("mixedIndexBatch<double>", "floorBatch<double, 32>", "findDoubleListsInIndex / floor table, groups of 32"),
    # The C++ face (bench/cpp_face_bench).
    ("cppListPushBack<int32_t>", "cppVectorPushBack<int32_t>", "List<int32_t>::push_back / std::vector::push_back"),
    ("cppListPushBack<double>", "cppVectorPushBack<double>", "List<double>::push_back / std::vector::push_back"),
    ("cppStoreAdds", "cppVectorCsrAdds", "single Store::add calls / two-std::vector CSR builder"),
    ("cppStoreRangeFor", "cppOffsetLoop", "range-for over a Store / running-offset loop"),
    ("cppStoreFinds", "cppUnorderedMapFinds", "10^5 Store::find / unordered_map of sorted copies"),
    ("cppStoreIndexReads", "cppCsrIndexReads", "10^7 random Store::operator[] reads / CSR pair of std::vector"),
    ("cppStoreUnique", "cppUnorderedSetUnique", "Store::unique of 10^6 itemsets / unordered_set of sorted copies (arg 0 random, 1 structured)"),
    ("cppStoreUnique", "abslSetUnique", "Store::unique of 10^6 itemsets / absl::flat_hash_set of sorted copies"),
    ("cppStoreUnique", "cppFindManySelfUnique", "Store::unique of 10^6 itemsets / find_many of itself + adds"),
]


UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load_times(path):
    """Seconds by benchmark name and argument: with repetitions the
    medians, otherwise the single runs."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    medians = [r for r in runs if r.get("aggregate_name") == "median"]
    times = {}
    for run in medians or runs:
        name, _, arg = run["run_name"].rpartition("/")
        times.setdefault(name, {})[int(arg)] = run["real_time"] * UNITS[run["time_unit"]]
    return times


def ratio_table(times, pairs, title="ratio", digits=".2f"):
    """Prints a Markdown table of the time ratio of each (benchmark,
    baseline, label) pair, a column for each argument the benchmarks ran
    with, blank where either time is missing; returns those arguments."""
    sizes = sorted({size for name, _, _ in pairs for size in times.get(name, {})})
    print(f"| {title} | " + " | ".join(f"{s:,}" for s in sizes) + " |")
    print("|---|" + "---:|" * len(sizes))
    for name, base, label in pairs:
        cells = []
        for s in sizes:
            a, b = times.get(name, {}).get(s), times.get(base, {}).get(s)
            cells.append(f"{a / b:{digits}}" if a and b else "")
        print(f"| {label} | " + " | ".join(cells) + " |")
    print()
    return sizes


def main(path):
    times = load_times(path)
    sizes = ratio_table(times, PAIRS)
    # Growth: time at 10n over time at n. n log n predicts a little over 10
    # (about 11.7 from 10^5 to 10^6); linear cost predicts 10.
    growth = ["sortList<IntList, kRandom>", "sortList<DoubleList, kRandom>",
              *[f"sortDoubleClass<{k}>" for k in DOUBLE_CLASSES],
              "findFirst<IntList>", "findRepeated<IntList>",
              "storeBuildBulk", "storeBuildOneByOne", "storeWalkCursor", "storeWalkByIndex",
              "findFirst<DoubleList>", "findRepeated<DoubleList>"]
    print("| time at 10n / time at n | " + " | ".join(f"{s:,} to {s * 10:,}" for s in sizes[:-1]) + " |")
    print("|---|" + "---:|" * (len(sizes) - 1))
    for name in growth:
        t = times.get(name, {})
        cells = [f"{t[s * 10] / t[s]:.1f}" if s in t and s * 10 in t else "" for s in sizes[:-1]]
        print(f"| {name} | " + " | ".join(cells) + " |")
    print()
    print("| getSubList | first | middle | last |")
    print("|---|---:|---:|---:|")
    for name in ("getSubList<IntList>", "getSubList<DoubleList>"):
        t = times.get(name, {})
        print(f"| {name} (ns) | " + " | ".join(f"{t.get(i, 0) * 1e9:.0f}" for i in range(3)) + " |")


if __name__ == "__main__":
    main(sys.argv[1])

# SPDX-License-Identifier: MIT
"""Store files: what save writes, load and map give back, bit for bit and
with the same find answers as the model; damaged, missing and mismatched
files raise; a mapped store is read-only and its views keep it alive."""
import gc
import os
import pathlib
import pickle
import struct
import subprocess
import sys

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import model
import tarnwick_lists as tl

INTS = st.integers(min_value=-3, max_value=3) | st.sampled_from([-(2**31), 2**31 - 1])
NAN_PAYLOAD = struct.unpack("<d", struct.pack("<q", 0x7FF4000000000123))[0]  # signalling, payload
DOUBLES = st.sampled_from([0.0, -0.0, 1.0, 1.0 + 4e-13, 2.5, float("inf"), float("-inf"),
                           float("nan"), -float("nan"), NAN_PAYLOAD, 5e-324])
KINDS = [(tl.IntStore, INTS, model.int_match), (tl.DoubleStore, DOUBLES, model.double_match)]


def reopen(cls, how, path):
    return getattr(cls, how)(path)


def as_bits(store):
    return [model.bits(v.tolist()) for v in store]


@pytest.mark.parametrize("how", ["load", "map"])
@pytest.mark.parametrize("kind", KINDS, ids=["int", "double"])
@settings(max_examples=40, deadline=None)
@given(data=st.data())
def test_a_saved_store_comes_back_bit_for_bit_and_finds_as_the_model(tmp_path_factory, kind, how,
                                                                     data):
    cls, elements, match = kind
    lists = data.draw(st.lists(st.lists(elements, max_size=5).map(tuple), max_size=150))
    keys = data.draw(st.lists(st.lists(elements, max_size=5), max_size=6))
    keys += [list(reversed(sub)) for sub in lists[::37]]
    path = tmp_path_factory.mktemp("files") / "store.tw"
    cls(lists).save(path)
    back = reopen(cls, how, path)
    assert back.mapped == (how == "map")
    assert as_bits(back) == [model.bits(sub) for sub in lists]
    assert back.counts.tolist() == [len(sub) for sub in lists]
    assert back.offsets.tolist() == np.cumsum([0] + [len(sub) for sub in lists]).tolist()
    indexed = back._nbytes()
    for key in keys:
        assert back.find(key) == model.find(lists, key, match)
        assert back.find_all(key).tolist() == model.find_all(lists, key, match)
    expected = [model.find(lists, k, match) for k in keys]
    assert back.find_many(keys).tolist() == [-1 if at is None else at for at in expected]
    # The file's index answered: the finds built none.
    assert back._nbytes() == indexed


@pytest.mark.parametrize("how", ["load", "map"])
@pytest.mark.parametrize("cls", [tl.IntStore, tl.DoubleStore], ids=["int", "double"])
@pytest.mark.parametrize("lists", [[], [[]], [[], [], []]], ids=["no sub-lists", "one empty",
                                                                 "three empty"])
def test_empty_stores_and_empty_sub_lists_come_back(tmp_path, cls, how, lists):
    cls(lists).save(tmp_path / "empty.tw")
    back = reopen(cls, how, tmp_path / "empty.tw")
    assert [v.tolist() for v in back] == lists and back.values.tolist() == []
    assert back.find([]) == (0 if lists else None) and back.count([]) == len(lists)


@pytest.mark.parametrize("how", ["load", "map"])
def test_a_loaded_or_mapped_store_finds_what_it_holds_past_every_mark(tmp_path, how):
    rng = np.random.default_rng(3)
    counts = rng.integers(0, 6, 1000)
    store = tl.IntStore.from_arrays(rng.integers(0, 50, counts.sum(), dtype=np.int32), counts)
    store.save(tmp_path / "big.tw")
    back = reopen(tl.IntStore, how, tmp_path / "big.tw")
    for i in (0, 63, 64, 65, 500, 999):
        assert back[i].tolist() == store[i].tolist() and back[-1000 + i].tolist() == store[i].tolist()
        assert back.find(store[i][::-1]) == store.find(store[i])
    assert back[100:300:7] == store[100:300:7]
    assert back.find_many(store, threads=3).tolist() == store.find_many(store).tolist()


def test_save_takes_str_bytes_and_path_like_and_replaces_the_file_whole(tmp_path):
    store = tl.IntStore([[1, 2], [3]])
    for path in (str(tmp_path / "a.tw"), os.fsencode(tmp_path / "b.tw"), tmp_path / "c.tw"):
        tl.IntStore([[9] * 100]).save(path)
        store.save(path)
        assert tl.IntStore.load(path) == store and tl.IntStore.map(path) == store
    assert sorted(os.listdir(tmp_path)) == ["a.tw", "b.tw", "c.tw"]  # no temporary files left


def byte_positions(path):
    """One position in each part of a file: the header's magic, its list
    count, the counts, the elements, the index's seed, and the last padding
    byte."""
    header = struct.unpack("<8sIIII13Q", path.read_bytes()[:128])
    counts_at, elements_at, index_at = header[7], header[9], header[11]
    return {"magic": 0, "list count": 24, "counts": counts_at + 1, "elements": elements_at + 2,
            "index": index_at + 8, "padding": path.stat().st_size - 1}


def damaged(path, at):
    data = bytearray(path.read_bytes())
    data[at] ^= 0x10
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("part", ["magic", "list count", "counts", "elements", "index", "padding",
                                  "truncated", "one byte more"])
def test_a_damaged_file_raises_bad_file_error(tmp_path, part):
    path = tmp_path / "store.tw"
    store = tl.IntStore([[1, 2, 3], [4], [5, 6]] * 30)
    store.save(path)
    size = path.stat().st_size
    if part == "truncated":
        os.truncate(path, size - 64)
    elif part == "one byte more":
        path.write_bytes(path.read_bytes() + b"\0")
    else:
        damaged(path, byte_positions(path)[part])
    with pytest.raises(tl.BadFileError):
        tl.IntStore.load(path)
    with pytest.raises(tl.BadFileError):
        tl.IntStore.map(path, verify=True)
    assert issubclass(tl.BadFileError, ValueError)
    # A plain map checks the header and the sizes, not the sections.
    if part in ("magic", "list count", "truncated", "one byte more"):
        with pytest.raises(tl.BadFileError):
            tl.IntStore.map(path)


@pytest.mark.parametrize("saved, opened", [(tl.IntStore, tl.DoubleStore),
                                           (tl.DoubleStore, tl.IntStore)], ids=["int as double",
                                                                                "double as int"])
def test_a_file_of_the_other_element_type_is_a_bad_file_that_says_so(tmp_path, saved, opened):
    saved([[1, 2]]).save(tmp_path / "other.tw")
    for how in ("load", "map"):
        with pytest.raises(tl.BadFileError, match=f"read it with {saved.__name__}"):
            reopen(opened, how, tmp_path / "other.tw")


def test_missing_files_and_folders_raise_os_errors_with_the_path(tmp_path):
    missing = tmp_path / "missing.tw"
    for call, target in ((tl.IntStore.load, missing), (tl.DoubleStore.map, missing),
                         (tl.IntStore([[1]]).save, tmp_path / "no" / "x.tw")):
        with pytest.raises(FileNotFoundError) as caught:
            call(target)
        assert caught.value.filename == str(target)
    with pytest.raises(tl.BadFileError):  # a file that is no store file at all
        (tmp_path / "text.tw").write_text("hello")
        tl.IntStore.load(tmp_path / "text.tw")
    with pytest.raises(IsADirectoryError):
        tl.IntStore([[1]]).save(tmp_path)
    with pytest.raises(TypeError):
        tl.IntStore.load(3.5)


@pytest.mark.parametrize("cls", [tl.IntStore, tl.DoubleStore], ids=["int", "double"])
def test_a_mapped_store_refuses_changes_and_copies_to_one_that_takes_them(tmp_path, cls):
    cls([[1, 2], [3]]).save(tmp_path / "s.tw")
    mapped = cls.map(tmp_path / "s.tw")
    for change in (lambda: mapped.append([4]), lambda: mapped.extend([[4], [5]]),
                   lambda: mapped.extend(mapped)):
        with pytest.raises(TypeError, match="read-only"):
            change()
    assert [v.tolist() for v in mapped] == [[1, 2], [3]]
    for view in (mapped[0], mapped.values, mapped.counts):
        assert not view.flags.writeable
        with pytest.raises(ValueError):
            view[0] = 7
    copy = mapped.copy()
    copy.append([4])
    assert not copy.mapped and [v.tolist() for v in copy] == [[1, 2], [3], [4]]
    restored = pickle.loads(pickle.dumps(mapped))
    assert not restored.mapped and restored == mapped


def test_views_of_a_mapped_store_outlive_it_over_the_file_pages(tmp_path):
    tl.DoubleStore([[1.5, -0.0], [], [2.5]]).save(tmp_path / "s.tw")
    mapped = tl.DoubleStore.map(tmp_path / "s.tw")
    first, values, counts = mapped[0], mapped.values, mapped.counts
    assert not np.shares_memory(values, mapped.copy().values)
    del mapped
    gc.collect()
    # Replacing the file leaves the mapping as it was.
    tl.DoubleStore([[9.0] * 40]).save(tmp_path / "s.tw")
    assert model.bits(first.tolist()) == model.bits([1.5, -0.0])
    assert values.tolist() == [1.5, -0.0, 2.5] and counts.tolist() == [2, 0, 1]


def test_a_store_saved_after_growing_carries_an_index_of_every_sub_list(tmp_path):
    store = tl.IntStore([[1, 2]])
    assert store.find([2, 1]) == 0
    store.extend([[3, 4]] * 100)
    store.save(tmp_path / "s.tw")
    back = tl.IntStore.load(tmp_path / "s.tw")
    before = back._nbytes()
    assert back.find_all([4, 3]).tolist() == list(range(1, 101))
    assert back._nbytes() == before
    back.append([4, 3])  # a loaded store grows, and its index follows
    assert back.count([3, 4]) == 101


def xxh64(data, seed=0):
    """XXH64 as published, written out plainly: the checksum of every part
    of a store file."""
    p1, p2, p3, p4, p5 = (0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9,
                          0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5)
    mask = 2**64 - 1

    def rotl(x, r):
        return ((x << r) | (x >> (64 - r))) & mask

    def lane(acc, value):
        return rotl((acc + value * p2) & mask, 31) * p1 & mask

    n, at = len(data), 0
    if n >= 32:
        v = [(seed + p1 + p2) & mask, (seed + p2) & mask, seed, (seed - p1) & mask]
        while at + 32 <= n:
            words = struct.unpack_from("<4Q", data, at)
            v = [lane(a, w) for a, w in zip(v, words)]
            at += 32
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & mask
        for a in v:
            h = ((h ^ lane(0, a)) * p1 + p4) & mask
    else:
        h = (seed + p5) & mask
    h = (h + n) & mask
    while at + 8 <= n:
        h = (rotl(h ^ lane(0, struct.unpack_from("<Q", data, at)[0]), 27) * p1 + p4) & mask
        at += 8
    if at + 4 <= n:
        h = (rotl(h ^ (struct.unpack_from("<I", data, at)[0] * p1 & mask), 23) * p2 + p3) & mask
        at += 4
    for byte in data[at:]:
        h = rotl(h ^ (byte * p5 & mask), 11) * p1 & mask
    h = (h ^ (h >> 33)) * p2 & mask
    h = (h ^ (h >> 29)) * p3 & mask
    return h ^ (h >> 32)


def without_index(path):
    """Rewrites a store file as one saved without an index: the index
    section cut off, its header fields zero, the header's checksum anew."""
    data = bytearray(path.read_bytes())
    assert xxh64(bytes(data[:120])) == struct.unpack_from("<Q", data, 120)[0]
    index_at = struct.unpack_from("<Q", data, 72)[0]
    assert index_at != 0
    struct.pack_into("<QQ", data, 72, 0, 0)        # index offset and size
    struct.pack_into("<Q", data, 104, 0)           # index checksum
    struct.pack_into("<Q", data, 112, index_at)    # file size
    struct.pack_into("<Q", data, 120, xxh64(bytes(data[:120])))
    path.write_bytes(bytes(data[:index_at]))


@pytest.mark.parametrize("how", ["load", "map"])
def test_a_file_without_an_index_reads_back_and_its_first_find_builds_one(tmp_path, how):
    lists = [[i % 7, i % 3] for i in range(200)]
    tl.IntStore(lists).save(tmp_path / "s.tw")
    without_index(tmp_path / "s.tw")
    back = reopen(tl.IntStore, how, tmp_path / "s.tw")
    assert [v.tolist() for v in back] == lists and back[130].tolist() == lists[130]
    before = back._nbytes()
    assert back.find_all([2, 6]).tolist() == model.find_all(lists, [2, 6], model.int_match)
    assert back._nbytes() > before
    back.save(tmp_path / "again.tw")  # with the index built in memory
    assert struct.unpack_from("<Q", (tmp_path / "again.tw").read_bytes(), 72)[0] != 0


@pytest.mark.parametrize("index", [True, False], ids=["with index", "without index"])
def test_mapped_counts_past_the_file_elements_raise_bad_file_error(tmp_path, index):
    path = tmp_path / "s.tw"
    tl.IntStore([[1, 2], [3]] * 50).save(path)
    if not index:
        without_index(path)
    data = bytearray(path.read_bytes())
    # A count past the elements, where the index's probes do not look: the
    # map's pass over the counts refuses it, with an index or without.
    struct.pack_into("<i", data, 128 + 4 * 61, 10**6)
    path.write_bytes(bytes(data))
    with pytest.raises(tl.BadFileError):
        tl.IntStore.map(path)
    with pytest.raises(tl.BadFileError):
        tl.IntStore.map(path, verify=True)


def resealed(data):
    """The checksums of every section and of the header computed anew over
    `data` (a bytearray of a store file), as a forger would: so that what
    follows is met by the checks behind the checksums."""
    counts_at, elements_at, index_at, size = (struct.unpack_from("<Q", data, at)[0]
                                              for at in (40, 56, 72, 112))
    elements_end = index_at if index_at else size
    struct.pack_into("<Q", data, 88, xxh64(bytes(data[counts_at:elements_at])))
    struct.pack_into("<Q", data, 96, xxh64(bytes(data[elements_at:elements_end])))
    if index_at:
        struct.pack_into("<Q", data, 104, xxh64(bytes(data[index_at:size])))
    struct.pack_into("<Q", data, 120, xxh64(bytes(data[:120])))
    return data


def forged_count(data, at, value):
    struct.pack_into("<i", data, 128 + 4 * at, value)


def forged_mark(data, at, change):
    """Mark `at` of the index (where sub-list 64 * at begins) changed by
    the function `change` of its value."""
    index_at = struct.unpack_from("<Q", data, 72)[0]
    buckets, _, members = struct.unpack_from("<III", data, index_at + 16)
    marks_at = index_at + (64 + 64 * buckets + 16 * members + 63) // 64 * 64
    old = struct.unpack_from("<I", data, marks_at + 4 * at)[0]
    struct.pack_into("<I", data, marks_at + 4 * at, change(old))


FORGERIES = {
    # Counts past the elements: a copy would read past the mapped pages.
    "a count past the elements": lambda d: forged_count(d, 61, 10**6),
    "the last count past the elements": lambda d: forged_count(d, 299, 2**31 - 1),
    "a negative count": lambda d: forged_count(d, 70, -5),
    # Counts that still add up, but not to where the marks say sub-lists
    # begin.
    "counts moved between sub-lists": lambda d: (forged_count(d, 10, 6), forged_count(d, 130, 0)),
    "a mark past the elements": lambda d: forged_mark(d, 1, lambda old: 2**31),
    "a mark one element off": lambda d: forged_mark(d, 2, lambda old: old + 1),
    "the last mark at the end of the elements": lambda d: forged_mark(d, 4, lambda old: 600),
}

# Every way the package reads a mapped store, each of which must raise
# BadFileError or answer; what it copies must be a sound store.
FORGED_CHILD = """
import pickle, sys
import tarnwick_lists as tl
path = sys.argv[1]
try:
    m = tl.IntStore.map(path)
except tl.BadFileError:
    print("refused at map")
    sys.exit(0)
keys = [[1, 2], [3], [2, 1], [], [9, 9]]
reads = {
    "find": lambda: [m.find(k) for k in keys],
    "in": lambda: [k in m for k in keys],
    "count": lambda: [m.count(k) for k in keys],
    "find_all": lambda: [m.find_all(k).tolist() for k in keys],
    "find_many": lambda: m.find_many(keys).tolist(),
    "find_many, threads": lambda: m.find_many(keys * 500, threads=3).tolist(),
    "as keys": lambda: tl.IntStore([[1, 2], [3]]).find_many(m).tolist(),
    "index": lambda: [m[i].tolist() for i in (0, 10, 61, 64, 70, 130, 200, 299)],
    "iterate": lambda: [v.tolist() for v in m],
    "slice": lambda: m[5:250:3],
    "repr": lambda: repr(m),
    "offsets": lambda: m.offsets.tolist(),
    "==": lambda: m == m,
}
copies = {
    "copy": lambda: m.copy(),
    "IntStore(m)": lambda: tl.IntStore(m),
    "extend(m)": lambda: (lambda s: (s.extend(m), s)[1])(tl.IntStore()),
    "pickle": lambda: pickle.loads(pickle.dumps(m)),
}
for name, read in list(reads.items()) + list(copies.items()):
    try:
        got = read()
    except tl.BadFileError:
        continue
    if name in copies:
        assert got.counts.sum() == len(got.values), name
        got.save(path + ".copy")
        assert tl.IntStore.load(path + ".copy") == got, name
try:
    m.save(path + ".again")
    tl.IntStore.load(path + ".again")
except tl.BadFileError:
    pass
print("answered")
"""


@pytest.mark.parametrize("index", [True, False], ids=["with index", "without index"])
@pytest.mark.parametrize("forgery", FORGERIES, ids=list(FORGERIES))
def test_a_forged_file_with_its_checksums_resealed_is_refused_or_answers_without_crashing(
        tmp_path, forgery, index):
    path = tmp_path / "forged.tw"
    tl.IntStore([[1, 2], [3], [4, 5, 6]] * 100).save(path)
    if not index:
        if "mark" in forgery:
            pytest.skip("a file without an index has no marks")
        without_index(path)
    data = bytearray(path.read_bytes())
    FORGERIES[forgery](data)
    path.write_bytes(bytes(resealed(data)))
    with pytest.raises(tl.BadFileError):
        tl.IntStore.load(path)
    result = subprocess.run([sys.executable, "-c", FORGED_CHILD, str(path)], capture_output=True,
                            text=True, env=dict(os.environ), timeout=120)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.strip() in ("refused at map", "answered")


def entry_naming(data, number):
    """Where an entry of the index (in a bucket, no chain's) names sub-list
    `number`, and the entry."""
    index_at = struct.unpack_from("<Q", data, 72)[0]
    buckets = struct.unpack_from("<I", data, index_at + 16)[0]
    for b in range(buckets):
        at = index_at + 64 + 64 * b
        header = struct.unpack_from("<Q", data, at)[0]
        for k in range(7):
            if (header >> (8 * k)) & 0xFF == 0:
                break
            entry = struct.unpack_from("<Q", data, at + 8 + 8 * k)[0]
            if entry >> 58 != 63 and entry & (2**29 - 1) == number:
                return at + 8 + 8 * k, entry
    raise AssertionError(f"no entry names sub-list {number}")


@pytest.mark.parametrize("named", [3, 63, 99], ids=["sub-list 3", "sub-list 63", "the last"])
def test_a_mapped_index_whose_entry_was_renamed_answers_only_real_matches(tmp_path, named):
    # The entry of sub-list 70 made to name another sub-list of two other
    # elements, its offset kept, the checksums recomputed: a load refuses
    # the file, a plain map takes it, and no read of the map reports the
    # renamed sub-list for the key of sub-list 70.
    lists = [(k, k + 1000) for k in range(100)]
    path = tmp_path / "renamed.tw"
    tl.IntStore(lists).save(path)
    data = bytearray(path.read_bytes())
    at, entry = entry_naming(data, 70)
    struct.pack_into("<Q", data, at, entry & ~(2**29 - 1) | named)
    path.write_bytes(bytes(resealed(data)))
    with pytest.raises(tl.BadFileError):
        tl.IntStore.load(path)
    with pytest.raises(tl.BadFileError):
        tl.IntStore.map(path, verify=True)
    m = tl.IntStore.map(path)
    for key in ([70, 1070], [1070, 70], list(lists[named])):
        real = model.find_all(lists, key, model.int_match)
        assert m.find(key) in real + [None]
        assert set(m.find_all(key).tolist()) <= set(real)
        assert m.count(key) <= len(real)
        assert m.find_many([key, key]).tolist()[0] in real + [-1]
        assert (key in m) <= bool(real)

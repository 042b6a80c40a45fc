"""vrk.hdf5.read and vrk.hdf5.write: a dataset's chunks coded on a pool of threads, as the filter codes them."""

import os
import subprocess
import threading

import numpy as np
import pytest

import vrk
from conftest import synthetic_image

h5py = pytest.importorskip("h5py")
vrk_hdf5 = pytest.importorskip("vrk.hdf5")

if vrk_hdf5.plugin_dir is None or not h5py.h5z.filter_avail(vrk_hdf5.FILTER_ID):
    pytest.skip("the HDF5 plugin is not built (VRK_HDF5=OFF)", allow_module_level=True)

# These stacks cut their frames on purpose, to have chunks at the edges and within frames.
pytestmark = pytest.mark.filterwarnings("ignore:.*cut its frames:UserWarning")


def frames(seed, count, shape, bits):
    return np.stack([synthetic_image(seed + i, shape, bits) for i in range(count)])


def signed(image, bits):
    return (image.astype(np.int32) - (1 << (bits - 1))).astype(np.int8 if bits == 8 else np.int16)


# (data, chunks, filter options): 5 frames of 70 x 90 in chunks of 2 x 40 x 48 leave edge chunks on every axis.
KINDS = {
    "u8": (lambda: frames(1, 5, (70, 90), 8), (2, 40, 48), {}),
    "u16-little": (lambda: frames(2, 5, (70, 90), 16).astype("<u2"), (2, 40, 48), {}),
    "u16-big": (lambda: frames(3, 5, (70, 90), 16).astype(">u2"), (2, 40, 48), {}),
    "12-bit": (lambda: frames(4, 5, (70, 90), 12), (2, 40, 48), dict(bits=12, fast=True)),
    "i16": (lambda: signed(frames(5, 5, (70, 90), 16), 16), (2, 40, 48), {}),
    "i16-12-bit-big": (lambda: signed(frames(6, 5, (70, 90), 12), 12).astype(">i2"), (2, 40, 48), dict(bits=12)),
    "i8": (lambda: signed(frames(7, 5, (70, 90), 8), 8), (2, 40, 48), {}),
    "colour": (lambda: frames(8, 3, (50, 70, 3), 8), (1, 40, 48, 3), dict(colour=True)),
    "near-lossless": (lambda: frames(9, 5, (70, 90), 12), (2, 40, 48), dict(loss_factor=3, graphics=True, bits=12)),
}

SELECTIONS = [
    (),
    np.s_[...],
    np.s_[1],
    np.s_[-1],
    np.s_[1:4, 30:50, 40:60],  # across chunk edges on every axis
    np.s_[::2, 5:69:7, ::13],
    np.s_[-3:, -45:-2, 60:],  # the edge chunks, from the end
    np.s_[:, :, 47],
    np.s_[2, 39, ...],
    np.s_[-2, 3, 4],  # one sample: a numpy scalar
    np.s_[3:1],  # nothing
]


@pytest.fixture
def h5file(tmp_path):
    # No chunk cache: what is read is what the file holds.
    with h5py.File(tmp_path / "test.h5", "w", rdcc_nbytes=0) as file:
        yield file


def same(got, expected):
    return type(got) is type(expected) and np.shape(got) == np.shape(expected) and got.dtype == expected.dtype and (
        np.array_equal(got, expected)
    )


@pytest.mark.parametrize("kind", KINDS)
def test_read_gives_what_h5py_gives(h5file, kind):
    make, chunks, options = KINDS[kind]
    data = make()
    dataset = h5file.create_dataset("data", data=data, chunks=chunks, **vrk_hdf5.Vrk(**options))
    h5file.flush()
    for key in SELECTIONS:
        expected = dataset[key]
        for threads in (1, 2, 0):
            assert same(vrk_hdf5.read(dataset, key, threads=threads), expected), (key, threads)
    out = np.full(data.shape[1:], 1, data.dtype)
    assert vrk_hdf5.read(dataset, 1, out=out) is out and np.array_equal(out, dataset[1])


@pytest.mark.parametrize("kind", KINDS)
def test_write_stores_the_filters_bytes(h5file, kind):
    make, chunks, options = KINDS[kind]
    data = make()
    filtered = h5file.create_dataset(
        "filtered", shape=data.shape, dtype=data.dtype, chunks=chunks, fillvalue=3, **vrk_hdf5.Vrk(**options)
    )
    direct = h5file.create_dataset(
        "direct", shape=data.shape, dtype=data.dtype, chunks=chunks, fillvalue=3, **vrk_hdf5.Vrk(**options)
    )
    # A window that leaves chunks partly covered (new ones padded with the fill value), then one over
    # chunks already stored (read, merged and rewritten), then the whole dataset.
    rank = data.ndim
    for window, start, part in [
        (np.s_[1:3, 20:50, 10:60], (1, 20, 10) + (0,) * (rank - 3), data[1:3, 20:50, 10:60]),
        (np.s_[:2, 35:, 40:], (0, 35, 40) + (0,) * (rank - 3), data[:2, 35:, 40:]),
        (np.s_[...], None, data[::-1]),  # strides of any sign
    ]:
        filtered[window] = part
        vrk_hdf5.write(direct, part, start, threads=2)
        h5file.flush()
        for numbers in np.ndindex(*(-(-n // c) for n, c in zip(data.shape, chunks))):
            coords = tuple(n * c for n, c in zip(numbers, chunks))
            stored = filtered.id.get_chunk_info_by_coord(coords).byte_offset is not None
            assert (direct.id.get_chunk_info_by_coord(coords).byte_offset is not None) == stored, (window, coords)
            if stored:
                assert direct.id.read_direct_chunk(coords) == filtered.id.read_direct_chunk(coords), (window, coords)


def test_written_data_reads_back_in_h5py_and_h5dump(tmp_path):
    path = tmp_path / "written.h5"
    data = frames(20, 5, (70, 90), 16).astype(">u2")
    with h5py.File(path, "w") as file:
        dataset = file.create_dataset("data", shape=data.shape, dtype=">u2", chunks=(2, 40, 48), **vrk_hdf5.Vrk())
        vrk_hdf5.write(dataset, data[:3], threads=2)
        vrk_hdf5.write(dataset, data[3:, 10:], start=(3, 10, 0), threads=2)
        vrk_hdf5.write(dataset, data[3, :10], start=(3, 0, 0))  # fewer dimensions: one frame's rows
    expected = data.copy()
    expected[4, :10] = 0
    with h5py.File(path, "r") as file:
        assert np.array_equal(file["data"][...], expected)
    environment = dict(os.environ, HDF5_PLUGIN_PATH=vrk_hdf5.plugin_dir)
    dump = tmp_path / "data.bin"
    subprocess.run(
        ["h5dump", "-d", "/data", "-b", "BE", "-o", str(dump), str(path)],
        env=environment,
        check=True,
        capture_output=True,
        timeout=120,
    )
    assert np.array_equal(np.fromfile(dump, ">u2").reshape(data.shape), expected)


def test_missing_chunks_and_unfiltered_chunks(h5file):
    data = frames(21, 4, (40, 64), 16)
    dataset = h5file.create_dataset(
        "data", shape=data.shape, dtype=np.uint16, chunks=(1, 40, 64), fillvalue=777, **vrk_hdf5.Vrk()
    )
    dataset[1] = data[1]
    dataset.id.write_direct_chunk((2, 0, 0), data[2].tobytes(), filter_mask=1)  # stored without the filter
    h5file.flush()
    for key in [(), np.s_[:, 30:50], np.s_[2], np.s_[3, 5]]:
        assert same(vrk_hdf5.read(dataset, key, threads=2), dataset[key]), key
    assert np.all(vrk_hdf5.read(dataset, 0) == 777) and np.array_equal(vrk_hdf5.read(dataset, 2), data[2])


@pytest.mark.parametrize(
    "options",
    [dict(compression="gzip", chunks=(1, 40, 64)), dict(chunks=None), dict(chunks=(1, 40, 64), shuffle=True)],
    ids=["gzip", "contiguous", "vrk-and-shuffle"],
)
def test_other_datasets_read_through_h5py_and_refuse_writes(h5file, options):
    data = frames(22, 3, (40, 64), 8)
    if options.get("shuffle"):
        options = dict(options, **vrk_hdf5.Vrk())
    dataset = h5file.create_dataset("data", data=data, **options)
    for key in [(), np.s_[1, ::3], np.s_[[0, 2]]]:  # index lists too: h5py reads them
        assert same(vrk_hdf5.read(dataset, key, threads=2), dataset[key])
    with pytest.raises(ValueError, match="only filter is vrk"):
        vrk_hdf5.write(dataset, data)


def test_wrong_keys_out_and_data_are_refused(h5file):
    data = frames(23, 3, (40, 64), 8)
    dataset = h5file.create_dataset("data", data=data, chunks=(1, 40, 64), **vrk_hdf5.Vrk())
    with pytest.raises(TypeError, match=r"dataset\[key\]"):
        vrk_hdf5.read(dataset, np.s_[[0, 2]])
    with pytest.raises(ValueError, match="step"):
        vrk_hdf5.read(dataset, np.s_[::-1])
    with pytest.raises(IndexError):
        vrk_hdf5.read(dataset, 3)
    for out in [np.empty((3, 40, 63), np.uint8), np.empty(data.shape, np.uint16), np.empty(data.shape, np.uint8)[::-1]]:
        if out.flags.writeable and out.shape == data.shape and out.dtype == data.dtype:
            out.flags.writeable = False
        with pytest.raises(ValueError, match="out"):
            vrk_hdf5.read(dataset, (), out=out)
    for data_, start, message in [
        (data, (1, 0, 0), "does not fit"),
        (data[0], (0, 0), "coordinates"),
        (data.astype(np.int16) - 1, None, "beyond uint8"),
        (data.astype(np.float32), None, "exactly"),
    ]:
        with pytest.raises(ValueError, match=message):
            vrk_hdf5.write(dataset, data_, start)


def test_a_damaged_chunk_is_named_and_the_others_read(h5file):
    data = frames(24, 6, (48, 64), 12)
    dataset = h5file.create_dataset("data", data=data, chunks=(2, 48, 64), **vrk_hdf5.Vrk(bits=12))
    h5file.flush()
    mask, chunk = dataset.id.read_direct_chunk((2, 0, 0))
    other_shape = vrk.encode(synthetic_image(25, (48, 64), 12), bits_per_sample=12)
    for damaged in [chunk[: len(chunk) - 20], chunk[:40] + bytes([chunk[40] ^ 0x5A]) + chunk[41:], other_shape]:
        dataset.id.write_direct_chunk((2, 0, 0), damaged, mask)
        for threads in (1, 2):
            with pytest.raises(vrk.VrkError, match=r"chunk at \(2, 0, 0\)"):
                vrk_hdf5.read(dataset, threads=threads)
        assert np.array_equal(vrk_hdf5.read(dataset, np.s_[4:], threads=2), data[4:])
        # A write that merges into the damaged chunk fails and leaves it as it was.
        with pytest.raises(vrk.VrkError, match=r"chunk at \(2, 0, 0\)"):
            vrk_hdf5.write(dataset, data[3, :5], start=(3, 0, 0))
        assert dataset.id.read_direct_chunk((2, 0, 0)) == (mask, damaged)


def test_a_chunk_that_cannot_be_coded_is_not_written(h5file):
    dataset = h5file.create_dataset(
        "data", shape=(2, 64, 64), dtype=np.uint16, chunks=(1, 64, 64), **vrk_hdf5.Vrk(bits=10)
    )
    dataset[...] = 1023
    before = dataset.id.read_direct_chunk((1, 0, 0))
    bad = np.full((2, 64, 64), 1000, np.uint16)
    bad[1, 5, 5] = 1024
    with pytest.raises(vrk.VrkError, match=r"chunk at \(1, 0, 0\): a sample outside the 10 bits"):
        vrk_hdf5.write(dataset, bad, threads=2)
    assert dataset.id.read_direct_chunk((1, 0, 0)) == before


def test_interrupt_stops_the_pool_and_leaves_whole_chunks(h5file, monkeypatch):
    old = frames(26, 24, (32, 48), 8)
    new = 255 - old
    dataset = h5file.create_dataset("data", data=old, chunks=(1, 32, 48), **vrk_hdf5.Vrk())
    encode = vrk_hdf5._Layout.encode
    calls, interrupted_at = [], []

    def interrupted(self, coords, chunk):
        calls.append(coords)
        # Ctrl-C raises KeyboardInterrupt in the main thread, which codes chunks too.
        if len(calls) >= 4 and threading.current_thread() is threading.main_thread():
            interrupted_at.append(len(calls))
            raise KeyboardInterrupt
        return encode(self, coords, chunk)

    monkeypatch.setattr(vrk_hdf5._Layout, "encode", interrupted)
    with pytest.raises(KeyboardInterrupt):
        vrk_hdf5.write(dataset, new, threads=2)
    monkeypatch.undo()
    (at,) = interrupted_at
    assert len(calls) <= at + 1  # the helper finished its chunk; the chunks not started were dropped
    h5file.flush()
    back = vrk_hdf5.read(dataset, threads=2)
    written = [i for i in range(len(old)) if np.array_equal(back[i], new[i])]
    assert all(np.array_equal(back[i], old[i]) for i in range(len(old)) if i not in written)
    assert len(written) < at  # nothing stored after the interrupt

"""vrk.zarr.read and vrk.zarr.write: a zarr array's vrk chunks coded on a pool of threads, as zarr codes them."""

import numcodecs
import numpy as np
import pytest

import vrk
from conftest import synthetic_image

zarr = pytest.importorskip("zarr")
vrk_zarr = pytest.importorskip("vrk.zarr")
from vrk.numcodecs import Vrk  # noqa: E402


def frames(seed, count, shape, bits):
    return np.stack([synthetic_image(seed + i, shape, bits) for i in range(count)])


# (data, chunks, codec, order): 5 frames of 70 x 90 in chunks of 40 x 48 leave edge chunks on both image axes.
KINDS = {
    "u8": (lambda: frames(1, 5, (70, 90), 8), (1, 40, 48), Vrk(), "C"),
    "u16-12-bit": (lambda: frames(2, 5, (70, 90), 12), (1, 40, 48), Vrk(bits_per_sample=12, fast=True), "C"),
    "i16": (lambda: (frames(3, 5, (70, 90), 16).astype(np.int32) - 32768).astype(np.int16), (1, 40, 48),
            Vrk(signed=True), "C"),
    "colour": (lambda: frames(4, 3, (50, 70, 3), 8), (1, 40, 48, 3), Vrk(), "C"),
    "near-lossless": (lambda: frames(5, 5, (70, 90), 8), (1, 40, 48), Vrk(loss_factor=2, graphics=True), "C"),
    "fortran-order": (lambda: frames(6, 5, (70, 90), 8), (1, 40, 48), Vrk(), "F"),
}

SELECTIONS = [
    (),
    np.s_[1],
    np.s_[-1],
    np.s_[1:4, 30:50, 40:60],
    np.s_[::2, 5:69:7, ::13],
    np.s_[-3:, -45:-2, 60:],
    np.s_[:, :, 47],
    np.s_[2, 39, ...],
    np.s_[-2, 3, 4],
    np.s_[3:1],
]


def array_of(kind, fill_value=0, write_empty_chunks=True):
    make, chunks, codec, order = KINDS[kind]
    data = make()
    array = zarr.create(
        data.shape,
        chunks=chunks,
        dtype=data.dtype,
        compressor=codec,
        order=order,
        fill_value=fill_value,
        write_empty_chunks=write_empty_chunks,
    )
    return array, data


def same(got, expected):
    return type(got) is type(expected) and np.shape(got) == np.shape(expected) and got.dtype == expected.dtype and (
        np.array_equal(got, expected)
    )


@pytest.mark.parametrize("kind", KINDS)
def test_read_gives_what_zarr_gives(kind):
    array, data = array_of(kind, fill_value=9)
    array[:-1] = data[:-1]  # the last frame's chunks stay missing: the fill value
    for key in SELECTIONS:
        expected = array[key]
        for threads in (1, 2):
            got = vrk_zarr.read(array, key, threads=threads)
            assert same(got, expected), (key, threads)
            assert np.ndim(got) == 0 or got.flags.f_contiguous == expected.flags.f_contiguous
    out = np.empty(data.shape[1:], data.dtype)
    assert vrk_zarr.read(array, -1, out=out) is out and np.all(out == 9)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("write_empty_chunks", [True, False])
def test_write_stores_zarrs_bytes(kind, write_empty_chunks):
    direct, data = array_of(kind, fill_value=3, write_empty_chunks=write_empty_chunks)
    through, _ = array_of(kind, fill_value=3, write_empty_chunks=write_empty_chunks)
    data[1, :35] = 3  # whole chunks of the fill value, which zarr may leave out
    rank = data.ndim
    for window, start, part in [
        (np.s_[1:3, 20:50, 10:60], (1, 20, 10) + (0,) * (rank - 3), data[1:3, 20:50, 10:60]),
        (np.s_[:2, 30:, 40:], (0, 30, 40) + (0,) * (rank - 3), data[:2, 30:, 40:]),
        (np.s_[...], None, data[::-1]),
        (np.s_[1], (1,) + (0,) * (rank - 1), np.full(data.shape[1:], 3, data.dtype)),
    ]:
        through[window] = part
        vrk_zarr.write(direct, part, start, threads=2)
        assert sorted(direct.store) == sorted(through.store), window
        assert all(direct.store[name] == through.store[name] for name in direct.store), window


def test_damaged_chunks_are_named_and_the_others_read():
    array, data = array_of("u16-12-bit")
    array[...] = data
    good = array.store["2.1.0"]
    for damaged in [good[:-20], good[:30] + bytes([good[30] ^ 0x5A]) + good[31:], vrk.encode(data[0, :40, :40])]:
        array.store["2.1.0"] = damaged
        for threads in (1, 2):
            with pytest.raises((vrk.VrkError, ValueError), match=r"chunk 2\.1\.0"):
                vrk_zarr.read(array, threads=threads)
        assert np.array_equal(vrk_zarr.read(array, np.s_[3:], threads=2), data[3:])


def test_arrays_not_vrk_alone_are_refused():
    shape, chunks = (2, 64, 64), (1, 64, 64)
    for array, message in [
        (zarr.zeros(shape, chunks=chunks, dtype=np.uint8), "compressor"),
        (zarr.zeros(shape, chunks=chunks, dtype=np.uint8, compressor=None), "compressor"),
        (zarr.zeros(shape, chunks=chunks, dtype=np.uint8, compressor=Vrk(), filters=[numcodecs.Delta("u1")]), "Delta"),
    ]:
        with pytest.raises(ValueError, match=message):
            vrk_zarr.read(array)
        with pytest.raises(ValueError, match=message):
            vrk_zarr.write(array, np.zeros(shape, np.uint8))


def test_wrong_keys_and_data_are_refused():
    array, data = array_of("u8")
    with pytest.raises(TypeError, match=r"array\[key\]"):
        vrk_zarr.read(array, np.s_[[0, 1]])
    with pytest.raises(ValueError, match="out must have shape"):
        vrk_zarr.read(array, 1, out=np.empty(data.shape, data.dtype))
    with pytest.raises(ValueError, match="does not fit"):
        vrk_zarr.write(array, data, (0, 1, 0))
    with pytest.raises(ValueError, match="read-only"):
        vrk_zarr.write(zarr.open_array(array.store, mode="r"), data)

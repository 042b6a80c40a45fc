"""An image past 2**32 bytes of samples: the file tests/large compresses through the C ABI's streams
(VRK_LARGE_FILE), decoded by vrk.decode into an array mapped from a sparse file and compared, piece by
piece, with the samples it was made from. CTest runs it after that test (label large)."""

import os
import time

import numpy as np

import vrk

WIDTH, HEIGHT = 65535, 33000
ROWS = 256  # compared at a time: 32 MiB of samples


def samples(first, count):
    """Rows first .. first + count - 1, as tests/large/large_image_test.cpp makes them."""
    y = np.arange(first, first + count, dtype=np.uint32)[:, np.newaxis]
    x = np.arange(WIDTH, dtype=np.uint32)[np.newaxis, :]
    grain = (x * np.uint32(0x9E3779B1) + y * np.uint32(0x85EBCA77)) >> np.uint32(29)
    pattern = ((x >> np.uint32(5)) ^ (y >> np.uint32(3))) * np.uint32(29)
    return (x * np.uint32(7) + y * np.uint32(13) + pattern + grain).astype(np.uint16)


def test_decode_into_an_array_mapped_from_a_sparse_file(tmp_path):
    data = np.memmap(os.environ["VRK_LARGE_FILE"], dtype=np.uint8, mode="r")
    info = vrk.inspect(data)
    assert (info.width, info.height, info.bits_per_sample, info.shape) == (WIDTH, HEIGHT, 16, (HEIGHT, WIDTH))
    assert WIDTH * HEIGHT * 2 > 2**32
    path = tmp_path / "samples"
    try:
        with open(path, "wb") as file:
            file.truncate(WIDTH * HEIGHT * 2)  # sparse: no block is written until a row arrives
        out = np.memmap(path, dtype=np.uint16, mode="r+", shape=(HEIGHT, WIDTH))
        start = time.monotonic()
        assert vrk.decode(data, out=out, max_pixels=None) is out
        decoded = time.monotonic() - start
        for first in range(0, HEIGHT, ROWS):
            expected = samples(first, min(ROWS, HEIGHT - first))
            got = out[first : first + len(expected)]
            if not np.array_equal(got, expected):
                y, x = np.argwhere(got != expected)[0]
                raise AssertionError(f"sample ({x}, {first + y}) is {got[y, x]}, not {expected[y, x]}")
        print(f"vrk.decode of {WIDTH} x {HEIGHT} into a mapped file: {decoded:.1f} s")
        del out, got
    finally:
        path.unlink(missing_ok=True)  # pytest keeps its folders: never 4.3 GB of them

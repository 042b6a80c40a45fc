#!/usr/bin/python3
"""What small chunks cost: 512 x 512 16-bit frames in vrk HDF5 datasets, one frame a chunk against
chunks of 64 x 128 (h5py's guess for a few such frames) and h5py's guess for these, written and read
through h5py (the filter, one chunk at a time; the library's automatic threads within a chunk, so
`taskset -c 0` measures one core).

    PYTHONPATH=build/release/python/site VRK_HDF5_PLUGIN_DIR=build/release/plugins/hdf5 \\
        /usr/bin/python3 bench/hdf5_chunks.py [SCRATCH_DIR]

The frames: the two 512 x 512 CT slices among python3-pydicom's test files (13 and 14 bits, signed,
stored as int16 with bits=14), and eight smooth 12-bit frames with noise from a fixed seed (uint16,
bits=12). Prints bits per sample and MB/s (of 16-bit samples; the best of five) for each chunk shape.
"""

import os
import sys
import tempfile
import time
import warnings

import h5py
import numpy as np

import vrk.hdf5

PYDICOM = "/usr/lib/python3/dist-packages/pydicom/data/test_files/"


def ct_slices():
    import pydicom

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        names = ("693_J2KI.dcm", "J2K_pixelrep_mismatch.dcm")
        return np.stack([pydicom.dcmread(PYDICOM + name).pixel_array for name in names])


def smooth_frames():
    rng = np.random.default_rng(2026)
    y, x = np.mgrid[0:512, 0:512] / 512.0
    frames = []
    for k in range(8):
        a, b, c = rng.uniform(0.5, 3.0, 3)
        surface = 1800 + 1200 * np.sin(a * np.pi * x + k / 4) * np.cos(b * np.pi * y)
        surface += 600 * np.sin(c * np.pi * (x + y))
        frames.append(np.clip(surface + rng.normal(0, 6, surface.shape), 0, 4095))
    return np.stack(frames).astype(np.uint16)


def best(function, repeats=5):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def measure(name, frames, bits, scratch):
    with h5py.File(os.path.join(scratch, "guess.h5"), "w") as file:
        guessed = file.create_dataset("x", data=frames, chunks=True).chunks
    print(f"{name}: {frames.shape[0]} frames of 512 x 512, {frames.dtype}; h5py guesses chunks {guessed}")
    megabytes = frames.shape[0] * 512 * 512 * 2 / 1e6
    for chunks in dict.fromkeys([(1, 64, 128), guessed, (1, 512, 512)]):
        path = os.path.join(scratch, "chunks.h5")
        options = vrk.hdf5.Vrk(bits=bits)

        def write():
            with h5py.File(path, "w") as file:
                file.create_dataset("x", data=frames, chunks=chunks, **options)

        def read():
            with h5py.File(path, "r") as file:
                assert np.array_equal(file["x"][...], frames)

        write_time = best(write)
        read_time = best(read)
        with h5py.File(path, "r") as file:
            stored = file["x"].id.get_storage_size()
        print(f"  chunks {chunks}: {8 * stored / frames.size:.3f} bits per sample, "
              f"write {megabytes / write_time:.1f} MB/s, read {megabytes / read_time:.1f} MB/s")


def main():
    scratch = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="vrk-chunks-")
    measure("CT slices", ct_slices(), 14, scratch)
    measure("smooth 12-bit frames", smooth_frames(), 12, scratch)


if __name__ == "__main__":
    main()

"""Many threads at once through the package: 8 threads x 500 calls of every kind, damaged files mixed in.
Every call gives what it gave alone, and memory stops growing once the first calls have warmed it up."""

import os
import threading

import numpy as np

import vrk
from conftest import pnm_bytes, synthetic_image

THREADS = 8
CALLS = 500
WARM = 100  # calls per thread before the first reading of the memory in use
TOLERANCE = 8 << 20  # bytes of growth allowed after that: the allocators' slack, never a leak's pace


def resident_bytes():
    with open("/proc/self/statm") as file:
        return int(file.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def cases():
    """(array, bits, encode options, compressed, damaged files) for a few small images."""
    shapes = [((40, 36), 8, {}), ((33, 50), 12, {"fast": True}), ((48, 40, 3), 8, {"graphics": True})]
    shapes.append(((37, 41), 16, {"loss_factor": 3}))
    random = np.random.default_rng(5)
    made = []
    for index, (shape, bits, options) in enumerate(shapes):
        array = synthetic_image(index, shape, bits)
        compressed = vrk.encode(array, threads=1, **options)
        damaged = [compressed[: int(random.integers(0, len(compressed)))] for _ in range(2)]
        for flips in (1, 3):
            copy = bytearray(compressed)
            for position in random.integers(12, len(copy), size=flips):  # past the container header
                copy[position] ^= 1 << int(random.integers(0, 8))
            damaged.append(bytes(copy))
        made.append((array, bits, options, compressed, damaged))
    return made


def test_threads_give_what_one_gives_and_memory_stays():
    made = cases()
    # What each file gives alone: an error (its code), or the image when the damage missed what is checked.
    reference, alone = {}, {}
    for _, _, _, compressed, damaged in made:
        reference[compressed] = vrk.decode(compressed, threads=1), vrk.restore_image(compressed, threads=1)
        for data in damaged:
            try:
                alone[data] = vrk.decode(data, threads=1)
            except vrk.VrkError as error:
                alone[data] = error.code
    refused = [outcome for outcome in alone.values() if isinstance(outcome, vrk.ErrorCode)]
    assert len(refused) >= len(alone) // 2
    warmed = threading.Barrier(THREADS + 1)
    finished = threading.Barrier(THREADS + 1)
    failures = []

    def work(seed):
        random = np.random.default_rng(seed)
        try:
            for call in range(CALLS):
                if call == WARM:
                    warmed.wait()
                    warmed.wait()  # while the main thread reads the memory in use
                array, bits, options, compressed, damaged = made[random.integers(len(made))]
                decoded, restored = reference[compressed]
                threads = 1 + call % 2
                kind = random.integers(6)
                if kind == 0:
                    assert vrk.encode(array, threads=threads, **options) == compressed
                elif kind == 1:
                    assert np.array_equal(vrk.decode(compressed, threads=threads), decoded)
                elif kind == 2:
                    out = np.empty_like(decoded)
                    assert vrk.decode(compressed, out=out, threads=threads) is out
                    assert np.array_equal(out, decoded)
                    assert vrk.inspect(compressed).shape == decoded.shape
                elif kind == 3:
                    assert vrk.restore_image(compressed, threads=threads) == restored
                    format = "ppm" if array.ndim == 3 else "pgm"
                    assert vrk.compress_image(pnm_bytes(array, bits), format, threads=threads, **options) == compressed
                else:
                    data = damaged[random.integers(len(damaged))]
                    try:
                        outcome = vrk.decode(data, threads=threads)
                    except vrk.VrkError as error:
                        assert error.code == alone[data]
                    else:
                        assert np.array_equal(outcome, alone[data])
        except BaseException as error:  # reported by the main thread
            failures.append((seed, error))
            warmed.abort()
        finally:
            finished.wait()

    pool = [threading.Thread(target=work, args=(seed,)) for seed in range(THREADS)]
    for thread in pool:
        thread.start()
    try:
        warmed.wait()
        after_warming = resident_bytes()
        warmed.wait()
    except threading.BrokenBarrierError:
        after_warming = None
    finished.wait()
    for thread in pool:
        thread.join()
    assert not failures, failures[0]
    growth = resident_bytes() - after_warming
    print(f"resident after {WARM} calls a thread: {after_warming >> 20} MiB, then {growth / 2**20:+.1f} MiB")
    assert growth < TOLERANCE

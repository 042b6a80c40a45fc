"""Stacks checked chunk by chunk for verify: each stored chunk of a zarr array or HDF5 dataset decoded with vrk."""

import itertools
import math
import os

import numpy as np

import vrk
from vrk import _console, _stacks

def is_stack(path):
    """Whether `path` is a stack rather than a .vrk file: a folder (zarr), or an HDF5 file by name or signature."""
    return os.path.isdir(path) or _stacks.is_hdf5(path)


class _Stack:
    """A stack's chunk grid: `stored` (the chunks' grid numbers, in order), `unwritten` (how many never were),
    check(numbers) decoding one of them and describe(numbers) naming it."""

    def __init__(self, shape, chunks, stored, colour):
        self.shape, self.chunks = tuple(shape), tuple(chunks)
        self.stored = stored
        grid = math.prod(-(-size // chunk) for size, chunk in zip(self.shape, self.chunks))
        self.unwritten = grid - len(stored)
        # Frames: the first dimension of a stack of images, (N, H, W) or (N, H, W, 3).
        self.frames = len(self.shape) - (1 if colour else 0) >= 3

    def grid(self):
        return itertools.product(*(range(-(-size // chunk)) for size, chunk in zip(self.shape, self.chunks)))

    def describe(self, numbers):
        name = "chunk " + ".".join(map(str, numbers))
        if not self.frames:
            return name
        first = numbers[0] * self.chunks[0]
        last = min(first + self.chunks[0], self.shape[0]) - 1
        return f"{name} (frame {first})" if first == last else f"{name} (frames {first}-{last})"

    def close(self):
        pass


class _ZarrStack(_Stack):
    def __init__(self, array):
        from vrk import zarr as vrk_zarr

        self.codec = vrk_zarr._codec(array, threads=1)  # ValueError for an array vrk did not code
        self.array = array
        self.store = array.chunk_store
        keys = {}
        shape, chunks = array.shape, array.chunks
        colour = len(shape) >= 3 and shape[-1] == 3 and chunks[-1] == 3
        super().__init__(shape, chunks, [], colour)
        for numbers in self.grid():
            key = array._chunk_key(numbers)
            if key in self.store:
                keys[numbers] = key
                self.stored.append(numbers)
        self.unwritten -= len(self.stored)
        self.keys = keys

    def check(self, numbers):
        data = self.store[self.keys[numbers]]
        chunk = np.empty(self.array.chunks, self.array.dtype, order=self.array.order)
        self.codec.decode(data, out=chunk)
        return len(data), chunk.nbytes, "ok"


class _Hdf5Stack(_Stack):
    def __init__(self, file, dataset):
        from vrk import hdf5

        self.file = file
        self.layout = hdf5._Layout.of(dataset)
        if self.layout is None:
            raise _console.Failure(f"{dataset.name}: not a chunked dataset whose only filter is vrk's")
        self.dataset = dataset
        super().__init__(dataset.shape, dataset.chunks, [], self.layout.channels == 3)
        for numbers in self.grid():
            if dataset.id.get_chunk_info_by_coord(self.offset(numbers)).byte_offset is not None:
                self.stored.append(numbers)
        self.unwritten -= len(self.stored)

    def offset(self, numbers):
        return tuple(number * chunk for number, chunk in zip(numbers, self.chunks))

    def check(self, numbers):
        offset = self.offset(numbers)
        mask, raw = self.dataset.id.read_direct_chunk(offset)
        try:
            chunk = self.layout.chunk(offset, mask, raw)
        except vrk.VrkError as error:  # its detail starts with the chunk's offset, which describe() gives
            detail = (error.detail or "").removeprefix(f"chunk at {offset}").removeprefix(": ")
            raise vrk.VrkError(error.code, detail or None) from None
        return len(raw), chunk.nbytes, "ok"

    def close(self):
        self.file.close()


def open_stack(path, dataset):
    """The stack at `path`: a zarr array (in a group: its member `dataset`) or the HDF5 file's `dataset`."""
    file, array = _stacks.open_array(path, dataset)
    try:
        if file is None:
            try:
                return _ZarrStack(array)
            except ValueError as error:  # not coded by vrk
                raise _console.Failure(f"{path}: {error}") from None
        return _Hdf5Stack(file, array)
    except BaseException:
        if file is not None:
            file.close()
        raise

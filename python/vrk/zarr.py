"""Reading and writing vrk-compressed zarr (v2) arrays on every core.

    import vrk.zarr
    import zarr

    stack = zarr.open("stack.zarr", mode="r")
    frames = vrk.zarr.read(stack, np.s_[10:20])          # as stack[10:20]
    vrk.zarr.write(writable, frames, start=(10, 0, 0))   # as writable[10:20] = frames

zarr decodes an array's chunks one after the other. These functions take
each chunk's bytes from the array's store and decode or encode them with the
array's own vrk codec on a pool of threads (the library releases the GIL),
so a selection of many chunks is coded on every core. The results are those
of ``array[key]`` and ``array[...] = data``. For arrays whose compressor is
:class:`vrk.numcodecs.Vrk` and that have no filters.
"""

import numpy as np

import vrk
import vrk._pool
from vrk.numcodecs import Vrk

__all__ = ["read", "write"]


def _codec(array, threads=1):
    """The array's codec, coding with the library's `threads` for each chunk (the bytes never depend on it)."""
    compressor = getattr(array, "compressor", None)
    if not isinstance(compressor, Vrk):
        raise ValueError(f"the array's compressor is {compressor!r}, not vrk's: read and write it through zarr")
    if array.filters:
        names = ", ".join(type(f).__name__ for f in array.filters)
        raise ValueError(f"the array has filters ({names}) besides vrk: read and write it through zarr")
    config = compressor.get_config()
    del config["id"]
    config["threads"] = threads
    return Vrk(**config)


def _chunk_error(error, key):
    if isinstance(error, vrk.VrkError):
        return vrk.VrkError(error.code, f"chunk {key}" + (f": {error.detail}" if error.detail else ""))
    return ValueError(f"chunk {key}: {error}")


def _decode(codec, key, data, target):
    try:
        codec.decode(data, out=target)
    except (vrk.VrkError, ValueError) as error:
        raise _chunk_error(error, key) from None


def read(array, key=(), *, threads=0, out=None):
    """``array[key]``, with the chunks it touches decoded on `threads` threads (0: one per core).

    The same values, shape, dtype and memory order as ``array[key]`` (a numpy
    scalar when every index is an integer), for numpy's basic indexing:
    integers, slices with steps of 1 or more, ``...``; other keys raise
    TypeError (read them with ``array[key]``). `out`, if given, must be a
    writable array of the result's shape and dtype; it is filled and
    returned. Chunks missing from the store read as the fill value. At most
    `threads` decoded chunks exist beside the result. A damaged chunk raises
    VrkError naming its key. Arrays whose compressor is not vrk's, or that
    have filters, raise ValueError.
    """
    _codec(array)
    count = vrk._pool.workers(threads)
    selection = vrk._pool.Selection(key, array.shape, "array")
    parts = selection.chunks(array.chunks)
    count, per_chunk = vrk._pool.split(count, len(parts))
    codec = _codec(array, per_chunk)
    if out is None:
        result = np.empty(selection.shape, array.dtype, order=array.order)
    else:
        result = vrk._pool.check_out(out, selection.shape, array.dtype)
    store = array.chunk_store
    fill = array.fill_value

    def tasks():
        for numbers, within, into, whole in parts:
            yield array._chunk_key(numbers), within, into, whole

    def work(task):
        name, within, into, whole = task
        try:
            data = store[name]
        except KeyError:
            if fill is not None:
                result[into] = fill
            return
        target = result[into]
        contiguous = target.flags.c_contiguous if array.order == "C" else target.flags.f_contiguous
        if whole and contiguous:
            _decode(codec, name, data, target)
        else:
            chunk = np.empty(array.chunks, array.dtype, order=array.order)
            _decode(codec, name, data, chunk)
            target[...] = chunk[within]

    vrk._pool.run(tasks(), work, lambda task, _: None, count)
    if out is None and result.ndim == 0:
        return result[()]
    return result


def write(array, data, start=None, *, threads=0):
    """``array[region] = data``, with the chunks `data` covers encoded on `threads` threads (0: one per core).

    `data` (an array, converted to the array's dtype; ValueError for a value
    it cannot hold) is placed with its first element at `start` (None: the
    origin); it may have fewer dimensions than the array, the leading ones
    taken as 1. Each chunk's bytes are those zarr stores for
    ``array[region] = data``: a chunk only partly covered is read, merged and
    rewritten (a new one starts as the fill value), and a chunk of fill
    values alone is left out of the store when the array does not write
    empty chunks. A chunk that cannot be coded raises VrkError naming its
    key and is not stored; the chunks stored before it stay. Arrays whose
    compressor is not vrk's, or that have filters, raise ValueError.
    """
    _codec(array)
    if array.read_only:
        raise ValueError("the array is read-only")
    count = vrk._pool.workers(threads)
    data = vrk._pool.converted(np.asarray(data), array.dtype)
    area, data = vrk._pool.region(array.shape, data, start)
    parts = vrk._pool.Selection(area, array.shape, "array").chunks(array.chunks)
    count, per_chunk = vrk._pool.split(count, len(parts))
    codec = _codec(array, per_chunk)
    store = array.chunk_store
    fill = array.fill_value
    keep_empty = getattr(array, "write_empty_chunks", True)

    def tasks():
        for numbers, within, into, whole in parts:
            yield array._chunk_key(numbers), within, data[into], whole

    def work(task):
        name, within, part, whole = task
        if whole:
            chunk = part.reshape(array.chunks).astype(array.dtype, order=array.order, copy=False)
        else:
            try:
                stored = store[name]
            except KeyError:
                stored = None
            chunk = np.zeros(array.chunks, array.dtype, order=array.order)
            if stored is not None:
                _decode(codec, name, stored, chunk)
            elif fill is not None:
                chunk.fill(fill)
            chunk[within] = part
        if not keep_empty and fill is not None and np.all(chunk == fill):
            return None
        try:
            return codec.encode(chunk)
        except (vrk.VrkError, ValueError) as error:
            raise _chunk_error(error, name) from None

    def done(task, encoded):
        if encoded is not None:
            store[task[0]] = encoded
        elif task[0] in store:
            del store[task[0]]

    vrk._pool.run(tasks(), work, done, count)

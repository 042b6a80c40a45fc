"""vrk in HDF5 files through h5py: each chunk of a dataset is one vrk image.

    import h5py
    import vrk.hdf5

    with h5py.File("stack.h5", "w") as file:
        file.create_dataset("frames", data=frames, chunks=(1, 512, 512), **vrk.hdf5.Vrk())

Importing this module puts the HDF5 filter plugin (libvrk_hdf5.so) first in
h5py's plugin search path, so no HDF5_PLUGIN_PATH is needed in Python: the
plugin is looked for in the folder that VRK_HDF5_PLUGIN_DIR names when it is
set, otherwise in the install layout (``<prefix>/lib/hdf5/plugin``, or its
multiarch or lib64 form, above this package). Any other HDF5 program finds
the plugin through HDF5_PLUGIN_PATH.

Chunks: the last dimension is the width (with ``colour=True`` and a last
dimension of 3, the last two are width x 3 channels), and all leading
dimensions stack as rows, so a chunk of n frames of h x w is one image of
n*h rows. Width and stacked height must be 32 to 65535. Element types:
8- and 16-bit integers, signed or not, either byte order (colour: 8 bits).
Anything else is refused when the dataset is created, with an error saying
why; a chunk the filter cannot code (a sample beyond `bits`) fails its write.
"""

import os
import pathlib
import sysconfig

import h5py
import numpy as np

import vrk
import vrk._pool

__all__ = ["FILTER_ID", "Vrk", "plugin_dir", "read", "write"]

# As VRK_HDF5_FILTER_ID in <vrk/hdf5_filter.h>: provisional, from the range
# HDF5 leaves to unregistered filters.
FILTER_ID = 48001
_LAYOUT_VERSION = 1
_LAYOUT_VERSION_ENGINES = 2  # slot 3 is the engine: 0 wavelet, 1 graphics, 2 automatic
_ENGINE_AUTOMATIC = 2
_PLUGIN_NAME = "libvrk_hdf5.so"


def _find_plugin_dir():
    """The folder holding the plugin, or None."""
    configured = os.environ.get("VRK_HDF5_PLUGIN_DIR")
    if configured:
        return os.path.abspath(configured)
    libdirs = ["lib", "lib64"]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        libdirs.insert(1, f"lib/{multiarch}")
    # The package lies somewhere under the install prefix (lib/python3.X/dist-packages/vrk, say).
    for prefix in pathlib.Path(__file__).resolve().parent.parents:
        for libdir in libdirs:
            folder = prefix / libdir / "hdf5" / "plugin"
            if (folder / _PLUGIN_NAME).is_file():
                return str(folder)
    return None


plugin_dir = _find_plugin_dir()
if plugin_dir is not None and h5py.h5z.filter_avail(FILTER_ID) == 0:
    h5py.h5pl.prepend(os.fsencode(plugin_dir))


class Vrk(dict):
    """The keyword arguments of ``h5py.Group.create_dataset`` for the vrk filter.

    `loss_factor` (0 lossless, up to 12), `fast` (prefix codes) and `graphics`
    (the graphics engine; lossy, every sample stays within `loss_factor`;
    None, lossless only: each chunk with the engine that codes it smaller,
    in cd_values layout version 2) as for :func:`vrk.encode`. `bits` codes 16-bit elements with 9 to 16 bits
    (None: 16; a sample outside that range fails its write); for 8-bit
    elements it may only be None or 8. `colour` reads a last dimension of 3
    as the channels of 8-bit colour. Checked here as vrk.encode checks them:
    TypeError or ValueError naming the argument.

    A dict of ``compression`` (the filter id) and ``compression_opts`` (the
    cd_values slots a caller gives, <vrk/hdf5_filter.h>), so ``**Vrk()``
    passes it; the chunk shape is yours to give.
    """

    def __init__(self, loss_factor=0, fast=False, graphics=False, bits=None, colour=False):
        options = vrk._encode_options(loss_factor, graphics, fast)
        bits = None if bits is None else vrk._integer("bits", bits, 8, 16)
        colour = vrk._flag("colour", colour)
        if h5py.h5z.filter_avail(FILTER_ID) == 0:
            raise RuntimeError(
                f"the vrk HDF5 plugin ({_PLUGIN_NAME}) was not found: set VRK_HDF5_PLUGIN_DIR to its folder"
            )
        super().__init__(
            compression=FILTER_ID,
            compression_opts=(
                _LAYOUT_VERSION_ENGINES if options["choose_engine"] else _LAYOUT_VERSION,
                options["loss_factor"],
                int(options["fast"]),
                _ENGINE_AUTOMATIC if options["choose_engine"] else int(options["graphics"]),
                bits or 0,
                int(colour),
            ),
        )
        self.loss_factor = options["loss_factor"]
        self.fast = options["fast"]
        self.graphics = None if options["choose_engine"] else options["graphics"]
        self.bits = bits
        self.colour = colour

    def __repr__(self):
        return (
            f"Vrk(loss_factor={self.loss_factor}, fast={self.fast}, graphics={self.graphics}, "
            f"bits={self.bits}, colour={self.colour})"
        )


# Reading and writing a vrk dataset's chunks on many threads. HDF5 runs a
# filter on one chunk at a time under its global lock; here the raw chunks
# are read and written by HDF5 (read_direct_chunk, write_direct_chunk) and
# coded on a pool of threads, as the filter would code them.


class _Layout:
    """What a dataset's cd_values say about its chunks, or None from `of` when it is not vrk's alone."""

    def __init__(self, dataset, values):
        (version, self.loss_factor, fast, engine, _, _, rows, width, channels, size, big, signed, bits) = values[:13]
        self.fast = bool(fast)
        self.choose_engine = version == _LAYOUT_VERSION_ENGINES and engine == _ENGINE_AUTOMATIC
        self.graphics = engine == 1 if version == _LAYOUT_VERSION_ENGINES else bool(engine)
        self.rows, self.width, self.channels, self.bits = rows, width, channels, bits
        self.shape = (rows, width, channels)
        self.dtype = dataset.dtype
        self.chunks = dataset.chunks
        # The library's samples: native unsigned; the file's: the dataset's type.
        self.samples = np.dtype(f"=u{size}")
        self.offset = (1 << (bits - 1)) if signed else 0
        self.swap = not self.dtype.isnative
        self.fillvalue = dataset.fillvalue
        self.threads = 1  # the library's, for each chunk

    @classmethod
    def of(cls, dataset):
        if not isinstance(dataset, h5py.Dataset) or dataset.chunks is None:
            return None
        plist = dataset.id.get_create_plist()
        if plist.get_nfilters() != 1:
            return None
        filter_id, _, values, _ = plist.get_filter(0)
        if filter_id != FILTER_ID or len(values) < 13 or values[0] not in (_LAYOUT_VERSION, _LAYOUT_VERSION_ENGINES):
            return None
        if values[0] == _LAYOUT_VERSION_ENGINES and values[3] > _ENGINE_AUTOMATIC:
            return None
        layout = cls(dataset, values)
        dtype = dataset.dtype
        # Values the filter never writes for this dataset: left to HDF5, which refuses them.
        if (
            dtype.kind not in "ui"
            or dtype.itemsize != layout.samples.itemsize
            or (dtype.kind == "i") != bool(layout.offset)
            or layout.rows * layout.width * layout.channels != int(np.prod(dataset.chunks))
        ):
            return None
        return layout

    def decode(self, coords, raw, target):
        """Decodes the chunk `raw` into `target`, (rows, width, channels) samples, as the filter decodes it."""
        try:
            info = vrk.inspect(raw)
            if (info.height, info.width, info.channels, info.bits_per_sample) != (
                self.rows,
                self.width,
                self.channels,
                self.bits,
            ):
                raise vrk.VrkError(
                    vrk.ErrorCode.INVALID_COMPRESSED_FILE,
                    f"it declares {info.width} x {info.height} pixels of {info.channels} channel(s) and "
                    f"{info.bits_per_sample} bits; the dataset's chunks are {self.width} x {self.rows} of "
                    f"{self.channels} and {self.bits}",
                )
            vrk._vrk.decode_into(vrk._contiguous_bytes(raw), target, self.rows * self.width, self.threads)
        except vrk.VrkError as error:
            raise _chunk_error(error, coords) from None
        if self.offset:
            if self.samples.itemsize == 1:
                target ^= np.uint8(self.offset)
            else:
                target -= np.uint16(self.offset)
        if self.swap:
            target.byteswap(inplace=True)

    def chunk(self, coords, mask, raw):
        """The stored chunk as an array of the chunk's shape and the dataset's type (a new array)."""
        if mask & 1:  # stored as it came, without the filter
            chunk = np.frombuffer(raw, self.dtype)
            size = int(np.prod(self.chunks))
            if chunk.size != size:
                raise vrk.VrkError(
                    vrk.ErrorCode.INVALID_COMPRESSED_FILE,
                    f"chunk at {coords}: stored unfiltered in {len(raw)} bytes, not {size * self.dtype.itemsize}",
                )
            return chunk.reshape(self.chunks).copy()
        samples = np.empty(self.shape, self.samples)
        self.decode(coords, raw, samples)
        return samples.view(self.dtype).reshape(self.chunks)

    def encode(self, coords, chunk):
        """The filter's bytes for `chunk`, an array of the chunk's shape and the dataset's type."""
        samples = chunk.astype(chunk.dtype.newbyteorder("="), copy=False).view(self.samples)
        if self.offset:
            samples = samples + np.array(self.offset, self.samples)  # wraps as the filter's sum does
        image = np.ascontiguousarray(samples).reshape(self.shape)
        try:
            return vrk._vrk.encode(
                image, self.bits, self.fast, self.graphics, self.loss_factor, self.threads, self.choose_engine
            )
        except vrk.VrkError as error:
            if error.code == vrk.ErrorCode.INVALID_PARAMETERS:
                error = vrk.VrkError(error.code, f"a sample outside the {self.bits} bits the dataset codes")
            raise _chunk_error(error, coords) from None


def _chunk_error(error, coords):
    detail = f"chunk at {coords}" + (f": {error.detail}" if error.detail else "")
    return vrk.VrkError(error.code, detail)


def read(dataset, key=(), *, threads=0, out=None):
    """``dataset[key]``, with the vrk chunks it touches decoded on `threads` threads (0: one per core).

    The same array as ``dataset[key]``, byte for byte (dtype and shape
    included; a numpy scalar when every index is an integer), for numpy's
    basic indexing: integers, slices with steps of 1 or more, ``...``. Other
    keys (index lists, masks) raise TypeError: read them with
    ``dataset[key]``. `out`, if given, must be a writable array of the
    result's shape and dtype (ValueError otherwise); it is filled and
    returned.

    Each chunk is read raw (``read_direct_chunk``) in this thread and decoded
    on a worker with the GIL released, straight into the result where the
    chunk is wholly selected. Chunks never written read as the fill value; a
    chunk stored without the filter, as stored. At most `threads` decoded
    chunks exist beside the result. A damaged chunk raises VrkError naming
    its coordinates (`out` may then have been partly written).

    Works on any dataset: one whose filter pipeline is not vrk's alone
    (other filters, contiguous layout) is read through ``dataset[key]``.
    """
    layout = _Layout.of(dataset)
    count = vrk._pool.workers(threads)
    if layout is None:
        result = dataset[key]
        if out is None:
            return result
        vrk._pool.check_out(out, np.shape(result), dataset.dtype)[...] = result
        return out
    selection = vrk._pool.Selection(key, dataset.shape, "dataset")
    if out is None:
        result = np.empty(selection.shape, dataset.dtype)
    else:
        result = vrk._pool.check_out(out, selection.shape, dataset.dtype)
    chunks = dataset.chunks
    parts = selection.chunks(chunks)
    count, layout.threads = vrk._pool.split(count, len(parts))

    def tasks():
        for numbers, within, into, whole in parts:
            coords = tuple(n * c for n, c in zip(numbers, chunks))
            info = dataset.id.get_chunk_info_by_coord(coords)
            if info.byte_offset is None:
                result[into] = dataset.fillvalue
                continue
            mask, raw = dataset.id.read_direct_chunk(coords)
            yield coords, within, into, whole, mask, raw

    def work(task):
        coords, within, into, whole, mask, raw = task
        target = result[into]
        if whole and not mask & 1 and target.flags.c_contiguous and target.flags.aligned:
            layout.decode(coords, raw, target.view(layout.samples).reshape(layout.shape))
        else:
            target[...] = layout.chunk(coords, mask, raw)[within]

    vrk._pool.run(tasks(), work, lambda task, _: None, count)
    if out is None and result.ndim == 0:
        return result[()]
    return result


def write(dataset, data, start=None, *, threads=0):
    """``dataset[region] = data``, with the chunks `data` covers encoded on `threads` threads (0: one per core).

    `data` (an array, converted to the dataset's type; ValueError for a
    value that type cannot hold) is placed with its first element at
    `start` (None: the origin); it may have fewer dimensions than the
    dataset, the leading ones taken as 1. Each chunk is stored with
    ``write_direct_chunk``, its bytes those the filter stores for the same
    chunk. A chunk only partly covered is read, merged and rewritten (a new
    one starts as the fill value). A chunk that cannot be coded raises
    VrkError naming its coordinates and is not written (HDF5 keeps the old
    one); the chunks written before it stay. Only vrk-filtered datasets
    (the vrk filter alone): ValueError otherwise.
    """
    layout = _Layout.of(dataset)
    if layout is None:
        raise ValueError(f"{dataset.name}: not a dataset whose only filter is vrk's; write it with dataset[...] = data")
    count = vrk._pool.workers(threads)
    data = vrk._pool.converted(np.asarray(data), dataset.dtype)
    area, data = vrk._pool.region(dataset.shape, data, start)
    selection = vrk._pool.Selection(area, dataset.shape, "dataset")
    chunks = dataset.chunks
    parts = selection.chunks(chunks)
    count, layout.threads = vrk._pool.split(count, len(parts))

    def tasks():
        for numbers, within, into, whole in parts:
            coords = tuple(n * c for n, c in zip(numbers, chunks))
            stored = None
            if not whole and dataset.id.get_chunk_info_by_coord(coords).byte_offset is not None:
                stored = dataset.id.read_direct_chunk(coords)
            yield coords, within, data[into], whole, stored

    def work(task):
        coords, within, part, whole, stored = task
        if whole:
            chunk = part.reshape(chunks)
        else:
            if stored is None:
                chunk = np.full(chunks, layout.fillvalue, dataset.dtype)
            else:
                chunk = layout.chunk(coords, *stored)
            chunk[within] = part
        return layout.encode(coords, chunk)

    def done(task, encoded):
        dataset.id.write_direct_chunk(task[0], encoded)

    vrk._pool.run(tasks(), work, done, count)

"""vrk in HDF5 files through h5py: each chunk of a dataset is one vrk image.

    import h5py
    import vrk.hdf5

    with h5py.File("stack.h5", "w") as file:
        file.create_dataset("frames", data=frames, **vrk.hdf5.frames(frames.shape))

`frames(shape)` gives create_dataset's arguments for one frame a chunk: each
chunk is one image, and smaller chunks cost both ratio (every chunk starts
the adaptive models afresh and carries its own header) and speed.

Importing this module puts the HDF5 filter plugin (libvrk_hdf5.so) first in
h5py's plugin search path, so no HDF5_PLUGIN_PATH is needed in Python: the
plugin is looked for in the folder that VRK_HDF5_PLUGIN_DIR names when it is
set, otherwise in this package's folder ``hdf5_plugin`` (where the wheel puts
it), then in the install layout (``<prefix>/lib/hdf5/plugin``, or its
multiarch or lib64 form, above this package). Any other HDF5 program finds
the plugin through HDF5_PLUGIN_PATH; once installed into HDF5's default
plugin folder (the install component hdf5-system), every HDF5 program and
h5py find it with neither the variable nor this import.

Chunks: the last dimension is the width (with ``colour=True`` and a last
dimension of 3, the last two are width x 3 channels), and all leading
dimensions stack as rows, so a chunk of n frames of h x w is one image of
n*h rows. Width and stacked height must be 32 to 65535. Element types:
8- and 16-bit integers, signed or not, either byte order (colour: 8 bits).
Anything else is refused when the dataset is created, with an error saying
why; a chunk the filter cannot code (a sample beyond `bits`) fails its write.
"""

import operator
import os
import pathlib
import sysconfig
import warnings

import h5py
import numpy as np

import vrk
import vrk._pool

__all__ = ["FILTER_ID", "Vrk", "frames", "plugin_dir", "read", "write"]

# As VRK_HDF5_FILTER_ID in <vrk/hdf5_filter.h>: provisional, from the range
# HDF5 leaves to unregistered filters.
FILTER_ID = 48001
_LAYOUT_VERSION = 1
_LAYOUT_VERSION_ENGINES = 2  # slot 3 is the engine: 0 wavelet, 1 graphics, 2 automatic
_ENGINE_AUTOMATIC = 2
_PLUGIN_NAME = "libvrk_hdf5.so"
_SIDE = (32, 65535)  # a chunk's width and stacked height


def _find_plugin_dir():
    """The folder holding the plugin, or None."""
    configured = os.environ.get("VRK_HDF5_PLUGIN_DIR")
    if configured:
        return os.path.abspath(configured)
    package = pathlib.Path(__file__).resolve().parent
    if (package / "hdf5_plugin" / _PLUGIN_NAME).is_file():  # installed from the wheel
        return str(package / "hdf5_plugin")
    libdirs = ["lib", "lib64"]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        libdirs.insert(1, f"lib/{multiarch}")
    # The package lies somewhere under the install prefix (lib/python3.X/dist-packages/vrk, say).
    for prefix in package.parents:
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
                f"the vrk HDF5 plugin ({_PLUGIN_NAME}) was not found: set VRK_HDF5_PLUGIN_DIR to its folder, "
                "or install it into HDF5's default plugin folder (cmake --install <build> --component hdf5-system)"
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


def _frame(shape):
    """(leading dimensions, frame dimensions) of a dataset `shape`: a frame is (H, W), or (H, W, 3) in colour."""
    if isinstance(shape, (str, bytes)) or not hasattr(shape, "__len__"):
        raise TypeError(f"shape must be a tuple of ints, not {type(shape).__name__}")
    shape = tuple(shape)
    for size in shape:
        if isinstance(size, (bool, np.bool_)):
            raise TypeError("shape must be a tuple of ints, not of bool")
        try:
            operator.index(size)
        except TypeError:
            raise TypeError(f"shape must be a tuple of ints, not of {type(size).__name__}") from None
    shape = tuple(operator.index(size) for size in shape)
    colour = len(shape) >= 3 and shape[-1] == 3
    frame = shape[-3:] if colour else shape[-2:]
    if len(frame) < 2:
        raise ValueError(f"shape {shape}: frames are (height, width), or (height, width, 3) in colour")
    for name, size in zip(("height", "width"), frame):
        if not _SIDE[0] <= size <= _SIDE[1]:
            raise ValueError(
                f"shape {shape}: a frame's {name} must be {_SIDE[0]} to {_SIDE[1]}, not {size} "
                "(a last dimension of 3 is colour)"
            )
    leading = shape[: len(shape) - len(frame)]
    if any(size < 0 for size in leading):
        raise ValueError(f"shape {shape}: a negative number of frames")
    return leading, frame


def frames(shape, *, loss_factor=0, fast=False, graphics=False, bits=None):
    """The keyword arguments of ``h5py.Group.create_dataset`` for frames of `shape`, one frame a chunk.

    `shape` is the dataset's: (N, H, W) frames, (N, H, W, 3) colour frames
    (a last dimension of 3 is colour), or more leading dimensions; a 2-D
    (H, W) or a colour (H, W, 3) is one frame. H and W must be 32 to 65535
    (ValueError otherwise). ``chunks`` is one frame, (1, H, W) or
    (1, H, W, 3); the rest is :class:`Vrk` with these options and `colour`
    from the shape. Each chunk is one image: smaller chunks (h5py's guess
    for a 512 x 512 frame is 64 x 128) restart the adaptive models and
    carry a header each, which costs ratio and speed.

        file.create_dataset("frames", data=stack, **vrk.hdf5.frames(stack.shape, bits=12))
        file.create_dataset("more", shape=(0, 512, 512), maxshape=(None, 512, 512), dtype="u2",
                            **vrk.hdf5.frames((0, 512, 512)))
    """
    leading, frame = _frame(shape)
    options = Vrk(loss_factor=loss_factor, fast=fast, graphics=graphics, bits=bits, colour=len(frame) == 3)
    return dict(chunks=(1,) * len(leading) + frame, **options)


def _warn_if_frames_are_cut(dataset, layout):
    """Warns when a stack's chunks cut its frames though whole frames would be valid chunks."""
    frame = 3 if layout.channels == 3 else 2
    shape, chunks = dataset.shape, dataset.chunks
    if len(shape) <= frame or chunks[-frame:] == shape[-frame:]:
        return
    if not all(_SIDE[0] <= size <= _SIDE[1] for size in shape[-frame:][:2]):
        return
    warnings.warn(
        f"{dataset.name}: chunks {chunks} cut its frames of {shape[-frame:]}; each chunk is one vrk image, and "
        f"small ones cost ratio and speed: create it with **vrk.hdf5.frames({shape})",
        stacklevel=3,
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
    _warn_if_frames_are_cut(dataset, layout)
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

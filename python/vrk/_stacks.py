"""Stacks of frames in zarr arrays and HDF5 datasets, one frame a chunk: pack and unpack.

pack records each frame's source file in the stack's attribute `vrk_frames` (FRAME_RECORDS): a list,
one dict a frame, in zarr's .zattrs as it is and in an HDF5 dataset's attributes as JSON text. unpack
writes each frame back as the file it came from.
"""

import json
import os
import sys

import numpy as np

import vrk
import vrk._pool
from vrk import _console, _files, _frames

HDF5_EXTENSIONS = (".h5", ".hdf5", ".hdf")
_HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"
FRAME_RECORDS = "vrk_frames"


# pack


class _Packing:
    """How far a pack went: frames in all, and frames read."""

    def __init__(self):
        self.total = 0
        self.read = 0

    def outcome(self):
        if not self.total:
            return "no stack written"
        return f"no stack written: {self.read} of {self.total} frames read"


def pack(arguments):
    """Every failure, a frame's or the stack's, ends the run with its message, and no stack is written."""
    summary = _console.Summary()
    packing = _Packing()
    try:
        _pack(arguments, summary, packing)
    except KeyboardInterrupt:
        print(f"{summary.line()}; {packing.outcome()}", flush=True)
        raise
    except Exception as error:  # whatever a reader or a container raised: one line, no traceback
        summary.failed += 1
        if not isinstance(error, _console.Failure):  # the stack's own failure: it names the stack
            error = _frames.named(arguments.output, error)
        print(f"vrk: {error}", file=sys.stderr, flush=True)
        print(f"{summary.line()}; {packing.outcome()}")
        return 1
    print(summary.line())
    return 0


def _pack(arguments, summary, packing):
    raw_dtype = None
    if arguments.raw_dtype is not None:
        raw_dtype = np.dtype(arguments.raw_dtype)
        if raw_dtype.byteorder == "=" and raw_dtype.itemsize > 1:
            raw_dtype = raw_dtype.newbyteorder(">")  # high byte first, as the vrk command's raw samples
    frames = [_frames.Frame(path, arguments.raw_shape, raw_dtype) for path in _files.expand(arguments.frames, _frames.EXTENSIONS)]
    if not frames:
        raise _console.Failure("no frames to pack")
    packing.total = len(frames)
    output = arguments.output
    if os.path.lexists(output) and not arguments.overwrite:
        raise _console.Failure(f"{output}: exists (--overwrite replaces it)")
    # Every frame's shape and dtype, checked before anything is written.
    shape = dtype = None
    for frame in frames:
        frame_shape, frame_dtype = frame.header()
        if frame_dtype not in _frames.DTYPES:
            raise _console.Failure(f"{frame.path}: {frame_dtype} samples; vrk takes uint8, uint16, int8 and int16")
        if len(frame_shape) == 3 and frame_shape[2] == 1:
            frame_shape = frame_shape[:2]
        if len(frame_shape) not in (2, 3) or (len(frame_shape) == 3 and frame_shape[2] != 3):
            raise _console.Failure(f"{frame.path}: shape {frame_shape} is not an (H, W) or (H, W, 3) image")
        if len(frame_shape) == 3 and frame_dtype.itemsize != 1:
            raise _console.Failure(f"{frame.path}: colour frames hold 8-bit samples, not {frame_dtype}")
        if not all(32 <= side <= 65535 for side in frame_shape[:2]):
            raise _console.Failure(
                f"{frame.path}: {frame_shape[1]} x {frame_shape[0]} pixels; vrk codes frames of 32 to 65535 a side"
            )
        if shape is None:
            shape, dtype = frame_shape, frame_dtype
        elif (frame_shape, frame_dtype) != (shape, dtype):
            raise _console.Failure(
                f"{frame.path}: shape {frame_shape} and {frame_dtype}, unlike the first frame "
                f"{frames[0].path} ({shape} and {dtype}): a stack holds frames of one shape and type"
            )
    bits, limited = arguments.bits, False
    if bits is None and dtype.itemsize == 2 and all(frame.maxval for frame in frames):
        # 16-bit PGMs whose maxvals fit in fewer bits are coded with those (a smaller stack).
        needed = max(frame.maxval for frame in frames).bit_length()
        if needed < 16:
            bits, limited = needed, True
    stack_shape = (len(frames),) + tuple(shape)
    chunks = (1,) + tuple(shape)
    hdf5 = output.lower().endswith(HDF5_EXTENSIONS)
    temporary = _files.temporary_name(output)
    records = [frame.record for frame in frames]
    progress = _console.Progress(len(frames), "pack", arguments.quiet)
    try:
        if hdf5:
            import h5py

            from vrk import hdf5

            options = hdf5.frames(
                stack_shape, loss_factor=arguments.loss_factor, fast=arguments.fast, graphics=arguments.graphics, bits=bits
            )
            # HDF5 1.8's file format at least: its attributes may pass 64 KiB (the frame records of a long stack).
            with h5py.File(temporary, "w", libver=("v108", "latest")) as file:
                dataset = file.create_dataset(arguments.dataset, shape=stack_shape, dtype=dtype, **options)
                dataset.attrs[FRAME_RECORDS] = json.dumps(records)
                _fill(dataset, frames, summary, progress, packing, arguments.jobs, hdf5.write, limited and bits)
        else:
            import zarr

            from vrk import zarr as vrk_zarr
            from vrk.numcodecs import Vrk

            compressor = Vrk(
                loss_factor=arguments.loss_factor,
                fast=arguments.fast,
                graphics=arguments.graphics,
                bits_per_sample=bits,
                signed=dtype.kind == "i",
            )
            array = zarr.open(
                zarr.DirectoryStore(temporary),
                mode="w",
                shape=stack_shape,
                chunks=chunks,
                dtype=dtype,
                compressor=compressor,
            )
            array.attrs[FRAME_RECORDS] = records
            _fill(array, frames, summary, progress, packing, arguments.jobs, vrk_zarr.write, limited and bits)
        _files.move_into_place(temporary, output, arguments.overwrite)
    finally:
        progress.close()
        _files.remove(temporary)
    summary.bytes_out = _files.size(output)


def _fill(array, frames, summary, progress, packing, jobs, write, bits):
    """Frames read here in turn (a read that blocks stays interruptible), each stored by write() on a worker.
    `bits`: the bits that the maxvals of the frames chose, which their samples must fit in (False: none)."""
    origin = (0,) * (len(array.shape) - 1)

    def read():
        for index, frame in enumerate(frames):
            image = frame.read()
            if bits and image.max(initial=0) >> bits:
                raise _console.Failure(
                    f"{frame.path}: a sample above its maxval {frame.maxval} and the {bits} bits the frames' "
                    "maxvals chose (--bits 16 packs it as it is)"
                )
            packing.read += 1
            yield index, frame, image

    def store(task):
        index, frame, image = task
        try:
            write(array, image.reshape(array.shape[1:]), (index,) + origin, threads=1)
        except Exception as error:
            chunk = frame_chunks(array, index)
            raise _console.Failure(f"{frame.path}: frame {index} ({chunk}): {chunk_error_text(error)}") from None

    def done(task, _):
        index, frame, image = task
        summary.files += 1
        summary.bytes_in += image.nbytes
        progress.done(f"{frame.path} -> frame {index}")

    vrk._pool.run(read(), store, done, vrk._pool.workers(jobs or 0))


# Reading stacks: also what `verify` checks.


def is_hdf5(path):
    """Whether `path` names an HDF5 file: by its extension, or by the signature an existing file starts with."""
    if str(path).lower().endswith(HDF5_EXTENSIONS):
        return True
    try:
        with open(path, "rb") as file:
            return file.read(len(_HDF5_SIGNATURE)) == _HDF5_SIGNATURE
    except OSError:
        return False


def open_array(path, dataset="frames"):
    """(file, array) at `path`, read-only: an HDF5 file's `dataset` and the file to close, or a zarr array (in
    a zarr group, its member `dataset`) and None. A Failure naming `path` when there is no such array."""
    if not os.path.lexists(path):
        raise _console.Failure(f"{path}: no such file or folder")
    file = None
    try:
        if not os.path.isdir(path) and is_hdf5(path):
            import h5py

            from vrk import hdf5  # noqa: F401  (registers the filter)

            try:
                file = h5py.File(path, "r")
            except OSError as error:
                raise _console.Failure(f"{path}: not an HDF5 file ({error})") from None
            if dataset not in file or not isinstance(file[dataset], h5py.Dataset):
                raise _console.Failure(f"{path}: no dataset {dataset!r} (--dataset names it)")
            return file, file[dataset]
        import zarr

        from vrk import numcodecs  # noqa: F401  (registers the codec)

        try:
            node = zarr.open(path, mode="r")
        except ValueError as error:  # zarr's "path not found" and the like
            raise _console.Failure(f"{path}: not a zarr array or group ({error})") from None
        if isinstance(node, zarr.hierarchy.Group):
            if dataset not in node or not isinstance(node[dataset], zarr.Array):
                raise _console.Failure(f"{path}: a zarr group without an array {dataset!r} (--dataset names it)")
            node = node[dataset]
        return None, node
    except Exception as error:
        if file is not None:
            file.close()
        raise _frames.named(path, error) from None


def open_stack(path, dataset="frames"):
    """(file, array) as open_array gives them, for an array of frames: (N, H, W) or (N, H, W, 3)."""
    file, array = open_array(path, dataset)
    shape = array.shape
    if len(shape) not in (3, 4) or (len(shape) == 4 and shape[3] != 3):
        if file is not None:
            file.close()
        raise _console.Failure(f"{path}: shape {shape} is not a stack of frames, (N, H, W) or (N, H, W, 3)")
    return file, array


def frame_reader(array):
    """read(index): one frame of the stack, its chunks decoded on the calling thread."""
    if type(array).__module__.startswith("h5py"):
        from vrk import hdf5

        return lambda index: hdf5.read(array, index, threads=1)
    from vrk import zarr as vrk_zarr
    from vrk.numcodecs import Vrk

    if isinstance(array.compressor, Vrk) and not array.filters:
        return lambda index: vrk_zarr.read(array, index, threads=1)
    return lambda index: np.asarray(array[index])


def frame_chunks(array, index):
    """The chunk coordinates that frame `index` of `array` lies in, as text: "chunk 5.0.0"."""
    counts = [-(-size // chunk) for size, chunk in zip(array.shape[1:], array.chunks[1:])]
    first = ".".join(["%d" % (index // array.chunks[0])] + ["0"] * len(counts))
    if all(count == 1 for count in counts):
        return f"chunk {first}"
    last = ".".join(["%d" % (index // array.chunks[0])] + ["%d" % (count - 1) for count in counts])
    return f"chunks {first} to {last}"


def chunk_error_text(error):
    """The message of an error from coding a chunk, without the chunk it names (the caller does)."""
    if isinstance(error, vrk.VrkError):
        detail = error.detail or ""
        if detail.startswith("chunk"):
            detail = detail.partition(": ")[2]
        return str(vrk.VrkError(error.code, detail or None))
    return " ".join(str(error).split()) or type(error).__name__


# unpack


def frame_records(array, stack):
    """The stack's frame records, or None when it has none or they are unusable (which is reported)."""
    records = array.attrs.get(FRAME_RECORDS)
    if records is None:
        return None
    try:
        if isinstance(records, bytes):
            records = records.decode("utf-8")
        if isinstance(records, str):
            records = json.loads(records)
    except ValueError:
        records = None
    if not isinstance(records, list) or len(records) != array.shape[0] or not all(isinstance(r, dict) for r in records):
        _warn(f"{stack}: its {FRAME_RECORDS} attribute is not one record a frame: it is left unused")
        return None
    return records


def _plain_name(name):
    """Why `name` may not be written in the output folder, or None when it may."""
    if not isinstance(name, str) or not name:
        return "is not a file name"
    if "/" in name or "\\" in name or "\0" in name or name != os.path.basename(name):
        return "is not a plain file name"
    if name.startswith("."):
        return "starts with a dot"
    try:
        if len(name.encode("utf-8", "surrogateescape")) > 255:
            return "is too long"
    except UnicodeEncodeError:
        return "is not a file name"
    return None


def _output_names(count, records, arguments):
    """Each frame's file name, and the record it is written with (None: none)."""
    format_given, prefix = arguments.format, arguments.prefix
    if records is not None and prefix is None:
        names, seen = [], set()
        for index, record in enumerate(records):
            name = record.get("name")
            problem = _plain_name(name)
            if problem is None and format_given is not None:
                name = f"{os.path.splitext(name)[0]}.{format_given}"
            elif problem is None and record.get("format") not in _frames.WRITABLE:
                name = f"{os.path.splitext(name)[0]}.tif"  # a lossy format's frame, as decoded, in TIFF
            if problem is None and os.path.splitext(name)[1].lower()[1:] not in _frames.WRITABLE:
                problem = "is not of a format unpack writes"
            if problem is None and name.casefold() in seen:
                problem = "is another frame's name too"
            if problem is not None:
                _warn(
                    f"{arguments.stack}: frame {index}'s recorded name {_shown(name)} {problem}: "
                    f"every frame is written as frame-NNNNN.{format_given or 'tif'} instead"
                )
                break
            seen.add(name.casefold())
            names.append(name)
        else:
            return names, records
    names = [f"{prefix or 'frame-'}{index:05d}.{format_given or 'tif'}" for index in range(count)]
    return names, [None] * count if records is None else records


def _shown(value):
    text = repr(value)
    return text if len(text) <= 80 else text[:76] + "...'"


def _warn(message):
    _console.error(f"vrk: {message}")


def unpack(arguments):
    """A damaged frame is reported and the others written; any other failure ends the run at once."""
    summary = _console.Summary()
    try:
        _unpack(arguments, summary)
    except KeyboardInterrupt:
        print(summary.line(), flush=True)
        raise
    except Exception as error:  # whatever a reader or a container raised: one line, no traceback
        summary.failed += 1
        if not isinstance(error, _console.Failure):
            error = _frames.named(arguments.stack, error)
        print(f"vrk: {error}", file=sys.stderr, flush=True)
        print(summary.line())
        return 1
    print(summary.line())
    return 1 if summary.failed else 0


def _unpack(arguments, summary):
    file, array = open_stack(arguments.stack, arguments.dataset)
    try:
        summary.bytes_in = _files.size(arguments.stack)
        names, records = _output_names(array.shape[0], frame_records(array, arguments.stack), arguments)
        if array.dtype.kind != "u":
            formats = {os.path.splitext(name)[1].lower() for name in names} - {".tif", ".tiff", ".raw"}
            if formats:
                raise _console.Failure(
                    f"{arguments.stack}: {array.dtype} frames; {', '.join(sorted(formats))} files hold "
                    "unsigned samples: unpack to .tif (--format tif)"
                )
        os.makedirs(arguments.output, exist_ok=True)
        paths = [os.path.join(arguments.output, name) for name in names]
        if not arguments.overwrite:
            for path in paths:
                if os.path.lexists(path):
                    raise _console.Failure(f"{path}: exists (--overwrite replaces it)")
        progress = _console.Progress(len(paths), "unpack", arguments.quiet)
        read = frame_reader(array)

        def unpack_one(task):
            """(size written, None), or (None, the failure's message)."""
            index, (path, record) = task
            try:
                image = read(index)
            except Exception as error:
                chunk = frame_chunks(array, index)
                return None, f"{arguments.stack}: frame {index} ({chunk}): {chunk_error_text(error)}"
            temporary = _files.temporary_name(path) + os.path.splitext(path)[1]
            try:
                _frames.write_frame(temporary, image, record)
                _files.move_into_place(temporary, path, arguments.overwrite)
            except Exception as error:
                return None, str(_frames.named(path, error))
            finally:
                _files.remove(temporary)
            return os.path.getsize(path), None

        def done(task, result):
            index, (path, _) = task
            size, failure = result
            if failure is None:
                summary.files += 1
                summary.bytes_out += size
                progress.done(f"frame {index} -> {path}")
            else:
                summary.failed += 1
                progress.done(f"FAILED frame {index}")
                _console.report(f"{arguments.stack}: frame {index}", failure)

        try:
            vrk._pool.run(enumerate(zip(paths, records)), unpack_one, done, vrk._pool.workers(arguments.jobs or 0))
        finally:
            progress.close()
    finally:
        if file is not None:
            file.close()

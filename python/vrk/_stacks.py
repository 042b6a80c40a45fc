"""Stacks of frames in zarr arrays and HDF5 datasets, one frame a chunk: pack and unpack."""

import os

import numpy as np

import vrk._pool
from vrk import _console, _files, _frames

_HDF5 = (".h5", ".hdf5", ".hdf")




def pack(arguments):
    raw_dtype = None
    if arguments.raw_dtype is not None:
        raw_dtype = np.dtype(arguments.raw_dtype)
        if raw_dtype.byteorder == "=" and raw_dtype.itemsize > 1:
            raw_dtype = raw_dtype.newbyteorder(">")  # high byte first, as the vrk command's raw samples
    frames = [_frames.Frame(path, arguments.raw_shape, raw_dtype) for path in _files.expand(arguments.frames, _frames.EXTENSIONS)]
    if not frames:
        raise _console.Failure("no frames to pack")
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
        if shape is None:
            shape, dtype = frame_shape, frame_dtype
        elif (frame_shape, frame_dtype) != (shape, dtype):
            raise _console.Failure(
                f"{frame.path}: shape {frame_shape} and {frame_dtype}, unlike the first frame "
                f"{frames[0].path} ({shape} and {dtype}): a stack holds frames of one shape and type"
            )
    stack_shape = (len(frames),) + tuple(shape)
    chunks = (1,) + tuple(shape)
    hdf5 = output.lower().endswith(_HDF5)
    temporary = _files.temporary_name(output)
    summary = _console.Summary()
    progress = _console.Progress(len(frames), "pack", arguments.quiet)
    try:
        if hdf5:
            import h5py

            from vrk import hdf5

            options = hdf5.Vrk(
                loss_factor=arguments.loss_factor,
                fast=arguments.fast,
                graphics=arguments.graphics,
                bits=arguments.bits,
                colour=len(shape) == 3,
            )
            with h5py.File(temporary, "w") as file:
                dataset = file.create_dataset(
                    arguments.dataset, shape=stack_shape, dtype=dtype, chunks=chunks, **options
                )
                _fill(dataset, frames, summary, progress, arguments.jobs, hdf5.write)
        else:
            import zarr

            from vrk import zarr as vrk_zarr
            from vrk.numcodecs import Vrk

            compressor = Vrk(
                loss_factor=arguments.loss_factor,
                fast=arguments.fast,
                graphics=arguments.graphics,
                bits_per_sample=arguments.bits,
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
            _fill(array, frames, summary, progress, arguments.jobs, vrk_zarr.write)
        _files.move_into_place(temporary, output, arguments.overwrite)
    finally:
        progress.close()
        _files.remove(temporary)
    summary.bytes_out = _files.size(output)
    print(summary.line())
    return 0


def _fill(array, frames, summary, progress, jobs, write):
    """Frames read here in turn (a read that blocks stays interruptible), each stored by write() on a worker."""
    origin = (0,) * (len(array.shape) - 1)

    def read():
        for index, frame in enumerate(frames):
            yield index, frame, frame.read()

    def store(task):
        index, _, image = task
        write(array, image.reshape(array.shape[1:]), (index,) + origin, threads=1)

    def done(task, _):
        index, frame, image = task
        summary.files += 1
        summary.bytes_in += image.nbytes
        progress.done(f"{frame.path} -> frame {index}")

    vrk._pool.run(read(), store, done, vrk._pool.workers(jobs or 0))


def _open_stack(path, dataset):
    if path.lower().endswith(_HDF5):
        import h5py

        from vrk import hdf5  # noqa: F401  (registers the filter)

        file = h5py.File(path, "r")
        return file, file[dataset]
    import zarr

    from vrk import numcodecs  # noqa: F401  (registers the codec)

    return None, zarr.open(path, mode="r")


def _frame_reader(array):
    """read(index): one frame of the stack, its chunks decoded on the calling thread."""
    if type(array).__module__.startswith("h5py"):
        from vrk import hdf5

        return lambda index: hdf5.read(array, index, threads=1)
    from vrk import zarr as vrk_zarr
    from vrk.numcodecs import Vrk

    if isinstance(array.compressor, Vrk) and not array.filters:
        return lambda index: vrk_zarr.read(array, index, threads=1)
    return lambda index: np.asarray(array[index])


def unpack(arguments):
    file, array = _open_stack(arguments.stack, arguments.dataset)
    try:
        os.makedirs(arguments.output, exist_ok=True)
        names = [
            os.path.join(arguments.output, f"{arguments.prefix}{index:05d}.{arguments.format}")
            for index in range(array.shape[0])
        ]
        if not arguments.overwrite:
            for name in names:
                if os.path.lexists(name):
                    raise _console.Failure(f"{name}: exists (--overwrite replaces it)")
        summary = _console.Summary()
        progress = _console.Progress(len(names), "unpack", arguments.quiet)
        read = _frame_reader(array)

        def unpack_one(task):
            index, name = task
            image = read(index)
            temporary = _files.temporary_name(name) + os.path.splitext(name)[1]
            try:
                _frames.write_frame(temporary, image)
                _files.move_into_place(temporary, name, arguments.overwrite)
            finally:
                _files.remove(temporary)
            return os.path.getsize(name)

        def done(task, size):
            summary.files += 1
            summary.bytes_out += size
            progress.done(f"frame {task[0]} -> {task[1]}")

        try:
            vrk._pool.run(enumerate(names), unpack_one, done, vrk._pool.workers(arguments.jobs or 0))
        finally:
            progress.close()
        summary.bytes_in = _files.size(arguments.stack)
        print(summary.line())
    finally:
        if file is not None:
            file.close()
    return 0

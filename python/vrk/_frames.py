"""Frame files: TIFF, PGM and PPM, raw samples and what Pillow reads, as numpy arrays and back."""

import io
import os
import stat

import numpy as np

from vrk import _console


_TIFF = (".tif", ".tiff")
_PNM = (".pgm", ".ppm", ".pnm")
_RAW = (".raw",)
_PILLOW = (".png", ".bmp", ".gif", ".webp", ".jpg", ".jpeg", ".tga")
EXTENSIONS = _TIFF + _PNM + _RAW + _PILLOW
DTYPES = {np.dtype(name) for name in ("uint8", "uint16", "int8", "int16")}


# Frame readers: header() gives (shape, dtype) without decoding the pixels, and fills `record`, what
# unpack needs to write the same file back; read() gives the array. Both raise Failure naming the file,
# whatever the reader below them raised.


class Frame:
    def __init__(self, path, raw_shape=None, raw_dtype=None):
        self.path = path
        self.extension = os.path.splitext(path)[1].lower()
        self.raw_shape = raw_shape
        self.raw_dtype = raw_dtype
        self.record = {"name": os.path.basename(path), "format": self.extension[1:]}
        self.maxval = None  # a PGM or PPM's

    def header(self):
        try:
            return self._header()
        except Exception as error:
            raise named(self.path, error) from None

    def read(self):
        try:
            array = self._read()
        except Exception as error:
            raise named(self.path, error) from None
        if not array.dtype.isnative:
            array = array.astype(array.dtype.newbyteorder("="))
        return array

    def _header(self):
        if self.extension in _TIFF:
            import tifffile

            with tifffile.TiffFile(self.path) as tiff:
                if not tiff.series:
                    raise _console.Failure(f"{self.path}: holds no image")
                series = tiff.series[0]
                return tuple(series.shape), np.dtype(series.dtype)
        if self.extension in _PNM:
            with open_input(self.path) as file:
                shape, dtype, _, header, self.maxval = _pnm_header(file, self.path)
            self.record.update(header=header.decode("latin-1"), maxval=self.maxval)
            return shape, dtype
        if self.extension in _RAW:
            if self.raw_shape is None:
                raise _console.Failure(f"{self.path}: .raw frames need --raw-shape (and --raw-dtype)")
            size = int(np.prod(self.raw_shape)) * self.raw_dtype.itemsize
            status = os.stat(self.path)
            if os.path.isfile(self.path) and status.st_size != size:
                raise _console.Failure(
                    f"{self.path}: holds {status.st_size} bytes, not the {size} of --raw-shape and --raw-dtype"
                )
            self.record["dtype"] = self.raw_dtype.str
            return tuple(self.raw_shape), self.raw_dtype.newbyteorder("=")
        import PIL.Image

        with PIL.Image.open(self.path) as image:
            self.record["mode"] = image.mode
            return _pillow_layout(image, self.path)

    def _read(self):
        if self.extension in _TIFF:
            import tifffile

            return tifffile.imread(self.path)
        if self.extension in _PNM:
            with open_input(self.path) as file:
                shape, dtype, stored, _, _ = _pnm_header(file, self.path)
                return _read_exactly(file, shape, stored, self.path)
        if self.extension in _RAW:
            with open_input(self.path) as file:
                return _read_exactly(file, self.raw_shape, self.raw_dtype, self.path)
        import PIL.Image

        with PIL.Image.open(self.path) as image:
            shape, dtype = _pillow_layout(image, self.path)
            array = np.asarray(image)
        if array.dtype != dtype:
            if array.min(initial=0) < 0 or array.max(initial=0) > 65535:
                raise _console.Failure(f"{self.path}: samples beyond 0..65535")
            array = array.astype(dtype)
        return array


def named(path, error):
    """`error` as a one-line Failure that names `path` (a Failure that does is left as it is)."""
    if isinstance(error, _console.Failure) and str(error).startswith(str(path)):
        return error
    text = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
    text = " ".join(text.split()) or type(error).__name__
    return _console.Failure(f"{path}: {text}")


class _PipeInput:
    """A named pipe (or other special file), read without blocking and waited for in wait_readable."""

    def __init__(self, fd):
        self.fd = fd

    def read(self, size):
        while True:
            _console.wait_readable(self.fd)
            try:
                return os.read(self.fd, size)
            except BlockingIOError:  # a writer is there, with nothing written yet
                continue

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        os.close(self.fd)



def open_input(path):
    """A frame file to read in the main thread; a named pipe opens at once, and its reads can be interrupted."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        if stat.S_ISREG(os.fstat(fd).st_mode):
            os.set_blocking(fd, True)
            return open(fd, "rb")
        return _PipeInput(fd)
    except BaseException:
        os.close(fd)
        raise


def _read_exactly(file, shape, dtype, path):
    size = int(np.prod(shape)) * dtype.itemsize
    data = bytearray()
    while len(data) < size:  # a pipe may give its bytes in pieces
        piece = file.read(size - len(data))
        if not piece:
            raise _console.Failure(f"{path}: ends before its {size} bytes of samples")
        data += piece
    return np.frombuffer(bytes(data), dtype).reshape(shape)


_PILLOW_MODES = {"L": "uint8", "RGB": "uint8", "I;16": "uint16", "I;16B": "uint16", "I": "uint16"}


def _pillow_layout(image, path):
    if image.mode not in _PILLOW_MODES:
        raise _console.Failure(f"{path}: Pillow mode {image.mode} is not a vrk frame (grey or RGB, 8 or 16 bits)")
    width, height = image.size
    shape = (height, width, 3) if image.mode == "RGB" else (height, width)
    return shape, np.dtype(_PILLOW_MODES[image.mode])


def _pnm_header(file, path):
    """(shape, dtype, stored dtype, header bytes, maxval) of a binary PGM or PPM, the file left at its samples."""
    magic = file.read(2)
    if magic not in (b"P5", b"P6"):
        raise _console.Failure(f"{path}: not a binary PGM or PPM file")
    header = bytearray(magic)
    fields = []
    while len(fields) < 3:
        character = file.read(1)
        header += character
        if not character:
            raise _console.Failure(f"{path}: its header is cut short")
        if character == b"#":
            while character not in (b"\n", b"\r", b""):
                character = file.read(1)
                header += character
        elif character.isdigit():
            digits = character
            while True:
                character = file.read(1)
                header += character
                if not character.isdigit():
                    break
                digits += character
            fields.append(int(digits))
            if len(fields) == 3 and not character.isspace():
                raise _console.Failure(f"{path}: its header does not end with white space")
        elif not character.isspace():
            raise _console.Failure(f"{path}: its header is not a PGM or PPM header")
    width, height, maxval = fields
    if not 0 < maxval < 65536:
        raise _console.Failure(f"{path}: maxval {maxval} is not from 1 to 65535")
    dtype = np.dtype(np.uint8 if maxval < 256 else np.uint16)
    shape = (height, width, 3) if magic == b"P6" else (height, width)
    return shape, dtype, dtype.newbyteorder(">"), bytes(header), maxval


# Frame writers. A frame's record, when it has one, gives back what the file it came from held beyond
# its samples, where it fits the frame as decoded; any other record falls back to the defaults.

WRITABLE = ("tif", "tiff", "pgm", "ppm", "pnm", "png", "bmp", "tga", "raw")  # formats that keep every sample


def write_frame(path, array, record=None):
    """Writes `array` to `path` in the format of its extension."""
    record = record if isinstance(record, dict) else {}
    extension = os.path.splitext(path)[1].lower()
    if extension in _TIFF:
        import tifffile

        tifffile.imwrite(path, array, photometric="rgb" if array.ndim == 3 else "minisblack")
    elif extension in _PNM:
        if array.dtype.kind != "u":
            raise _console.Failure(f"{path}: PGM and PPM hold unsigned samples, not {array.dtype}: unpack to .tif")
        with open(path, "wb") as file:
            file.write(_pnm_header_for(array, record))
            file.write(array.astype(array.dtype.newbyteorder(">")).tobytes())
    elif extension in _RAW:
        order = ">"
        if isinstance(record.get("dtype"), str) and record["dtype"][:1] in ("<", ">"):
            order = record["dtype"][0]
        with open(path, "wb") as file:
            file.write(array.astype(array.dtype.newbyteorder(order)).tobytes())
    else:
        import PIL.Image

        if array.dtype.kind != "u":
            raise _console.Failure(f"{path}: this format holds unsigned samples, not {array.dtype}: unpack to .tif")
        if array.dtype.itemsize == 2:
            image = PIL.Image.fromarray(array.astype(np.int32), "I")
        else:
            image = PIL.Image.fromarray(array)
        image.save(path)


def _pnm_header_for(array, record):
    """The recorded header if it describes `array`, else one with the recorded maxval if that holds its
    samples, else one with maxval 255 or 65535."""
    magic = b"P6" if array.ndim == 3 else b"P5"
    top = int(array.max(initial=0))
    header = record.get("header")
    if isinstance(header, str) and len(header) < 65536:
        try:
            data = header.encode("latin-1")
            file = io.BytesIO(data)
            shape, dtype, _, _, maxval = _pnm_header(file, "header")
            if file.tell() == len(data) and (shape, dtype) == (array.shape, array.dtype) and top <= maxval:
                return data
        except (UnicodeEncodeError, _console.Failure):
            pass
    maxval = record.get("maxval")
    fits = type(maxval) is int and 0 < maxval < 65536 and top <= maxval
    if not (fits and (maxval < 256) == (array.dtype.itemsize == 1)):
        maxval = 255 if array.dtype.itemsize == 1 else 65535
    return b"%s\n%d %d\n%d\n" % (magic, array.shape[1], array.shape[0], maxval)

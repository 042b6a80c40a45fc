"""Folders of frames into compressed stacks and back, and .vrk files in batches: ``python3 -m vrk``.

    python3 -m vrk pack FRAMES... -o stack.zarr [-j N]  # or stack.h5: one frame per chunk
    python3 -m vrk unpack stack.zarr -o folder [-j N]  # every frame back into the file it came from
    python3 -m vrk compress FILES... [-j N] [--resume]  # photo.pgm -> photo.vrk, in parallel
    python3 -m vrk restore FILES... [-j N] [--resume]   # photo.vrk -> photo.pgm
    python3 -m vrk verify FILES... [-j N]  # decode each .vrk file, each chunk of .zarr and .h5 stacks

FRAMES are files, folders (every frame file in them, in name order) or
glob patterns. Frames are read with tifffile (.tif, .tiff), this module's
own reader (binary .pgm, .ppm: the samples as stored), numpy (.raw, with
``--raw-shape`` and ``--raw-dtype``) and Pillow (anything else: PNG...).

pack records each frame's file (its name, format, and a PGM or PPM's header)
in the stack's attributes, and unpack writes the same files back by default.

Every output appears under its final name only once complete: it is
written under a hidden temporary name in the same folder and renamed.
Ctrl-C stops cleanly (exit status 130) and leaves no partial output;
compress and restore with --resume then skip the outputs made before
(a .vrk file that decodes, a restored file of the size its .vrk gives).
Exit status: 0 all done, 1 some files failed or nothing matched (each
reported on standard error), 2 a usage error. A summary line ends each
run.
"""


import argparse
import re
import sys

import numpy as np

from vrk import _batch, _console, _frames, _stacks


def _shape(text):
    try:
        numbers = tuple(int(part) for part in re.split(r"[x,]", text))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not HxW or HxWx3") from None
    if len(numbers) not in (2, 3) or min(numbers) < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not HxW or HxWx3")
    return numbers


def _dtype(text):
    try:
        dtype = np.dtype(text)
    except TypeError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a numpy dtype") from None
    if dtype.newbyteorder("=") not in _frames.DTYPES:
        raise argparse.ArgumentTypeError(f"{text!r}: frames are uint8, uint16, int8 or int16")
    return text


def _parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m vrk",
        description="Pack frames into vrk-compressed zarr or HDF5 stacks, and compress, restore or verify .vrk files.",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def common(sub, jobs=True):
        if jobs:
            sub.add_argument("-j", "--jobs", type=int, default=None, help="worker threads (default: the cores)")
        sub.add_argument("-q", "--quiet", action="store_true", help="only failures and the summary")

    def coding(sub):
        sub.add_argument("-l", "--loss-factor", type=int, default=0, help="0 lossless (default), 1 to 12 lossy")
        sub.add_argument("-f", "--fast", action="store_true", help="prefix codes instead of arithmetic coding")
        engine = sub.add_mutually_exclusive_group()
        engine.add_argument(
            "-g", "--graphics", action="store_true", default=False, help="the graphics engine (synthetic images)"
        )
        engine.add_argument(
            "-a",
            "--auto-engine",
            dest="graphics",
            action="store_const",
            const=None,
            default=False,
            help="lossless: each frame with the engine that codes it smaller",
        )

    pack = commands.add_parser("pack", help="frames into a .zarr or .h5 stack, one frame per chunk")
    pack.add_argument("frames", nargs="+", help="frame files, folders or glob patterns")
    pack.add_argument("-o", "--output", required=True, help="NAME.zarr or NAME.h5")
    pack.add_argument("--dataset", default="frames", help="the HDF5 dataset (default: frames)")
    pack.add_argument("--bits", type=int, default=None, help="bits per sample of 16-bit frames, 9 to 16")
    pack.add_argument("--raw-shape", type=_shape, default=None, help=".raw frames: HxW or HxWx3")
    pack.add_argument("--raw-dtype", type=_dtype, default=None, help=".raw frames: uint8 (default), uint16, int16...")
    pack.add_argument("--overwrite", action="store_true")
    coding(pack)
    common(pack)

    unpack = commands.add_parser("unpack", help="a .zarr or .h5 stack back into frame files")
    unpack.add_argument("stack")
    unpack.add_argument("-o", "--output", required=True, help="the folder")
    unpack.add_argument(
        "--format",
        default=None,
        choices=["tif", "png", "pgm", "ppm", "raw"],
        help="every frame in this format (default: each in the format it was packed from, else tif)",
    )
    unpack.add_argument(
        "--prefix",
        default=None,
        help="file names PREFIX00000.FORMAT... (default: the names the frames were packed from, else frame-)",
    )
    unpack.add_argument("--dataset", default="frames", help="the HDF5 dataset (default: frames)")
    unpack.add_argument("--overwrite", action="store_true")
    common(unpack)

    compress = commands.add_parser("compress", help="image files into .vrk files beside them")
    compress.add_argument("files", nargs="+", help=".pgm, .ppm, .ras, .raw files, folders or glob patterns")
    compress.add_argument("--width", type=int, default=None, help=".raw files: width")
    compress.add_argument("--height", type=int, default=None, help=".raw files: height (default: width)")
    compress.add_argument("--bytes-per-pixel", type=int, default=None, help=".raw files: 1, 2 or 3")
    compress.add_argument("--overwrite", action="store_true")
    compress.add_argument("--resume", action="store_true", help="skip the files whose .vrk exists and decodes")
    coding(compress)
    common(compress)

    restore = commands.add_parser("restore", help=".vrk files into the image files they were made from")
    restore.add_argument("files", nargs="+", help=".vrk files, folders or glob patterns")
    restore.add_argument("--overwrite", action="store_true")
    restore.add_argument("--resume", action="store_true", help="skip the files restored before, complete")
    common(restore)

    verify = commands.add_parser("verify", help="decode .vrk files and stacks' chunks, report the damaged ones")
    verify.add_argument("files", nargs="+", help=".vrk files, .zarr or .h5 stacks, folders or glob patterns")
    verify.add_argument("--dataset", default="frames", help="the HDF5 dataset (default: frames)")
    common(verify)
    return parser


def main(argv=None):
    parser = _parser()
    arguments = parser.parse_args(argv)
    if getattr(arguments, "graphics", False) is None and arguments.loss_factor != 0:
        parser.error("--auto-engine is for lossless coding: give no --loss-factor with it")
    if arguments.command == "pack" and arguments.raw_dtype is None:
        arguments.raw_dtype = "uint8"
    if arguments.command == "pack" and arguments.raw_shape is not None and len(arguments.raw_shape) == 3:
        if arguments.raw_shape[2] != 3:
            parser.error("--raw-shape: HxW or HxWx3")
    try:
        with _console.Interruptible():
            return _run(arguments)
    except KeyboardInterrupt as interrupt:  # its text, if any, says what was done
        print(f"vrk: {str(interrupt) or 'interrupted'}", file=sys.stderr)
        return 130
    except Exception as error:  # whatever a reader or a container raised: one line, no traceback
        print(f"vrk: {error}", file=sys.stderr)
        return 1


def _run(arguments):
    if arguments.command == "pack":
        return _stacks.pack(arguments)
    if arguments.command == "unpack":
        return _stacks.unpack(arguments)
    return _batch.run(arguments, arguments.command)  # compress, restore or verify

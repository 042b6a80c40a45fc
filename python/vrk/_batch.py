"""Many .vrk files at once: compress, restore and verify, one file (or one chunk of a stack) a task on worker threads."""

import collections
import os
import shutil
import tempfile
import threading

import vrk
import vrk._pool
from vrk import _console, _files, _stacks, _verify

IMAGES = (".pgm", ".ppm", ".ras", ".raw")
_RESTORED = {"pgm": ".pgm", "ppm": ".ppm", "sun_raster": ".ras", "raw": ".raw"}
_PACK_HINT = "TIFF, PNG and other frames go into a stack with python3 -m vrk pack"
_ERRORS = Exception  # whatever a file or a stack raised: reported in one line, no traceback


class Skipped(Exception):
    """A file done before: its output exists and is complete (--resume)."""

    def __init__(self, output):
        super().__init__(output)
        self.output = output


class _Stopped(Exception):
    """A task that ended after the run was interrupted, its output not moved into place."""


def _kinds(extensions):
    return extensions[0] if len(extensions) == 1 else ", ".join(extensions[:-1]) + " or " + extensions[-1]


# compress / restore / verify of one file, on a worker thread (the library releases the GIL).


def _code_beside(path, final, code, arguments, stop):
    """Runs code(link) on a link to `path` in a hidden scratch folder beside it, so that its output
    appears under its final name only once complete (and not at all once stopped)."""
    folder = os.path.dirname(os.path.abspath(path))
    work = tempfile.mkdtemp(prefix=".vrk-", dir=folder)
    try:
        link = os.path.join(work, os.path.basename(path))
        os.symlink(os.path.abspath(path), link)
        made = code(link)
        if stop.is_set():
            raise _Stopped()
        _files.move_into_place(made, final, arguments.overwrite)
        return os.path.getsize(path), os.path.getsize(final), final
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _existing(final, arguments, problem):
    """Before coding into `final`: Skipped if it exists and `problem(final)` finds nothing wrong with it
    (--resume), Failure if it exists and may not be replaced."""
    if not os.path.lexists(final):
        return
    if arguments.resume:
        wrong = problem(final)
        if wrong is None:
            raise Skipped(final)
        if not arguments.overwrite:
            raise _console.Failure(f"{final}: exists but {wrong}: --overwrite replaces it")
    elif not arguments.overwrite:
        raise _console.Failure(f"{final}: exists (--resume skips it, --overwrite replaces it)")


def _vrk_problem(path):
    """What is wrong with the .vrk file `path` (None: nothing): it must decode whole, its CRC right."""
    try:
        with open(path, "rb") as file:
            data = file.read()
        if not vrk.check(data):
            return "is not a .vrk file"
        vrk.decode(data, max_pixels=None, threads=1)
    except (vrk.VrkError, OSError) as error:
        return f"does not decode ({error})"
    return None


def compress_one(path, arguments, stop):
    if not path.lower().endswith(IMAGES):
        raise _console.Failure(f"{path}: not a {_kinds(IMAGES)} file ({_PACK_HINT})")
    final = os.path.splitext(path)[0] + ".vrk"
    _existing(final, arguments, _vrk_problem)

    def code(link):
        return vrk.compress_file(
            link,
            loss_factor=arguments.loss_factor,
            graphics=arguments.graphics,
            fast=arguments.fast,
            threads=1,
            width=arguments.width,
            height=arguments.height,
            bytes_per_pixel=arguments.bytes_per_pixel,
        )

    return _code_beside(path, final, code, arguments, stop)


def _header(path):
    """The headers of the .vrk file `path`, read from its start (the whole file if they run past 1 MiB)."""
    with open(path, "rb") as file:
        start = file.read(1 << 20)
        try:
            return vrk.inspect(start)
        except vrk.VrkError:
            if len(start) < 1 << 20:
                raise
            return vrk.inspect(start + file.read())


def restore_one(path, arguments, stop):
    if not path.lower().endswith(".vrk"):
        raise _console.Failure(f"{path}: not a .vrk file")
    info = _header(path)
    final = os.path.splitext(path)[0] + _RESTORED[info.format]
    samples = info.width * info.height * info.channels * info.bytes_per_sample

    def problem(output):
        # The restored file is the original's header and samples; Sun raster rows may be padded.
        size, expected = os.path.getsize(output), len(info.header) + samples
        if size == expected or (info.format == "sun_raster" and size > expected):
            return None
        return f"holds {size} bytes, not the {expected} that {path} restores to"

    _existing(final, arguments, problem)
    return _code_beside(
        path, final, lambda link: vrk.restore_file(link, max_pixels=None, threads=1), arguments, stop
    )


def verify_one(path, arguments, stop):
    with open(path, "rb") as file:
        data = file.read()
    if not vrk.check(data):
        raise _console.Failure(f"{path}: not a .vrk file")
    image = vrk.decode(data, max_pixels=None, threads=1)  # checks the CRC; damage raises
    return len(data), image.nbytes, "ok"


# What each command takes from folders, and which of the other files there go unmentioned (its outputs
# or its inputs the other way round).
_Kind = collections.namedtuple("_Kind", "work takes expected hint")
_COMMANDS = {
    "compress": _Kind(compress_one, IMAGES, (".vrk",), _PACK_HINT),
    "restore": _Kind(restore_one, (".vrk",), IMAGES, ""),
    "verify": _Kind(verify_one, (".vrk", ".zarr") + _stacks.HDF5_EXTENSIONS, IMAGES, ""),
}


def _left_out_note(left_out, kind):
    """The line saying which files of the folders named were left out, by extension; None for none."""
    counts = collections.Counter(os.path.splitext(path)[1].lower() or "without extension" for path in left_out)
    for extension in kind.expected:
        counts.pop(extension, None)
    if not counts:
        return None
    total = sum(counts.values())
    kinds = ", ".join(f"{count} {extension}" for extension, count in sorted(counts.items()))
    text = f"vrk: left out {total} file{'s' if total > 1 else ''} not {_kinds(kind.takes)}: {kinds}"
    return text + (f" ({kind.hint})" if kind.hint else "")


class _Input:
    """A file or stack named: its tasks left, and for a stack the chunks that failed."""

    def __init__(self, path):
        self.path, self.stack, self.left, self.damaged = path, None, 1, 0


def run(arguments, command):
    kind = _COMMANDS[command]
    left_out = []
    paths = _files.expand(arguments.files, kind.takes, left_out)
    note = _left_out_note(left_out, kind)
    if note is not None and (not arguments.quiet or not paths):
        _console.error(note)
    if not paths:
        raise _console.Failure(f"no {_kinds(kind.takes)} files to {command}")
    summary = _console.Summary()
    done = 0  # inputs done (or found done before)

    # Stacks are verified chunk by chunk, one task each; anything else is one task.
    tasks = []
    unwritten = []  # stacks without a chunk to check
    for path in paths:
        item = _Input(path)
        if command == "verify" and _verify.is_stack(path):
            try:
                item.stack = _verify.open_stack(path, arguments.dataset)
            except _ERRORS as error:
                summary.files += 1
                summary.failed += 1
                _console.report(path, error)
                continue
            summary.unwritten += item.stack.unwritten
            item.left = len(item.stack.stored)
            tasks += [(item, numbers) for numbers in item.stack.stored]
            if not item.left:
                item.stack.close()
                summary.files += 1
                done += 1
                unwritten.append(path)
        else:
            tasks.append((item, None))
    stacks = any(item.stack is not None for item, _ in tasks)
    progress = _console.Progress(len(tasks), command, arguments.quiet, "chunk" if stacks else "file")
    for path in unwritten:
        progress.line(f"{path} -> no chunk written")
    stop = threading.Event()

    def work(task):
        item, numbers = task
        if stop.is_set():
            raise _Stopped()
        if item.stack is not None:
            return item.stack.check(numbers)
        return kind.work(item.path, arguments, stop)

    def take(task, future):
        """Counts, shows and reports one finished task."""
        nonlocal done
        item, numbers = task
        try:
            size_in, size_out, result = future.result()
        except _Stopped:
            return
        except Skipped as skipped:
            summary.files += 1
            summary.skipped += 1
            done += 1
            progress.done(f"{item.path} -> {skipped.output} (done before)")
            return
        except _ERRORS as error:
            if item.stack is None:
                summary.files += 1
                summary.failed += 1
                progress.done(f"FAILED {item.path}")
                _console.report(item.path, error)
                return
            item.damaged += 1
            summary.damaged += 1
            _console.error(f"vrk: {item.path}: {item.stack.describe(numbers)}: {error}")
            size_in = size_out = 0
        summary.bytes_in += size_in
        summary.bytes_out += size_out
        if item.stack is None:
            summary.files += 1
            done += 1
            progress.done(f"{item.path} -> {result}")
            return
        summary.chunks += 1
        progress.step()
        item.left -= 1
        if item.left:
            return
        item.stack.close()
        summary.files += 1
        checked = len(item.stack.stored)
        if item.damaged:
            summary.failed += 1
            progress.line(f"FAILED {item.path}: {item.damaged} of {checked} chunks damaged")
        else:
            done += 1
            progress.line(f"{item.path} -> {checked} chunks ok")

    pool = vrk._pool.AsFinished(tasks, work, arguments.jobs or vrk._pool.workers(0), _console.wait_readable)
    try:
        for _ in range(len(pool)):
            take(*pool.next())
    except KeyboardInterrupt:
        stop.set()  # the files being coded are not moved into place, and their scratch folders go
        for task, future in pool.stop():  # those that finished meanwhile
            take(task, future)
        progress.close()
        print(summary.line(), flush=True)
        if command == "verify":
            raise KeyboardInterrupt(f"interrupted: {done} of {len(paths)} files checked") from None
        raise KeyboardInterrupt(
            f"interrupted: {done} of {len(paths)} files done; rerun with --resume to finish"
        ) from None
    finally:
        try:
            pool.close()
        finally:
            progress.close()
            for item in {id(item): item for item, _ in tasks}.values():
                if item.stack is not None and item.left:
                    item.stack.close()
    print(summary.line())
    return 1 if summary.failed else 0

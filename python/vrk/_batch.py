"""Many .vrk files at once: compress, restore and verify, one file a task on worker threads."""

import concurrent.futures
import os
import queue
import shutil
import tempfile
import threading

import vrk
from vrk import _console, _files


# compress / restore / verify: one file a task, on worker threads (the library releases the GIL).


def _code_beside(path, code, arguments, stop):
    """Runs code(link) on a link to `path` in a hidden scratch folder beside it, so that its output
    appears under its final name only once complete (and not at all once stopped)."""
    folder = os.path.dirname(os.path.abspath(path))
    work = tempfile.mkdtemp(prefix=".vrk-", dir=folder)
    try:
        link = os.path.join(work, os.path.basename(path))
        os.symlink(os.path.abspath(path), link)
        made = code(link)
        final = os.path.join(folder, os.path.basename(made))
        if not stop.is_set():
            _files.move_into_place(made, final, arguments.overwrite)
        return os.path.getsize(path), os.path.getsize(final), final
    finally:
        shutil.rmtree(work, ignore_errors=True)


def compress_one(path, arguments, stop):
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

    return _code_beside(path, code, arguments, stop)


def restore_one(path, arguments, stop):
    return _code_beside(path, lambda link: vrk.restore_file(link, max_pixels=None, threads=1), arguments, stop)


def verify_one(path, arguments, stop):
    with open(path, "rb") as file:
        data = file.read()
    if not vrk.check(data):
        raise _console.Failure(f"{path}: not a .vrk file")
    image = vrk.decode(data, max_pixels=None, threads=1)  # checks the CRC; damage raises
    return len(data), image.nbytes, "ok"


def run(arguments, work, extensions, description):
    paths = _files.expand(arguments.files, extensions)
    summary = _console.Summary()
    progress = _console.Progress(len(paths), description, arguments.quiet)
    stop = threading.Event()
    # Finished tasks in the order they finish, each with a byte on a pipe that the main thread waits on.
    finished = queue.SimpleQueue()
    ready_read, ready_write = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)

    def on_done(future):
        finished.put(future)
        try:
            os.write(ready_write, b"\0")
        except BlockingIOError:  # full, so readable already
            pass

    def next_finished():
        while True:
            try:
                return finished.get_nowait()
            except queue.Empty:
                _console.wait_readable(ready_read)
                _console.drain(ready_read)

    executor = concurrent.futures.ThreadPoolExecutor(max_workers=arguments.jobs or os.cpu_count() or 1)
    try:
        futures = {executor.submit(work, path, arguments, stop): path for path in paths}
        for future in futures:
            future.add_done_callback(on_done)
        for _ in range(len(futures)):
            future = next_finished()
            path = futures[future]
            summary.files += 1
            try:
                size_in, size_out, result = future.result()
            except (_console.Failure, vrk.VrkError, OSError, ValueError) as error:
                summary.failed += 1
                progress.done(f"FAILED {path}")
                _console.report(path, error)
                continue
            summary.bytes_in += size_in
            summary.bytes_out += size_out
            progress.done(f"{path} -> {result}")
    except KeyboardInterrupt:
        stop.set()  # the files being coded are not moved into place, and their scratch folders go
        executor.shutdown(wait=True, cancel_futures=True)
        raise
    finally:
        try:
            executor.shutdown(wait=True, cancel_futures=True)
        finally:
            os.close(ready_read)  # no callback runs once the executor is shut down
            os.close(ready_write)
            progress.close()
    print(summary.line())
    return 1 if summary.failed else 0

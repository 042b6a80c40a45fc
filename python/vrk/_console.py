"""What the tool's runs show and how they stop: failures, progress, the summary, Ctrl-C in the main thread's waits."""

import os
import select
import signal
import sys
import threading
import time


class Failure(Exception):
    """A refusal or failure to report by its message, with exit status 1."""


# Ctrl-C in the main thread's waits. Python runs its SIGINT handler between bytecodes, so a signal that
# arrives after the last such point but before a blocking system call (a read from a pipe, a lock's wait)
# is only acted on once that call returns, which may be never. The signal also writes a byte to a wakeup
# pipe, and every wait of the main thread selects on that pipe beside what it waits for.

_wakeup = None  # the wakeup pipe's read end while main() runs in the main thread


class Interruptible:
    def __enter__(self):
        global _wakeup
        self.pipe = None
        if threading.current_thread() is threading.main_thread():
            self.pipe = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
            self.previous = signal.set_wakeup_fd(self.pipe[1], warn_on_full_buffer=False)
            _wakeup = self.pipe[0]
        return self

    def __exit__(self, *exception):
        global _wakeup
        if self.pipe is not None:
            signal.set_wakeup_fd(self.previous)
            _wakeup = None
            for end in self.pipe:
                os.close(end)


def drain(fd):
    try:
        while os.read(fd, 512):
            pass
    except BlockingIOError:
        pass


def wait_readable(fd):
    """Returns once `fd` can be read without blocking; Ctrl-C raises KeyboardInterrupt, however close it came."""
    watched = [fd] if _wakeup is None else [fd, _wakeup]
    while True:
        ready = select.select(watched, [], [])[0]
        if _wakeup is None or _wakeup not in ready:
            return
        drain(_wakeup)
        # The loop's jump back runs the pending handlers: KeyboardInterrupt for Ctrl-C, nothing for a stale byte.



# Progress: a tqdm bar on a terminal, one line a file otherwise. While a bar shows, every message to
# standard error goes above it (tqdm clears the bar, prints, draws it again), never onto its line.

_bar = None  # the bar on show, if any


class Progress:
    def __init__(self, total, description, quiet, unit="file"):
        global _bar
        self.bar = None
        self.quiet = quiet
        if not quiet and sys.stderr.isatty():
            try:
                import tqdm

                self.bar = tqdm.tqdm(total=total, desc=description, unit=unit)
            except ImportError:
                pass
        if self.bar is not None:
            _bar = self.bar

    def done(self, line):
        """One step done: the bar moves on, or without a bar `line` is printed (unless quiet)."""
        self.step()
        self.line(line)

    def step(self):
        if self.bar is not None:
            self.bar.update(1)

    def line(self, line):
        """`line` on standard output when there is no bar and the run is not quiet."""
        if self.bar is None and not self.quiet:
            print(line, flush=True)

    def close(self):
        """Takes the bar away; may be called again."""
        global _bar
        if self.bar is not None:
            if _bar is self.bar:
                _bar = None
            self.bar.close()
            self.bar = None


class Summary:
    """The counts of a run and its closing line; the counts left at 0 are left out of it (but files and bytes)."""

    def __init__(self):
        self.start = time.monotonic()
        self.files = 0
        self.skipped = 0  # already done: the output existed, complete
        self.failed = 0
        self.chunks = 0  # chunks of stacks checked
        self.damaged = 0  # of those, the ones that do not decode
        self.unwritten = 0  # chunks of stacks never written (they read as the fill value)
        self.bytes_in = 0
        self.bytes_out = 0

    def line(self):
        ratio = self.bytes_in / self.bytes_out if self.bytes_out else 0.0
        parts = [f"{self.files} files"]
        if self.skipped:
            parts.append(f"{self.skipped} skipped")
        if self.failed:
            parts.append(f"{self.failed} failed")
        if self.chunks or self.unwritten:
            parts.append(f"{self.chunks} chunks checked")
            if self.damaged:
                parts.append(f"{self.damaged} damaged")
            if self.unwritten:
                parts.append(f"{self.unwritten} never written")
        parts.append(f"{self.bytes_in} bytes in, {self.bytes_out} bytes out, ratio {ratio:.3f}")
        parts.append(f"{time.monotonic() - self.start:.2f} s")
        return ", ".join(parts)


def error(text):
    """`text` on standard error, above the progress bar if one shows."""
    if _bar is not None:
        _bar.write(text, file=sys.stderr)
    else:
        print(text, file=sys.stderr, flush=True)


def report(path, failure):
    """`failure` on standard error (above the progress bar) as "vrk: PATH: what went wrong"."""
    error(f"vrk: {path}: {failure}" if not str(failure).startswith(str(path)) else f"vrk: {failure}")

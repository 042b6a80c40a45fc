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



# Progress: a tqdm bar on a terminal, one line a file otherwise.


class Progress:
    def __init__(self, total, description, quiet):
        self.bar = None
        self.quiet = quiet
        if not quiet and sys.stderr.isatty():
            try:
                import tqdm

                self.bar = tqdm.tqdm(total=total, desc=description, unit="file")
            except ImportError:
                pass

    def done(self, line):
        if self.bar is not None:
            self.bar.update(1)
        elif not self.quiet:
            print(line, flush=True)

    def close(self):
        if self.bar is not None:
            self.bar.close()


class Summary:
    def __init__(self):
        self.start = time.monotonic()
        self.files = 0
        self.failed = 0
        self.bytes_in = 0
        self.bytes_out = 0

    def line(self):
        ratio = self.bytes_in / self.bytes_out if self.bytes_out else 0.0
        failed = f", {self.failed} failed" if self.failed else ""
        return (
            f"{self.files} files{failed}, {self.bytes_in} bytes in, {self.bytes_out} bytes out, "
            f"ratio {ratio:.3f}, {time.monotonic() - self.start:.2f} s"
        )




def report(path, error):
    print(f"vrk: {path}: {error}" if not str(error).startswith(str(path)) else f"vrk: {error}", file=sys.stderr)

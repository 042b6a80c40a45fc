"""What vrk.hdf5, vrk.zarr and the command share to code images and chunks on many threads.

A selection (numpy basic indexing) is cut into the parts each chunk holds,
and the chunks are coded on a pool of worker threads: the library releases
the GIL, so each chunk's image codes on its own core. The caller's thread
feeds the pool (the container's own calls, which hold its lock, stay there),
codes chunks itself while the others do, and takes the results in the order
it fed them. The command's batches take their results as they finish
instead (AsFinished), so that one slow file holds back no report.
"""

import collections
import concurrent.futures
import operator
import os
import queue
import threading

import numpy as np

import vrk


def workers(threads):
    """The number of worker threads `threads` asks for: 0 is one per core this process may use."""
    threads = vrk._threads(threads)
    if threads:
        return threads
    try:
        return len(os.sched_getaffinity(0)) or 1
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def split(threads, chunks):
    """(pool threads, library threads per chunk) for `threads` threads over `chunks` chunks.

    Fewer chunks than threads: each chunk's image gets the threads left over.
    """
    if chunks >= threads:
        return threads, 1
    return max(chunks, 1), threads // max(chunks, 1)


class _Job:
    """A task, and once coded (`finished`) its result or the exception it raised (`failed`)."""

    __slots__ = ("task", "finished", "failed", "value")

    def __init__(self, task):
        self.task, self.finished, self.failed, self.value = task, False, False, None


def run(tasks, work, done, threads):
    """Calls work(task) on `threads` threads and done(task, result) here, in the order of `tasks`.

    `tasks` is consumed here, lazily, never more than 2 x `threads` ahead of
    the results taken, so that whatever a task holds (compressed bytes, a
    view) stays bounded; work() must free what it decodes before it returns.
    This thread is one of the `threads`: between feeding and taking results
    it codes waiting tasks itself, so a call starts `threads` - 1 helper
    threads (starting threads costs more than a small stack's chunk). With
    one thread everything runs here. On an error in work() or done(), raised
    here in task order, or a KeyboardInterrupt, raised at once, the tasks not
    started are dropped, the running ones finish, and the exception
    propagates.
    """
    if threads <= 1:
        for task in tasks:
            done(task, work(task))
        return
    tasks = iter(tasks)
    lock = threading.Lock()
    queued = threading.Condition(lock)  # a job was queued, or the run stops
    finished = threading.Condition(lock)  # a job finished
    waiting = collections.deque()  # jobs no thread has taken
    order = collections.deque()  # jobs whose results done() has not taken, in task order
    helpers = []
    stopping = False

    def code(job, catch):
        try:
            value, failed = work(job.task), False
        except catch as error:
            value, failed = error, True
        with lock:
            job.value, job.failed, job.finished = value, failed, True
            finished.notify_all()

    def helper():
        while True:
            with lock:
                while not waiting and not stopping:
                    queued.wait()
                if stopping:
                    return
                job = waiting.popleft()
            code(job, BaseException)

    try:
        exhausted = False
        while True:
            while not exhausted and len(order) < 2 * threads:
                task = next(tasks, _Job)
                if task is _Job:
                    exhausted = True
                    break
                job = _Job(task)
                with lock:
                    waiting.append(job)
                    order.append(job)
                    queued.notify()
                if len(helpers) < threads - 1 and len(order) > 1:
                    thread = threading.Thread(target=helper, name="vrk", daemon=True)
                    thread.start()
                    helpers.append(thread)  # only started threads are joined
            if not order:
                return
            oldest, mine = order[0], None
            with lock:
                if not oldest.finished:
                    if waiting:
                        mine = waiting.popleft()
                    else:
                        finished.wait_for(lambda: oldest.finished)
            if mine is not None:
                code(mine, Exception)  # a KeyboardInterrupt here propagates at once
                continue
            order.popleft()
            if oldest.failed:
                raise oldest.value
            done(oldest.task, oldest.value)
    finally:
        with lock:
            stopping = True
            waiting.clear()
            queued.notify_all()
        for thread in helpers:
            thread.join()


class AsFinished:
    """work(task) for every task on `threads` worker threads, the results taken here as they finish.

    `wait(fd)` returns once `fd` can be read: the command's waits select on a
    second pipe there, so that Ctrl-C interrupts them at once. stop() drops
    the tasks not started and waits for the running ones.
    """

    def __init__(self, tasks, work, threads, wait):
        self._wait = wait
        self._finished = queue.SimpleQueue()  # futures in the order they finish
        self._ready_read, self._ready_write = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)  # a byte for each
        self._executor = concurrent.futures.ThreadPoolExecutor(max_workers=threads)
        self._tasks = {}
        self._taken = set()
        try:
            for task in tasks:
                self._tasks[self._executor.submit(work, task)] = task
            for future in self._tasks:
                future.add_done_callback(self._on_done)
        except BaseException:
            self.close()
            raise

    def __len__(self):
        return len(self._tasks)

    def _on_done(self, future):
        self._finished.put(future)
        try:
            os.write(self._ready_write, b"\0")
        except BlockingIOError:  # full, so readable already
            pass

    def next(self):
        """(task, future) of the next task to finish."""
        while True:
            try:
                future = self._finished.get_nowait()
            except queue.Empty:
                self._wait(self._ready_read)
                try:
                    while os.read(self._ready_read, 512):
                        pass
                except BlockingIOError:
                    pass
                continue
            self._taken.add(future)
            return self._tasks[future], future

    def stop(self):
        """Drops the tasks not started, waits for the running ones: (task, future) of those not taken."""
        self._executor.shutdown(wait=True, cancel_futures=True)
        return [
            (task, future)
            for future, task in self._tasks.items()
            if future.done() and not future.cancelled() and future not in self._taken
        ]

    def close(self):
        try:
            self._executor.shutdown(wait=True, cancel_futures=True)
        finally:
            if self._ready_read is not None:
                os.close(self._ready_read)  # no callback runs once the executor is shut down
                os.close(self._ready_write)
                self._ready_read = self._ready_write = None


class _Axis:
    """One dimension of a selection: `count` indices from `start` by `step`; `keep` False for an integer index."""

    def __init__(self, start, count, step, keep):
        self.start, self.count, self.step, self.keep = start, count, step, keep

    def parts(self, chunk):
        """(chunk number, slice within that chunk, slice of the result) for each chunk the indices touch."""
        if self.count == 0:
            return []
        last = self.start + (self.count - 1) * self.step
        if self.step >= chunk:  # at most one index a chunk
            numbers = [(self.start + j * self.step) // chunk for j in range(self.count)]
        else:
            numbers = range(self.start // chunk, last // chunk + 1)
        parts = []
        for number in numbers:
            low, high = number * chunk, (number + 1) * chunk
            first = max(0, -(-(low - self.start) // self.step))
            end = min(self.count, -(-(high - self.start) // self.step))
            if first >= end:
                continue
            local = self.start + first * self.step - low
            within = slice(local, local + (end - first - 1) * self.step + 1, self.step)
            parts.append((number, within if self.keep else local, slice(first, end)))
        return parts


class Selection:
    """A numpy basic-indexing `key` over an array of `shape`: integers, slices (steps of 1 or more), `...`.

    Raises IndexError for an integer out of range, ValueError for a step
    below 1 and TypeError for anything else (index arrays, lists, masks,
    np.newaxis), which the container's own indexing reads.
    """

    def __init__(self, key, shape, reader):
        if not isinstance(key, tuple):
            key = (key,)
        if sum(item is Ellipsis for item in key) > 1:
            raise IndexError("an index can only have a single ellipsis ('...')")
        if any(item is Ellipsis for item in key):
            at = next(i for i, item in enumerate(key) if item is Ellipsis)
            key = key[:at] + (slice(None),) * (len(shape) - len(key) + 1) + key[at + 1 :]
        if len(key) > len(shape):
            raise IndexError(f"too many indices: {len(key)} for {len(shape)} dimensions")
        key = key + (slice(None),) * (len(shape) - len(key))
        self.axes = []
        for item, length in zip(key, shape):
            if isinstance(item, slice):
                start, stop, step = item.indices(length)
                if step < 1:
                    raise ValueError(f"step must be 1 or more, not {step}")
                self.axes.append(_Axis(start, len(range(start, stop, step)), step, True))
                continue
            if isinstance(item, (bool, np.bool_)) or not hasattr(item, "__index__"):
                raise TypeError(
                    f"{type(item).__name__} indices are not read in parallel: "
                    f"read them through {reader}[key] (integers, slices and ... are)"
                )
            index = operator.index(item)
            if not -length <= index < length:
                raise IndexError(f"index {index} is out of range for a dimension of {length}")
            self.axes.append(_Axis(index % length, 1, 1, False))
        self.shape = tuple(axis.count for axis in self.axes if axis.keep)

    def chunks(self, chunk_shape):
        """The chunks touched: a list of (chunk numbers, part of the chunk, part of the result, whole chunk)."""
        per_axis = [axis.parts(chunk) for axis, chunk in zip(self.axes, chunk_shape)]
        result = [((), (), (), True)]
        for axis, chunk, parts in zip(self.axes, chunk_shape, per_axis):
            extended = []
            for numbers, within, into, whole in result:
                for number, local, target in parts:
                    covers = axis.step == 1 and target.stop - target.start == chunk
                    extended.append(
                        (
                            numbers + (number,),
                            within + (local,),
                            into + ((target,) if axis.keep else ()),
                            whole and covers,
                        )
                    )
            result = extended
        # A trailing ... makes the part of the result a view even when every index is an integer.
        return [(numbers, within, into + (Ellipsis,), whole) for numbers, within, into, whole in result]


def check_out(out, shape, dtype):
    """`out` if it is a writable array of `shape` and `dtype`; ValueError otherwise."""
    if not isinstance(out, np.ndarray):
        raise ValueError(f"out must be a numpy array, not {type(out).__name__}")
    if out.shape != shape or out.dtype != dtype:
        raise ValueError(f"out must have shape {shape} and dtype {dtype}, not {out.shape} and {out.dtype}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    return out


def region(shape, data, start):
    """The selection of the part of an array of `shape` that `data`, placed at `start`, covers.

    `data` may have fewer dimensions than the array (leading ones are 1);
    `start` (None: the origin) names the first element. ValueError when it
    does not fit.
    """
    if data.ndim > len(shape):
        raise ValueError(f"data has {data.ndim} dimensions; the array has {len(shape)}")
    extent = (1,) * (len(shape) - data.ndim) + data.shape
    if start is None:
        start = (0,) * len(shape)
    start = tuple(vrk._integer("start", value, 0, None) for value in start)
    if len(start) != len(shape):
        raise ValueError(f"start has {len(start)} coordinates; the array has {len(shape)} dimensions")
    if any(first + length > size for first, length, size in zip(start, extent, shape)):
        raise ValueError(f"data of shape {data.shape} at {start} does not fit in an array of shape {shape}")
    return tuple(slice(first, first + length) for first, length in zip(start, extent)), data.reshape(extent)


def converted(data, dtype):
    """`data` as `dtype`, refusing values the conversion would change (ValueError)."""
    if data.dtype == dtype:
        return data
    if data.dtype.kind not in "uib":
        raise ValueError(f"data of {data.dtype} cannot be stored as {dtype} exactly")
    result = data.astype(dtype)
    if data.dtype.newbyteorder("=") != dtype.newbyteorder("=") and not np.array_equal(result, data):
        raise ValueError(f"data holds values beyond {dtype}")
    return result

#!/usr/bin/env python3
"""Frame stacks in HDF5: vrk's filter beside the filters HDF5 users pick, in one run.

Run from the repository root, after building the release preset:

    PYTHONPATH=build/release/python/site VRK_HDF5_PLUGIN_DIR=build/release/plugins/hdf5 \
        /usr/bin/python3 bench/hdf5_benchmark.py [--runs N]

The corpus is the side-by-side benchmark's (bench/run_benchmark.py builds it from Debian's
libjxl-testdata and netpbm's pbmtext), cut into square frames: each image group becomes one stack of
frames, chunked one frame per chunk, as detectors and microscopes write them. Each filter writes the
whole stack to a new file and reads it back (wall clock, median of the runs, in one process with the
file in the page cache); every read must give back the stack exactly. Sizes are the dataset's stored
bytes. Writes the table to bench/hdf5_results.md and a picture beside it.

A second table, on the same stacks in the same run, sets h5py's own read and write through the vrk
filter (one chunk at a time) beside vrk.hdf5.read and vrk.hdf5.write on 1 and 2 threads, zarr's own
read and write of the same stack through the vrk codec beside vrk.zarr.read and vrk.zarr.write, and
Dask's threaded read of that zarr array (dask.array.from_zarr). It gives the CPU seconds per chunk and
the serial part of a parallel read (the raw chunk reads alone, in one thread), from which N cores give
at most N times the one-thread rate, capped by 1 / serial part.

Needs python3-h5py, python3-hdf5plugin, hdf5-filter-plugin and hdf5-filter-plugin-blosc-serial (the
filters behind hdf5plugin's LZ4 and Blosc on Debian) and, for the picture, python3-matplotlib.
"""

import argparse
import datetime
import os
import re
import shutil
import statistics
import sys
import time

import h5py
import hdf5plugin
import numpy as np

import vrk
import vrk.hdf5

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
import run_benchmark  # noqa: E402  (the corpus and its image groups)

# The frames' side: whole-frame chunks of a size detectors write, and as many as the images give.
FRAME_SIDE = 256
# A group that gives fewer frames repeats them up to this many: a stack of a few frames takes a few
# milliseconds, mostly the file's creation and the threads' start, which no stack of a real series shows.
# Every filter codes each chunk alone, so the sizes are those of the distinct frames.
MIN_FRAMES = 40

FILTERS = [
    ("vrk", lambda colour: vrk.hdf5.Vrk(colour=colour)),
    ("vrk fast", lambda colour: vrk.hdf5.Vrk(fast=True, colour=colour)),
    ("vrk graphics", lambda colour: vrk.hdf5.Vrk(graphics=True, colour=colour)),
    ("gzip 4 + shuffle", lambda colour: dict(compression="gzip", compression_opts=4, shuffle=True)),
    ("lz4", lambda colour: dict(hdf5plugin.LZ4())),
    ("blosc zstd 5 + bitshuffle", lambda colour: dict(hdf5plugin.Blosc("zstd", 5, hdf5plugin.Blosc.BITSHUFFLE))),
    ("blosc lz4 5 + bitshuffle", lambda colour: dict(hdf5plugin.Blosc("lz4", 5, hdf5plugin.Blosc.BITSHUFFLE))),
]
# Debian's hdf5plugin carries no filters of its own: they come from hdf5-filter-plugin (lz4) and
# hdf5-filter-plugin-blosc-serial (blosc, with zstd and lz4 inside and its own bitshuffle).
NEEDED = {32004: "hdf5-filter-plugin", 32001: "hdf5-filter-plugin-blosc-serial"}


def read_frames(image, side):
    """The image's pixels cut into side x side frames, left to right, top to bottom."""
    with open(image["path"], "rb") as f:
        data = f.read()
    channels, width, height, maxval, offset = run_benchmark.parse_pnm(data)
    dtype = np.uint8 if maxval < 256 else np.dtype(">u2")
    pixels = np.frombuffer(data, dtype=dtype, offset=offset, count=width * height * channels)
    pixels = pixels.astype(np.uint8 if maxval < 256 else np.uint16).reshape(height, width, channels)
    if channels == 1:
        pixels = pixels[:, :, 0]
    return [pixels[r:r + side, c:c + side] for r in range(0, height - side + 1, side)
            for c in range(0, width - side + 1, side)]


def stacks(corpus_dir):
    """One stack per image group and number of channels."""
    images, _ = run_benchmark.build_corpus(corpus_dir)
    result = []
    for group, title in run_benchmark.GROUPS:
        for channels, name in ((1, "grey"), (3, "colour")):
            frames = [frame for image in images if image["group"] == group and image["channels"] == channels
                      for frame in read_frames(image, FRAME_SIDE)]
            if frames:
                shown = title if group in ("grey8", "grey16", "grey16x8", "colour") else "%s, %s" % (title, name)
                if len(frames) < MIN_FRAMES:
                    shown += ", %d distinct frames" % len(frames)
                    frames = (frames * -(-MIN_FRAMES // len(frames)))[:MIN_FRAMES]
                result.append((shown, np.stack(frames)))
    return result


def measure(path, stack, options, runs):
    writes, reads = [], []
    size = 0
    for _ in range(runs):
        if os.path.exists(path):
            os.remove(path)
        start = time.perf_counter()
        with h5py.File(path, "w") as f:
            dataset = f.create_dataset("frames", data=stack, chunks=(1,) + stack.shape[1:], **options)
            size = dataset.id.get_storage_size()
        writes.append(time.perf_counter() - start)
        start = time.perf_counter()
        with h5py.File(path, "r") as f:
            back = f["frames"][...]
        reads.append(time.perf_counter() - start)
        if not np.array_equal(back, stack):
            raise RuntimeError("%s: the stack read back differs" % path)
    return size, statistics.median(writes), statistics.median(reads)


def timed(cases, runs):
    """Median wall-clock and process CPU seconds of each case's calls: {name: (wall, cpu)}.

    `cases` maps a name to (run, check): `runs` rounds call every run() once,
    in turn, the order reversed every other round, so that a drift of the
    machine's speed during the measurement reaches every case alike;
    check(result) sees each result.
    """
    walls = {name: [] for name in cases}
    cpus = {name: [] for name in cases}
    for round_number in range(runs):
        order = list(cases.items())
        if round_number % 2:
            order.reverse()
        for name, (run, check) in order:
            wall, cpu = time.perf_counter(), time.process_time()
            result = run()
            walls[name].append(time.perf_counter() - wall)
            cpus[name].append(time.process_time() - cpu)
            check(result)
    return {name: (statistics.median(walls[name]), statistics.median(cpus[name])) for name in cases}


def measure_parallel(title, stack, work, runs, most):
    """Reads and writes of one stack through h5py, zarr and Dask and on vrk's pools: one row each."""
    import dask
    import dask.array
    import zarr

    import vrk.zarr
    from vrk.numcodecs import Vrk

    colour = stack.ndim == 4
    chunks = (1,) + stack.shape[1:]
    read_path, write_path = os.path.join(work, "parallel.h5"), os.path.join(work, "parallel-write.h5")
    store_path, written_path = os.path.join(work, "parallel.zarr"), os.path.join(work, "parallel-write.zarr")
    counts = sorted({1, most})

    def check(back):
        if not np.array_equal(back, stack):
            raise RuntimeError("%s: a read gave back another stack" % title)

    def unchecked(_):
        pass

    # Writes: each to a new dataset in a new file (a new zarr store), as the container's own write does.
    def h5_write(write):
        def run():
            with h5py.File(write_path, "w") as f:
                write(f.create_dataset("frames", shape=stack.shape, dtype=stack.dtype, chunks=chunks,
                                       **vrk.hdf5.Vrk(colour=colour)))
        return run

    def zarr_write(write, path=written_path):
        def run():
            shutil.rmtree(path, ignore_errors=True)
            write(zarr.open(path, mode="w", shape=stack.shape, chunks=chunks, dtype=stack.dtype, compressor=Vrk()))
        return run

    # The stacks the reads read, written once by the containers themselves.
    h5_write(lambda d: d.__setitem__(Ellipsis, stack))()
    os.replace(write_path, read_path)
    zarr_write(lambda z: z.__setitem__(Ellipsis, stack), store_path)()

    plan = []  # (container, how, threads, case name, baseline case name)
    cases = {}

    def case(container, how, threads, run, check, baseline=None):
        name = "%s %s %d" % (container, how, threads)
        cases[name] = (run, check)
        plan.append((container, how, threads, name, baseline))
        return name

    with h5py.File(read_path, "r", rdcc_nbytes=0) as f, dask.config.set(scheduler="threads", num_workers=most):
        dataset = f["frames"]
        array = zarr.open(store_path, mode="r")
        own = case("HDF5", "h5py write", 1, h5_write(lambda d: d.__setitem__(Ellipsis, stack)), unchecked)
        for threads in counts:
            case("HDF5", "vrk.hdf5.write", threads,
                 h5_write(lambda d, threads=threads: vrk.hdf5.write(d, stack, threads=threads)), unchecked, own)
        own = case("HDF5", "h5py read", 1, lambda: dataset[...], check)
        for threads in counts:
            name = case("HDF5", "vrk.hdf5.read", threads,
                        lambda threads=threads: vrk.hdf5.read(dataset, threads=threads), check, own)
            if threads == 1:
                one_thread = name  # the serial part's share is of this case's time
        corners = [(i,) + (0,) * (stack.ndim - 1) for i in range(stack.shape[0])]
        case("HDF5", "raw chunk reads (serial part)", 1,
             lambda: [dataset.id.read_direct_chunk(corner) for corner in corners], unchecked, one_thread)
        own = case("zarr", "zarr write", 1, zarr_write(lambda z: z.__setitem__(Ellipsis, stack)), unchecked)
        for threads in counts:
            case("zarr", "vrk.zarr.write", threads,
                 zarr_write(lambda z, threads=threads: vrk.zarr.write(z, stack, threads=threads)), unchecked, own)
        own = case("zarr", "zarr read", 1, lambda: array[...], check)
        for threads in counts:
            case("zarr", "vrk.zarr.read", threads, lambda threads=threads: vrk.zarr.read(array, threads=threads),
                 check, own)
        case("zarr", "dask.array.from_zarr, threaded", most, lambda: dask.array.from_zarr(store_path).compute(),
             check, own)
        measured = timed(cases, runs)

    rows = []
    for container, how, threads, name, baseline in plan:
        seconds, cpu = measured[name]
        rows.append(dict(group=title, frames=stack.shape[0], frame=stack.shape[1:], container=container, how=how,
                         threads=threads, seconds=seconds, cpu_per_chunk=cpu / stack.shape[0],
                         mbs=stack.nbytes / seconds / 1e6,
                         baseline=None if baseline is None else measured[baseline][0]))
    for r in rows:
        print("%-40s %-6s %-32s %d thread(s) %8.1f MB/s %7.4f CPU s/chunk %s" % (
            title, r["container"], r["how"], r["threads"], r["mbs"], r["cpu_per_chunk"],
            "" if r["baseline"] is None else "%.1f%% of 1 thread" % (100.0 * r["seconds"] / r["baseline"])
            if r["how"].startswith("raw") else "x%.2f" % (r["baseline"] / r["seconds"])))
    return rows


def parallel_lines(rows, most):
    """The table of parallel reads and writes, with the ratios to each container's own read or write."""
    lines = ["- The same stacks, with the vrk filter's or codec's default options, in the same run. Each "
             "read or write is of the whole stack (files in the page cache; the HDF5 chunk cache off for "
             "reads), every case once a round, in an order reversed every other round; median of the rounds. "
             "The ratio is to the container's own read or write of the same stack, one chunk after "
             "another; for the raw chunk reads it is their share of vrk.hdf5.read's 1-thread time: the serial "
             "part of its parallel read. CPU s/chunk is the process's CPU time per chunk (all threads).",
             "- What N cores give: at most N times the 1-thread rate, and no more than 1 / (serial part) "
             "times it; %d thread(s) is this machine's measure of that." % most, "",
             "| stack | container | how | threads | MB/s | ratio | CPU s/chunk |", "|---|---|---|---|---|---|---|"]
    for r in rows:
        shape = " x ".join(str(n) for n in r["frame"])
        if r["baseline"] is None:
            ratio = "1"
        elif r["how"].startswith("raw"):
            ratio = "%.1f%%" % (100.0 * r["seconds"] / r["baseline"])
        else:
            ratio = "%.2f" % (r["baseline"] / r["seconds"])
        lines.append("| %s (%d frames of %s) | %s | %s | %d | %.1f | %s | %.4f |" % (
            r["group"], r["frames"], shape, r["container"], r["how"], r["threads"], r["mbs"], ratio,
            r["cpu_per_chunk"]))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3, help="writes and reads per filter and stack (median)")
    parser.add_argument("--out", default=os.path.join(BENCH, "hdf5_results.md"))
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench-hdf5"))
    parser.add_argument("--parallel-only", action="store_true", help="only the table of parallel reads and writes")
    parser.add_argument("--max-frames", type=int, default=None, help="at most this many frames a stack (a short run)")
    parser.add_argument("--threads", type=int, default=2, help="the most threads of the parallel table (default 2)")
    args = parser.parse_args()

    missing = sorted({package for number, package in NEEDED.items() if not h5py.h5z.filter_avail(number)})
    if missing and not args.parallel_only:
        sys.exit("missing HDF5 filters: apt-get install " + " ".join(missing))
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    rows, parallel = [], []
    started = time.time()
    for title, stack in stacks(os.path.join(args.work, "corpus")):
        stack = stack[:args.max_frames]
        raw = stack.nbytes
        samples = stack.size
        parallel += measure_parallel(title, stack, args.work, args.runs, args.threads)
        for name, options in FILTERS if not args.parallel_only else []:
            size, write, read = measure(os.path.join(args.work, "stack.h5"), stack, options(stack.ndim == 4), args.runs)
            rows.append(dict(group=title, filter=name, frames=stack.shape[0], frame=stack.shape[1:],
                             bits=8.0 * size / samples, ratio=raw / size, write=raw / write / 1e6,
                             read=raw / read / 1e6))
            print("%-40s %-30s %6.3f bits/sample  write %7.1f MB/s  read %7.1f MB/s" %
                  (title, name, rows[-1]["bits"], rows[-1]["write"], rows[-1]["read"]))

    lines = ["# Frame stacks in HDF5", "",
             "- Date: %s UTC; %d run(s) per stack and filter, median; %.0f s in all." %
             (datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"), args.runs, time.time() - started),
             "- Load average at the end: %s (other work on the machine skews the speeds)." %
             " ".join("%.2f" % x for x in os.getloadavg()),
             "- HDF5 %s, h5py %s, hdf5plugin %s; vrk %s." %
             (h5py.version.hdf5_version, h5py.version.version, hdf5plugin.version, vrk.__version__),
             "- Stacks: each image group of the side-by-side benchmark's corpus cut into %d x %d frames, one "
             "frame per chunk. MB/s: megabytes of raw samples per second of wall clock, the whole stack written "
             "to a new file or read back. Every read gave back the stack exactly. A group of fewer than %d "
             "frames repeats them in turn up to %d." % (FRAME_SIDE, FRAME_SIDE, MIN_FRAMES, MIN_FRAMES),
             "- The 9..16-bit frames are CT, MR and astronomy images from Debian packages' test data, at the "
             "bit depth they were stored with (bench/make_scans.py), and 16-bit camera crops. The '8-bit data "
             "in 16-bit samples' frames are 10-, 12- and 16-bit versions of one 8-bit photograph (256 levels "
             "each): byte and bit shuffling find the low bits that never change, vrk codes every sample as a "
             "16-bit one.",
             "- vrk's filter codes each chunk with the library's automatic threads; the other filters run "
             "on one thread.", "",
             "| stack | filter | bits/sample | ratio | write MB/s | read MB/s |", "|---|---|---|---|---|---|"]
    for r in rows:
        shape = " x ".join(str(n) for n in r["frame"])
        lines.append("| %s (%d frames of %s) | %s | %.3f | %.2f | %.1f | %.1f |" %
                     (r["group"], r["frames"], shape, r["filter"], r["bits"], r["ratio"], r["write"], r["read"]))
    lines += ["", "## Every core on a stack", ""] + parallel_lines(parallel, args.threads)
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
        if rows:
            f.write("\n![bits per sample and read speed of each filter](hdf5_sizes.png)\n")
    if rows:
        draw(rows, os.path.join(os.path.dirname(os.path.abspath(args.out)), "hdf5_sizes.png"))
    print("wrote %s" % args.out)


def draw(rows, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("no matplotlib: no picture")
        return
    groups = list(dict.fromkeys(r["group"] for r in rows))
    columns = min(3, len(groups))
    lines = (len(groups) + columns - 1) // columns
    figure, axes = plt.subplots(lines, columns, figsize=(4.6 * columns, 3.8 * lines), squeeze=False)
    for ax in axes.flat[len(groups):]:
        ax.set_visible(False)
    for ax, group in zip(axes.flat, groups):
        for r in (r for r in rows if r["group"] == group):
            ax.scatter(r["read"], r["bits"], marker="*" if r["filter"].startswith("vrk") else "o", s=80)
            ax.annotate(r["filter"], (r["read"], r["bits"]), fontsize=7,
                        xytext=(4, 3), textcoords="offset points")
        ax.set_title(re.sub(r" \([^)]*\)", "", group), fontsize=10)
        ax.set_xlabel("read MB/s")
        ax.set_ylabel("bits per sample (lower is better)")
        ax.grid(alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, dpi=90)


if __name__ == "__main__":
    main()

"""python3 -m vrk compress, restore and verify: what is left out and why, stacks checked chunk by chunk,
--resume after Ctrl-C, and error lines on a terminal."""

import os
import platform
import pty
import re
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
import zarr

import vrk
from conftest import pnm_bytes, synthetic_image
from test_stack import hdf5_available, open_pipe_once_read, run_tool

IMAGES = "not .pgm, .ppm, .ras or .raw"
PACK = "python3 -m vrk pack"


def write_images(folder, count=3):
    """`count` PGM files image0.pgm... in `folder`; their bytes by name."""
    folder.mkdir(exist_ok=True)
    files = {}
    for index in range(count):
        files[f"image{index}.pgm"] = pnm_bytes(synthetic_image(index, (40, 48 + index), 8))
        (folder / f"image{index}.pgm").write_bytes(files[f"image{index}.pgm"])
    return files


def summary(result):
    return result.stdout.splitlines()[-1]


@pytest.mark.parametrize(
    "command, names, named, status, said, unsaid",
    [
        (
            "compress",
            ["f0.tif", "f1.tif", "notes.txt"],
            None,
            1,
            [f"left out 3 files {IMAGES}: 2 .tif, 1 .txt", PACK, "no .pgm, .ppm, .ras or .raw files to compress"],
            [],
        ),
        ("compress", ["f0.tif"], "f0.tif", 1, ["f0.tif: not a .pgm, .ppm, .ras or .raw file", PACK], ["left out"]),
        ("compress", ["image0.pgm", "old.vrk", "f0.png"], None, 0, [f"left out 1 file {IMAGES}: 1 .png", PACK], [".vrk"]),
        ("restore", ["image0.pgm"], None, 1, ["no .vrk files to restore"], ["left out"]),
        (
            "verify",
            ["image0.pgm", "notes.txt"],
            None,
            1,
            ["left out 1 file not .vrk, .zarr, .h5, .hdf5 or .hdf: 1 .txt", "files to verify"],
            [".pgm"],
        ),
    ],
    ids=["tiff-folder", "named-tiff", "some-left-out", "nothing-to-restore", "nothing-to-verify"],
)
def test_files_left_out_are_named(tmp_path, command, names, named, status, said, unsaid):
    folder = tmp_path / "in"
    folder.mkdir()
    images = write_images(folder, 1) if "image0.pgm" in names else {}
    for name in names:
        if name not in images:
            (folder / name).write_bytes(b"something else")
    result = run_tool(command, folder / named if named else folder)
    assert result.returncode == status, result.stderr
    for text in said:
        assert text in result.stderr
    for text in unsaid:
        assert text not in result.stderr
    if status == 0:
        assert (folder / "image0.vrk").exists()
    if named:
        assert summary(result).startswith("1 files, 1 failed")


def damage(data):
    data = bytearray(data)
    data[len(data) // 2] ^= 0xFF
    return bytes(data)


def make_stacks(folder):
    """A zarr stack with a damaged chunk and one never written, a whole HDF5 stack and one of two frames a chunk
    with a damaged chunk, in `folder`. Returns the lines verify should report."""
    from vrk.numcodecs import Vrk

    folder.mkdir()
    frames = np.stack([synthetic_image(20 + index, (40, 48), 12) for index in range(6)])
    array = zarr.open(
        zarr.DirectoryStore(str(folder / "dmg.zarr")),
        mode="w",
        shape=frames.shape,
        chunks=(1, 40, 48),
        dtype=frames.dtype,
        compressor=Vrk(),
    )
    array[:5] = frames[:5]  # frame 5 never written
    chunk = folder / "dmg.zarr" / "2.0.0"
    chunk.write_bytes(damage(chunk.read_bytes()))
    lines = [f"vrk: {folder / 'dmg.zarr'}: chunk 2.0.0 (frame 2): Incorrect image CRC"]
    if hdf5_available():
        import h5py

        import vrk.hdf5

        with h5py.File(folder / "stack.h5", "w") as file:
            file.create_dataset("frames", data=frames, chunks=(1, 40, 48), **vrk.hdf5.Vrk())
        with h5py.File(folder / "dmg.h5", "w") as file:
            dataset = file.create_dataset("scans", data=frames, chunks=(2, 40, 48), **vrk.hdf5.Vrk())
            mask, raw = dataset.id.read_direct_chunk((2, 0, 0))
            dataset.id.write_direct_chunk((2, 0, 0), damage(raw), mask)
        lines.append(f"vrk: {folder / 'dmg.h5'}: chunk 1.0.0 (frames 2-3): Incorrect image CRC")
    return lines


@pytest.mark.parametrize("jobs", [1, 3])
def test_verify_checks_stacks_chunk_by_chunk(tmp_path, jobs):
    folder = tmp_path / "stacks"
    expected = make_stacks(folder)
    write_images(tmp_path / "images", 2)
    assert run_tool("compress", tmp_path / "images").returncode == 0
    stacks = ["dmg.zarr"] + (["stack.h5", "dmg.h5"] if hdf5_available() else [])
    arguments = [folder / name for name in stacks] + [tmp_path / "images"]
    result = run_tool("verify", *arguments, "--dataset", "scans", "-j", jobs)
    assert result.returncode == 1
    assert sorted(line for line in result.stderr.splitlines() if ": chunk " in line) == sorted(expected)
    if hdf5_available():  # stack.h5 has no dataset "scans"; dmg.h5 has
        assert f"vrk: {folder / 'stack.h5'}: no dataset 'scans' (--dataset names it)" in result.stderr
        assert summary(result).startswith("5 files, 3 failed, 8 chunks checked, 2 damaged, 1 never written, ")
    else:
        assert summary(result).startswith("3 files, 1 failed, 5 chunks checked, 1 damaged, 1 never written, ")
    assert f"FAILED {folder / 'dmg.zarr'}: 1 of 5 chunks damaged" in result.stdout

    if hdf5_available():
        result = run_tool("verify", folder / "stack.h5", "-j", jobs)
        assert result.returncode == 0, result.stderr
        assert summary(result).startswith("1 files, 6 chunks checked, ")


@pytest.mark.parametrize(
    "command, made, output",
    [("compress", ".pgm", ".vrk"), ("restore", ".vrk", ".pgm")],
)
def test_resume_skips_the_complete_outputs_only(tmp_path, command, made, output):
    folder = tmp_path / "images"
    images = write_images(folder)
    expected = {name: vrk.compress_image(pnm, "pgm") for name, pnm in images.items()}
    if command == "restore":  # the sources: .vrk files; the outputs: the images back, byte for byte
        for name in images:
            (folder / name).with_suffix(".vrk").write_bytes(expected[name])
            (folder / name).unlink()
        expected = images
    expected = {os.path.splitext(name)[0] + output: data for name, data in expected.items()}
    (folder / f"image0{output}").write_bytes(expected[f"image0{output}"])  # done before
    (folder / f"image1{output}").write_bytes(expected[f"image1{output}"][:-30])  # cut short by another tool
    before = (folder / f"image0{output}").stat().st_mtime_ns

    result = run_tool(command, folder, "--resume")
    assert result.returncode == 1
    assert f"{folder / f'image1{output}'}: exists but " in result.stderr
    assert "--overwrite replaces it" in result.stderr
    assert summary(result).startswith("3 files, 1 skipped, 1 failed, ")
    assert f"{folder / f'image0{made}'} -> {folder / f'image0{output}'} (done before)" in result.stdout
    assert (folder / f"image2{output}").read_bytes() == expected[f"image2{output}"]

    result = run_tool(command, folder, "--resume", "--overwrite")
    assert result.returncode == 0, result.stderr
    assert summary(result).startswith("3 files, 2 skipped, ")
    assert {name: (folder / name).read_bytes() for name in expected} == expected
    assert (folder / f"image0{output}").stat().st_mtime_ns == before

    result = run_tool(command, folder)  # without --resume, done outputs are failures that say what to do
    assert result.returncode == 1
    assert "exists (--resume skips it, --overwrite replaces it)" in result.stderr


def thread_states(pid, entry):
    """/proc's `entry` (wchan, syscall) of each thread of the process."""
    states = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/{entry}") as file:
                states.append(file.read().strip())
        except OSError:  # the thread has ended
            pass
    return states


_FUTEX = {"x86_64": "202", "aarch64": "98"}.get(platform.machine())


def main_thread_waits_on_a_futex(pid, settle=0.2):
    """True once the main thread has sat in futex() for `settle` seconds: a join, not a wait for the GIL."""
    start = time.monotonic()
    while time.monotonic() - start < settle:
        with open(f"/proc/{pid}/syscall") as file:
            if file.read().split()[0] != _FUTEX:
                return False
        time.sleep(0.01)
    return True


def wait_until(condition, process, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline, "the tool never reached the state waited for"
        time.sleep(0.005)


@pytest.mark.skipif(_FUTEX is None, reason="futex's system call number on this machine is not known here")
def test_interrupted_run_says_what_was_done_and_resumes(tmp_path):
    """Ctrl-C while the second of three files, a named pipe, waits for a writer: the summary, how to finish."""
    folder = tmp_path / "images"
    images = write_images(folder)
    (folder / "image1.pgm").unlink()
    os.mkfifo(folder / "image1.pgm")
    process = subprocess.Popen(
        [sys.executable, "-m", "vrk", "compress", str(folder), "-j", "1"],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),  # even if the runner ignores Ctrl-C
    )
    try:
        # The one worker has made image0.vrk and waits in the open of the pipe for a writer.
        wait_until(lambda: "wait_for_partner" in thread_states(process.pid, "wchan"), process)
        process.send_signal(signal.SIGINT)
        # The main thread has stopped taking results and waits for the worker (a futex, for a while): only
        # then may the pipe's end fail image1, which must not let the worker go on to image2.
        wait_until(lambda: main_thread_waits_on_a_futex(process.pid), process)
        os.close(open_pipe_once_read(folder / "image1.pgm", lambda: process.poll() is None))
        stdout, stderr = process.communicate(timeout=20)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 130, stderr
    assert stderr.splitlines()[-1] == "vrk: interrupted: 1 of 3 files done; rerun with --resume to finish"
    assert re.match(r"2 files, 1 failed, \d+ bytes in, \d+ bytes out, ratio ", stdout.splitlines()[-1]), stdout
    assert sorted(os.listdir(folder)) == ["image0.pgm", "image0.vrk", "image1.pgm", "image2.pgm"]

    (folder / "image1.pgm").unlink()
    (folder / "image1.pgm").write_bytes(images["image1.pgm"])
    result = run_tool("compress", folder, "--resume")
    assert result.returncode == 0, result.stderr
    assert summary(result).startswith("3 files, 1 skipped, ")
    for name, pnm in images.items():
        assert (folder / name).with_suffix(".vrk").read_bytes() == vrk.compress_image(pnm, "pgm")


def test_errors_go_above_the_progress_bar(tmp_path):
    """On a terminal, each error line starts a line of its own rather than following the bar."""
    pytest.importorskip("tqdm")
    folder = tmp_path / "images"
    images = write_images(folder)
    for name, pnm in images.items():
        (folder / name).with_suffix(".vrk").write_bytes(vrk.compress_image(pnm, "pgm"))
    (folder / "image0.vrk").write_bytes(damage((folder / "image0.vrk").read_bytes()))
    (folder / "image2.vrk").write_bytes(b"not a vrk file")
    leader, follower = pty.openpty()
    process = subprocess.Popen(
        [sys.executable, "-m", "vrk", "verify", str(folder), "-j", "1"],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=follower,
    )
    os.close(follower)
    shown = b""
    try:
        while True:
            try:
                data = os.read(leader, 4096)
            except OSError:  # EIO: the tool closed the terminal
                break
            if not data:
                break
            shown += data
        stdout = process.communicate(timeout=20)[0]
    finally:
        os.close(leader)
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 1
    shown = shown.decode()
    assert "verify:" in shown and "0/3" in shown  # the bar, drawn before the first error
    errors = [match.start() for match in re.finditer(re.escape(f"vrk: {folder}"), shown)]
    assert len(errors) == 2, shown
    assert all(shown[start - 1] in "\r\n" for start in errors), shown
    assert stdout.decode().startswith("3 files, 2 failed, ")

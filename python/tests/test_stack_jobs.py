"""python3 -m vrk pack and unpack with -j: the same stack and frames on any number of threads."""

import os

import numpy as np
import pytest
import tifffile
import zarr

from test_stack import hdf5_available, make_frames, run_tool


def chunks_of(stack):
    """Every stored chunk's bytes, by position."""
    if stack.suffix == ".h5":
        import h5py

        with h5py.File(stack, "r") as file:
            dataset = file["frames"]
            return {i: dataset.id.read_direct_chunk((i, 0, 0)) for i in range(dataset.shape[0])}
    store = zarr.DirectoryStore(str(stack))
    return {name: store[name] for name in store if not name.startswith(".")}


@pytest.mark.parametrize(
    "container",
    ["zarr", pytest.param("h5", marks=pytest.mark.skipif(not hdf5_available(), reason="no vrk HDF5 plugin"))],
)
def test_pack_and_unpack_on_many_threads(tmp_path, container):
    frames = make_frames(tmp_path / "frames", "signed16")
    stacks = {}
    for jobs in (1, 3):
        stacks[jobs] = tmp_path / f"stack{jobs}.{container}"
        result = run_tool("pack", tmp_path / "frames", "-o", stacks[jobs], "-j", jobs)
        assert result.returncode == 0, result.stderr
        lines = result.stdout.splitlines()
        assert [line.split(" -> ")[1] for line in lines[:-1]] == [f"frame {i}" for i in range(len(frames))]
        assert lines[-1].startswith(f"{len(frames)} files, {frames.nbytes} bytes in")
    assert chunks_of(stacks[1]) == chunks_of(stacks[3])

    result = run_tool("unpack", stacks[3], "-o", tmp_path / "back", "-j", 3)
    assert result.returncode == 0, result.stderr
    names = [f"frame{index:02d}.tif" for index in range(len(frames))]  # the names they were packed from
    assert [line.split(" -> ")[1] for line in result.stdout.splitlines()[:-1]] == [
        str(tmp_path / "back" / name) for name in names
    ]
    assert sorted(os.listdir(tmp_path / "back")) == names  # no temporary left
    assert np.array_equal(np.stack([tifffile.imread(tmp_path / "back" / name) for name in names]), frames)

"""python3 -m vrk pack and unpack: the frames' own files back, and failures named in one line."""

import io
import json
import os

import numpy as np
import PIL.Image
import pytest
import tifffile
import zarr

from conftest import synthetic_image
from test_stack import hdf5_available, run_tool

CONTAINERS = [
    "zarr",
    pytest.param("h5", marks=pytest.mark.skipif(not hdf5_available(), reason="no vrk HDF5 plugin")),
]


def pnm(image, maxval, comment=b""):
    magic = b"P6" if image.ndim == 3 else b"P5"
    samples = image.astype(">u2" if maxval > 255 else np.uint8).tobytes()
    return b"%s\n%s%d %d\n%d\n" % (magic, comment, image.shape[1], image.shape[0], maxval) + samples


def png(path, image):
    if image.dtype == np.uint16:
        PIL.Image.fromarray(image.astype(np.int32), "I").save(path)
    else:
        PIL.Image.fromarray(image).save(path)


# name: (extension, frame shape, bits, writer of one frame file, pack's extra arguments)
FORMATS = {
    "pgm8": (".pgm", (40, 48), 8, lambda path, image: path.write_bytes(pnm(image, 255, b"# from a scanner\n")), []),
    "pgm12": (".pgm", (36, 52), 12, lambda path, image: path.write_bytes(pnm(image, 4095)), []),
    "pgm-maxval-1000": (".pgm", (36, 40), 16, lambda path, image: path.write_bytes(pnm(image % 1001, 1000)), []),
    "ppm": (".ppm", (34, 40, 3), 8, lambda path, image: path.write_bytes(pnm(image, 255)), []),
    "png8": (".png", (40, 48), 8, png, []),
    "png16": (".png", (40, 40), 16, png, []),
    "png-rgb": (".png", (34, 40, 3), 8, png, []),
    "tif16": (".tif", (40, 44), 16, tifffile.imwrite, []),
    "raw-little-endian": (
        ".raw",
        (36, 40),
        16,
        lambda path, image: path.write_bytes(image.astype("<u2").tobytes()),
        ["--raw-shape", "36x40", "--raw-dtype", "<u2"],
    ),
}


def make_frames(folder, case, count=3):
    extension, shape, bits, write, _ = FORMATS[case]
    folder.mkdir()
    for index in range(count):
        write(folder / f"scan-{index:03d}{extension}", synthetic_image(index + bits, shape, bits))
    return sorted(os.listdir(folder))


def png_bytes(image):
    file = io.BytesIO()
    PIL.Image.fromarray(image.astype(np.int32), "I").save(file, "PNG")
    return file.getvalue()


def png_layout(path):
    """A PNG's bit depth and colour type, from its header."""
    data = path.read_bytes()
    return data[24], data[25]


@pytest.mark.parametrize("case", FORMATS)
@pytest.mark.parametrize("container", CONTAINERS)
def test_unpack_gives_the_packed_files_back(tmp_path, case, container):
    names = make_frames(tmp_path / "frames", case)
    stack = tmp_path / f"stack.{container}"
    result = run_tool("pack", tmp_path / "frames", "-o", stack, *FORMATS[case][4])
    assert result.returncode == 0, result.stderr
    result = run_tool("unpack", stack, "-o", tmp_path / "back")
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(tmp_path / "back")) == names
    for name in names:
        original, back = tmp_path / "frames" / name, tmp_path / "back" / name
        if name.endswith((".pgm", ".ppm", ".raw")):
            assert back.read_bytes() == original.read_bytes(), name
        elif name.endswith(".png"):
            assert png_layout(back) == png_layout(original)
            with PIL.Image.open(original) as image, PIL.Image.open(back) as restored:
                assert restored.mode == image.mode
                np.testing.assert_array_equal(np.asarray(restored), np.asarray(image))
        else:
            restored = tifffile.imread(back)
            assert restored.dtype == np.uint16
            np.testing.assert_array_equal(restored, tifffile.imread(original))


def test_pgm_maxvals_choose_the_bits(tmp_path):
    make_frames(tmp_path / "frames", "pgm12")
    assert run_tool("pack", tmp_path / "frames", "-o", tmp_path / "s.zarr").returncode == 0
    assert zarr.open(str(tmp_path / "s.zarr"), mode="r").compressor.get_config()["bits_per_sample"] == 12
    # a sample above the maxval does not fit the bits it chose: refused by name, unless --bits says 16
    (tmp_path / "frames" / "scan-001.pgm").write_bytes(pnm(np.full((36, 52), 4096, np.uint16), 4095))
    result = run_tool("pack", tmp_path / "frames", "-o", tmp_path / "t.zarr")
    assert result.returncode == 1 and "scan-001.pgm" in result.stderr and "4095" in result.stderr
    result = run_tool("pack", tmp_path / "frames", "-o", tmp_path / "t.zarr", "--bits", "16")
    assert result.returncode == 0, result.stderr


def test_format_and_prefix_given_override_the_names_not_the_header(tmp_path):
    names = make_frames(tmp_path / "frames", "pgm12")
    assert run_tool("pack", tmp_path / "frames", "-o", tmp_path / "s.zarr").returncode == 0

    result = run_tool("unpack", tmp_path / "s.zarr", "-o", tmp_path / "tif", "--format", "tif")
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(tmp_path / "tif")) == [name.replace(".pgm", ".tif") for name in names]

    result = run_tool("unpack", tmp_path / "s.zarr", "-o", tmp_path / "pgm", "--format", "pgm", "--prefix", "f-")
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(tmp_path / "pgm")) == ["f-00000.pgm", "f-00001.pgm", "f-00002.pgm"]
    for index, name in enumerate(names):  # maxval 4095 still
        assert (tmp_path / "pgm" / f"f-{index:05d}.pgm").read_bytes() == (tmp_path / "frames" / name).read_bytes()


def test_frames_of_lossy_formats_come_back_as_tiff(tmp_path):
    (tmp_path / "frames").mkdir()
    PIL.Image.fromarray(synthetic_image(5, (40, 48), 8)).save(tmp_path / "frames" / "photo.jpg", quality=80)
    png(tmp_path / "frames" / "photo.png", synthetic_image(6, (40, 48), 8))
    assert run_tool("pack", tmp_path / "frames", "-o", tmp_path / "s.zarr").returncode == 0
    result = run_tool("unpack", tmp_path / "s.zarr", "-o", tmp_path / "back")
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(tmp_path / "back")) == ["photo.png", "photo.tif"]
    with PIL.Image.open(tmp_path / "frames" / "photo.jpg") as image:
        np.testing.assert_array_equal(tifffile.imread(tmp_path / "back" / "photo.tif"), np.asarray(image))


# Failures: one line on standard error naming the file or the frame, then the summary, exit status 1.


def assert_one_failure(result, *named):
    assert result.returncode == 1, result.stderr
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("vrk: "), result.stderr
    assert all(str(name) in lines[0] for name in named), lines[0]
    return lines[0]


# name: (the bad frame's name, its bytes from a good TIFF frame's, frames read before it fails)
BAD_FRAMES = {
    "truncated-tif": ("b.tif", lambda tiff: tiff[:3000], 2),
    "not-a-tif": ("b.tif", lambda tiff: b"plain text, no image\n", 0),
    "not-a-png": ("b.png", lambda tiff: b"\x89PNG\r\n\x1a\n and then nothing", 0),
    "truncated-png": ("b.png", lambda tiff: png_bytes(tifffile.imread(io.BytesIO(tiff)))[:400], 2),
    "truncated-pgm": ("b.pgm", lambda tiff: b"P5\n48 40\n4095\n" + bytes(100), 2),
}


@pytest.mark.parametrize("case", BAD_FRAMES)
def test_a_frame_that_cannot_be_read_is_named_and_nothing_written(tmp_path, case):
    name, contents, read = BAD_FRAMES[case]
    folder = tmp_path / "frames"
    folder.mkdir()
    for index in range(2):
        tifffile.imwrite(folder / f"a{index}.tif", synthetic_image(index, (40, 48), 12))
    (folder / name).write_bytes(contents((folder / "a0.tif").read_bytes()))
    result = run_tool("pack", folder, "-o", tmp_path / "stack.zarr")
    assert "Traceback" not in result.stderr
    assert_one_failure(result, folder / name)
    summary = result.stdout.splitlines()[-1]
    assert "1 failed" in summary and f"no stack written: {read} of 3 frames read" in summary, summary
    assert sorted(os.listdir(tmp_path)) == ["frames"]


def test_an_hdf5_stack_without_its_plugin_is_one_line(tmp_path):
    """What HDF5 or the package raise on their own (here: the filter plugin not found) ends the run in one line."""
    make_frames(tmp_path / "frames", "pgm12", count=2)
    (tmp_path / "empty").mkdir()
    environment = dict(os.environ, VRK_HDF5_PLUGIN_DIR=str(tmp_path / "empty"))
    result = run_tool("pack", tmp_path / "frames", "-o", tmp_path / "stack.h5", env=environment)
    assert "Traceback" not in result.stderr
    assert_one_failure(result, tmp_path / "stack.h5", "libvrk_hdf5.so")
    assert sorted(os.listdir(tmp_path)) == ["empty", "frames"]


def damage_chunk(stack, index):
    """Flips a byte in the middle of frame `index`'s chunk, in place."""
    if stack.suffix == ".zarr":
        path, offset, size = stack / f"{index}.0.0", 0, None
    else:
        import h5py

        path = stack
        with h5py.File(stack, "r") as file:
            info = file["frames"].id.get_chunk_info_by_coord((index, 0, 0))
        offset, size = info.byte_offset, info.size
    data = bytearray(path.read_bytes())
    data[offset + (size or len(data)) // 2] ^= 0x5A
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("container", CONTAINERS)
def test_unpack_goes_past_a_damaged_frame(tmp_path, container):
    names = make_frames(tmp_path / "frames", "pgm12", count=4)
    stack = tmp_path / f"stack.{container}"
    assert run_tool("pack", tmp_path / "frames", "-o", stack).returncode == 0
    damage_chunk(stack, 1)
    result = run_tool("unpack", stack, "-o", tmp_path / "back", "-j", 2)
    line = assert_one_failure(result, f"{stack}: frame 1 (chunk 1.0.0): ")
    assert "Traceback" not in result.stderr and len(line) < 200, line
    assert result.stdout.splitlines()[-1].startswith("3 files, 1 failed, ")
    assert sorted(os.listdir(tmp_path / "back")) == [name for index, name in enumerate(names) if index != 1]
    for name in os.listdir(tmp_path / "back"):
        assert (tmp_path / "back" / name).read_bytes() == (tmp_path / "frames" / name).read_bytes()


# Records that unpack must not follow: names that leave the folder, or clash, fall back to the generated names.
HOSTILE_NAMES = {
    "parent": lambda records: records[1].update(name="../escaped.pgm"),
    "deeper-parent": lambda records: records[1].update(name="../../escaped.pgm"),
    "absolute": lambda records: records[1].update(name="/tmp/vrk-escaped.pgm"),
    "subfolder": lambda records: records[1].update(name="sub/escaped.pgm"),
    "hidden": lambda records: records[1].update(name=".escaped.pgm"),
    "dot-dot": lambda records: records[1].update(name=".."),
    "not-a-string": lambda records: records[1].update(name=7),
    "no-name": lambda records: records[1].pop("name"),
    "duplicate": lambda records: records[1].update(name=records[0]["name"]),
    "duplicate-but-case": lambda records: records[1].update(name=records[0]["name"].upper()),
    "unknown-extension": lambda records: records[1].update(name="escaped.sh"),
    "too-few": lambda records: records.pop(),
    "not-a-list": lambda records: records.__setitem__(slice(None), [{"frames": "x"}]),
}


@pytest.mark.parametrize("case", HOSTILE_NAMES)
def test_unusable_recorded_names_fall_back_to_generated_ones(tmp_path, case):
    make_frames(tmp_path / "frames", "pgm12")
    stack = tmp_path / "stack.zarr"
    assert run_tool("pack", tmp_path / "frames", "-o", stack).returncode == 0
    array = zarr.open(str(stack), mode="r+")
    records = array.attrs["vrk_frames"]
    HOSTILE_NAMES[case](records)
    array.attrs["vrk_frames"] = records
    before = sorted(os.listdir(tmp_path))
    result = run_tool("unpack", stack, "-o", tmp_path / "out" / "back")
    assert result.returncode == 0, result.stderr
    assert len(result.stderr.splitlines()) == 1 and str(stack) in result.stderr
    assert sorted(os.listdir(tmp_path)) == sorted(before + ["out"])
    assert os.listdir(tmp_path / "out") == ["back"]
    assert not os.path.lexists("/tmp/vrk-escaped.pgm")
    assert sorted(os.listdir(tmp_path / "out" / "back")) == ["frame-00000.tif", "frame-00001.tif", "frame-00002.tif"]
    frames = zarr.open(str(stack), mode="r")[:]
    for index in range(3):
        restored = tifffile.imread(tmp_path / "out" / "back" / f"frame-{index:05d}.tif")
        np.testing.assert_array_equal(restored, frames[index])


# Writing hints that do not fit the frame as decoded: a header and maxval that hold its samples, or none.
HOSTILE_HINTS = {
    "header-of-another-size": ({"header": "P5\n9 9\n4095\n"}, b"P5\n52 36\n4095\n"),
    "header-of-8-bits": ({"header": "P5\n52 36\n255\n", "maxval": 255}, b"P5\n52 36\n65535\n"),
    "header-with-samples": ({"header": "P5\n52 36\n4095\n\x00\x01"}, b"P5\n52 36\n4095\n"),
    "header-not-text": ({"header": 12, "maxval": 4095}, b"P5\n52 36\n4095\n"),
    "maxval-too-small": ({"header": None, "maxval": 100}, b"P5\n52 36\n65535\n"),
    "maxval-zero": ({"header": None, "maxval": 0}, b"P5\n52 36\n65535\n"),
    "maxval-not-a-number": ({"header": None, "maxval": "4095"}, b"P5\n52 36\n65535\n"),
}


@pytest.mark.parametrize("case", HOSTILE_HINTS)
def test_unfit_recorded_headers_are_not_written(tmp_path, case):
    hint, header = HOSTILE_HINTS[case]
    names = make_frames(tmp_path / "frames", "pgm12")
    stack = tmp_path / "stack.zarr"
    assert run_tool("pack", tmp_path / "frames", "-o", stack).returncode == 0
    array = zarr.open(str(stack), mode="r+")
    records = array.attrs["vrk_frames"]
    records[1].update(hint)
    if hint["header"] is None:
        del records[1]["header"]
    array.attrs["vrk_frames"] = records
    result = run_tool("unpack", stack, "-o", tmp_path / "back")
    assert result.returncode == 0, result.stderr
    written = (tmp_path / "back" / names[1]).read_bytes()
    assert written[: len(header)] == header
    samples = np.frombuffer(written[len(header) :], ">u2").reshape(36, 52)
    np.testing.assert_array_equal(samples, array[1])
    assert (tmp_path / "back" / names[0]).read_bytes() == (tmp_path / "frames" / names[0]).read_bytes()


def test_hdf5_records_are_json_text(tmp_path):
    pytest.importorskip("h5py")
    if not hdf5_available():
        pytest.skip("no vrk HDF5 plugin")
    import h5py

    names = make_frames(tmp_path / "frames", "png8")
    assert run_tool("pack", tmp_path / "frames", "-o", tmp_path / "s.h5").returncode == 0
    with h5py.File(tmp_path / "s.h5", "r") as file:
        records = json.loads(file["frames"].attrs["vrk_frames"])
    assert [record["name"] for record in records] == names
    assert {record["format"] for record in records} == {"png"} and {record["mode"] for record in records} == {"L"}

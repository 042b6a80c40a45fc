"""graphics=None: the automatic engine choice, lossless only, through encode, the numcodecs/zarr codec, the
HDF5 filter (cd_values layout version 2) and `python3 -m vrk pack`/`compress --auto-engine`."""

import subprocess
import sys

import numcodecs
import numpy as np
import pytest
import zarr

import vrk
from conftest import synthetic_image
from vrk.numcodecs import Vrk

# Photographs, drawings, small (coded whole both ways) and large (judged from bands), grey, deep and colour.
IMAGES = {
    "photo": synthetic_image(1, (300, 320)),
    "graphics": synthetic_image(2, (300, 320), kind="graphics"),
    "small deep photo": synthetic_image(3, (64, 96), bits=12),
    "deep graphics": synthetic_image(4, (260, 200), bits=14, kind="graphics"),
    "colour photo": synthetic_image(5, (200, 180, 3)),
}


@pytest.mark.parametrize("name", IMAGES)
def test_the_file_is_the_chosen_engines_and_within_one_percent_of_the_smaller(name):
    image = IMAGES[name]
    chosen = vrk.encode(image, graphics=None)
    wavelet, graphics = vrk.encode(image), vrk.encode(image, graphics=True)
    assert chosen == (graphics if vrk.inspect(chosen).graphics else wavelet)
    assert len(chosen) <= 1.01 * min(len(wavelet), len(graphics))
    assert vrk.encode(image, graphics=None, threads=1) == chosen
    assert vrk.encode(image, graphics=None, fast=True) in (vrk.encode(image, fast=True),
                                                           vrk.encode(image, fast=True, graphics=True))


def test_image_files_and_files_on_disk_choose_as_encode_does(tmp_path):
    image = IMAGES["deep graphics"]
    pgm = b"P5\n200 260\n16383\n" + image.astype(">u2").tobytes()
    expected = vrk.encode(image, graphics=None)
    assert vrk.compress_image(pgm, "pgm", graphics=None) == expected
    (tmp_path / "image.pgm").write_bytes(pgm)
    assert open(vrk.compress_file(tmp_path / "image.pgm", graphics=None), "rb").read() == expected


@pytest.mark.parametrize(
    "call",
    [
        lambda: vrk.encode(IMAGES["photo"], graphics=None, loss_factor=2),
        lambda: vrk.compress_image(b"P5\n32 32\n255\n" + bytes(1024), "pgm", graphics=None, loss_factor=1),
        lambda: Vrk(graphics=None, loss_factor=12),
    ],
)
def test_a_loss_factor_is_refused(call):
    with pytest.raises(ValueError, match="lossless"):
        call()


def test_the_zarr_codec_keeps_none_in_its_config(tmp_path):
    codec = Vrk(graphics=None)
    assert codec.get_config()["graphics"] is None
    assert numcodecs.get_codec(codec.get_config()).graphics is None
    frames = np.stack([IMAGES["photo"], IMAGES["graphics"]])
    array = zarr.open(str(tmp_path / "s.zarr"), mode="w", shape=frames.shape, chunks=(1, 300, 320),
                      dtype=frames.dtype, compressor=codec)
    array[:] = frames
    reopened = zarr.open(str(tmp_path / "s.zarr"), mode="r")
    np.testing.assert_array_equal(reopened[:], frames)
    # Each chunk with its own engine: the drawing's with the graphics engine.
    store = reopened.store
    assert vrk.inspect(store["1.0.0"]).graphics
    assert store["0.0.0"] == vrk.encode(IMAGES["photo"], graphics=None)


def test_hdf5_chunks_choose_their_engine(tmp_path):
    h5py = pytest.importorskip("h5py")
    hdf5 = pytest.importorskip("vrk.hdf5")
    try:
        options = hdf5.Vrk(graphics=None)
    except RuntimeError:
        pytest.skip("the HDF5 plugin is not built")
    assert options["compression_opts"][0] == 2 and options["compression_opts"][3] == 2
    assert hdf5.Vrk(graphics=True)["compression_opts"][:4] == (1, 0, 0, 1)  # layout version 1 as before
    frames = np.stack([IMAGES["photo"], IMAGES["graphics"]])
    with h5py.File(tmp_path / "s.h5", "w") as file:
        filtered = file.create_dataset("filtered", shape=frames.shape, dtype=frames.dtype, chunks=(1, 300, 320),
                                       **options)
        filtered[:] = frames
        pooled = file.create_dataset("pooled", shape=frames.shape, dtype=frames.dtype, chunks=(1, 300, 320),
                                     **options)
        hdf5.write(pooled, frames)
    with h5py.File(tmp_path / "s.h5", "r") as file:
        for name in ("filtered", "pooled"):
            dataset = file[name]
            assert dataset.id.get_create_plist().get_filter(0)[2][:4] == (2, 0, 0, 2)
            np.testing.assert_array_equal(dataset[:], frames)
            for index, frame in enumerate(frames):
                chunk = dataset.id.read_direct_chunk((index, 0, 0))[1]
                assert chunk == vrk.encode(frame, graphics=None)


def test_pack_and_compress_take_auto_engine(tmp_path):
    frames = tmp_path / "frames"
    frames.mkdir()
    for index, name in enumerate(("photo", "graphics")):
        image = IMAGES[name]
        (frames / f"f{index}.pgm").write_bytes(b"P5\n320 300\n255\n" + image.tobytes())

    def tool(*arguments):
        return subprocess.run([sys.executable, "-m", "vrk", *map(str, arguments)], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120)

    result = tool("pack", frames, "-o", tmp_path / "s.zarr", "--auto-engine")
    assert result.returncode == 0, result.stderr
    stack = zarr.open(str(tmp_path / "s.zarr"), mode="r")
    assert stack.compressor.graphics is None
    assert vrk.inspect(stack.store["1.0.0"]).graphics
    result = tool("compress", frames, "-a")
    assert result.returncode == 0, result.stderr
    assert (frames / "f1.vrk").read_bytes() == vrk.encode(IMAGES["graphics"], graphics=None)
    for refused in (["-a", "-g"], ["-a", "-l", "3"]):
        result = tool("compress", frames, "--overwrite", *refused)
        assert result.returncode == 2 and ("not allowed with" in result.stderr or "lossless" in result.stderr)

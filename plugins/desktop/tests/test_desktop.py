"""vrk on the desktop, as GTK programs meet it: the gdk-pixbuf loader opening every conformance vector and
refusing damaged files with the library's message, the MIME type, the thumbnailer entry, and Eye of GNOME
showing a vector on a virtual screen.

CTest sets the environment: GDK_PIXBUF_MODULE_FILE names a loaders cache of the built loader alone,
XDG_DATA_DIRS starts with the build tree's MIME database of image/x-vrk, PYTHONPATH holds the build's
Python package, whose decoder gives the samples every expected picture is computed from here.
"""

import base64
import json
import math
import os
import pathlib
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import gi
import numpy as np
import PIL.Image
import pytest

import vrk

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

SOURCE = pathlib.Path(__file__).resolve().parents[3]
CONFORMANCE = SOURCE / "tests" / "data" / "conformance"
VECTORS = sorted({line.split("\t")[2] for line in (CONFORMANCE / "cases.tsv").read_text().splitlines()[1:]})
THUMBNAILER = SOURCE / "plugins" / "desktop" / "vrk.thumbnailer"
RENDER_JS = SOURCE / "web" / "render.js"
LIMIT_SIDE = 16384  # the loader's decode limit: 16384 x 16384 pixels, as the viewer page's


def rgb_of(pixbuf):
    """The pixbuf's pixels as an (H, W, 3) uint8 array, after checking it is 8-bit RGB."""
    assert (pixbuf.get_colorspace(), pixbuf.get_bits_per_sample(), pixbuf.get_n_channels()) == (
        GdkPixbuf.Colorspace.RGB, 8, 3)
    assert not pixbuf.get_has_alpha()
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    data = np.frombuffer(pixbuf.get_pixels(), dtype=np.uint8)
    rows = [data[y * stride : y * stride + width * 3] for y in range(height)]
    return np.stack(rows).reshape(height, width, 3)


def load_file(path):
    return rgb_of(GdkPixbuf.Pixbuf.new_from_file(str(path)))


def load_bytes(data):
    """Through a loader asked for by name, as a program that knows the type does (and for bytes that
    nothing else would take for a vrk file)."""
    loader = GdkPixbuf.PixbufLoader.new_with_type("vrk")
    try:
        if data:
            loader.write(data)
    finally:
        loader.close()  # raises the loader's error, if any
    return rgb_of(loader.get_pixbuf())


def window_of(samples):
    """The viewer page's automatic window, written afresh: the first value whose cumulative count passes
    0.5% of the samples (strictly), the first that reaches 99.5% (rounded up), at least 1 apart."""
    count = samples.size
    cumulative = np.cumsum(np.bincount(samples.ravel(), minlength=0x10000))
    low = int(np.argmax(cumulative > math.floor(count * 0.005)))
    high = int(np.argmax(cumulative >= math.ceil(count * 0.995)))
    return low, max(high, low + 1)


def windowed(samples, low, high):
    """Samples through the window to 0..255, rounding halves up, as JavaScript's Math.round."""
    width = high - low
    shown = ((samples - ((low + high) / 2 - width / 2)) / width) * 255
    rounded = np.floor(shown)
    rounded += shown - rounded >= 0.5
    return np.clip(rounded, 0, 255).astype(np.uint8)


def raster_colour_map(header):
    """A Sun raster header's colour map as a 65536-entry table (black past its end), or None without one."""
    if len(header) < 32:
        return None
    magic, map_type, map_length = struct.unpack(">I20xII", header[:32])
    if magic != 0x59A66A95 or map_type != 1 or map_length == 0 or map_length % 3 or len(header) < 32 + map_length:
        return None
    planes = np.frombuffer(header[32 : 32 + map_length], np.uint8).reshape(3, -1)[:, :256]
    table = np.zeros((0x10000, 3), np.uint8)
    table[: planes.shape[1]] = planes.T
    return table


def expected_rgb(samples, info=None):
    """What the loader must show for decoded samples: 8-bit grey replicated, colour as stored (a Sun
    raster's blue first unless its type says RGB), 9..16-bit grey through the automatic window, and a
    Sun raster's indices through its colour map."""
    if info is not None and info.format == "sun_raster":
        if samples.ndim == 3:
            rgb_type = len(info.header) >= 24 and struct.unpack(">I", info.header[20:24])[0] == 3
            return samples if rgb_type else samples[:, :, ::-1]
        colour_map = raster_colour_map(info.header)
        if colour_map is not None:
            return colour_map[samples]
    if samples.ndim == 3:
        return samples
    grey = samples if samples.dtype == np.uint8 else windowed(samples, *window_of(samples))
    return np.repeat(grey[:, :, None], 3, axis=2)


def expected_of(data):
    return expected_rgb(vrk.decode(data, max_pixels=None), vrk.inspect(data))


def sun_raster(width, height, depth, pixels, colour_map=b""):
    """A Sun raster file: 32-byte big-endian header, colour map planes, rows padded to 16 bits."""
    row = width * depth // 8
    padded = b"".join(pixels[y * row : (y + 1) * row] + b"\0" * (row % 2) for y in range(height))
    fields = [0x59A66A95, width, height, depth, len(padded), 1, 1 if colour_map else 0, len(colour_map)]
    return struct.pack(">8I", *fields) + colour_map + padded


def made_images():
    """Images made here for cases the conformance vectors do not show: name -> (vrk bytes, expected RGB)."""
    y, x = np.mgrid[0:32, 0:40]
    made = {}
    # Sun rasters (the conformance ones are grey): colour stored blue first, indices into a colour map.
    colour = np.stack([x * 6, y * 7, 255 - x * 6], axis=2).astype(np.uint8)
    file = sun_raster(40, 32, 24, colour[:, :, ::-1].tobytes())
    made["sun-raster-colour"] = (vrk.compress_image(file, "sun_raster"), colour)
    palette = np.array([[i * 4, 255 - i * 4, (i * 37) % 256] for i in range(64)], dtype=np.uint8)
    indices = ((x + 2 * y) % 64).astype(np.uint8)
    indices[0, :4] = [64, 100, 200, 255]  # past the map's end: black
    mapped = palette[np.minimum(indices, 63)]
    mapped[0, :4] = 0
    file = sun_raster(40, 32, 8, indices.tobytes(), colour_map=palette.T.tobytes())
    made["sun-raster-colour-map"] = (vrk.compress_image(file, "sun_raster", graphics=True), mapped)
    # The window's edges: a flat image, two values, the extremes of 16 bits with a few outliers, and
    # counts that land exactly on 0.5% and 99.5% (1000 = 0.5% of 200000 samples).
    edges = {
        "flat-12bit": (np.full((32, 32), 1000), 12),
        "two-values-9bit": (np.where((x + y) % 2 == 0, 3, 500), 9),
        "outliers-16bit": (np.select([y * 40 + x < 5, y * 40 + x >= 1275], [0, 65535], 30000 + x * 100 + y * 3), 16),
        "on-the-percentiles-10bit": (np.repeat([0, 1, 2, 1021, 1022, 1023], [999, 1, 99000, 99000, 1, 999]), 10),
    }
    for name, (samples, bits) in edges.items():
        samples = samples.astype(np.uint16).reshape(-1, 400) if samples.ndim == 1 else samples.astype(np.uint16)
        made[name] = (vrk.encode(samples, bits_per_sample=bits), expected_rgb(samples))
    return made


MADE = made_images()


@pytest.mark.parametrize("name", VECTORS)
def test_every_conformance_vector_shows_its_samples(name):
    """8-bit grey replicated to RGB, colour as stored, 9..16-bit grey through the automatic window (the
    conformance Sun rasters are grey: a colour map of greys, blue equal to red)."""
    path = CONFORMANCE / name
    np.testing.assert_array_equal(load_file(path), expected_of(path.read_bytes()), err_msg=name)


@pytest.mark.parametrize("name", sorted(MADE))
def test_sun_rasters_and_window_edges(name):
    data, expected = MADE[name]
    np.testing.assert_array_equal(load_bytes(data), expected, err_msg=name)


@pytest.mark.skipif(shutil.which("node") is None, reason="node is not installed")
def test_the_viewer_page_renders_the_same_pixels():
    """web/render.js itself, run by node, on the deep vectors and the made images: the same RGB as the loader."""
    images = {name: (CONFORMANCE / name).read_bytes() for name in VECTORS if vrk.inspect(
        (CONFORMANCE / name).read_bytes()).bytes_per_sample == 2}
    images.update({name: data for name, (data, _) in MADE.items()})
    request = []
    for name, data in images.items():
        info = vrk.inspect(data)
        request.append({"name": name, "width": info.width, "height": info.height, "channels": info.channels,
                        "bytesPerSample": info.bytes_per_sample, "format": info.format,
                        "header": base64.b64encode(info.header).decode(),
                        "data": base64.b64encode(vrk.decode(data).astype(f"<u{info.bytes_per_sample}").tobytes())
                        .decode()})
    script = """
        import { readFileSync } from 'node:fs';
        import { autoWindow, hasWindow, renderRgba } from './render.mjs';
        const bytes = (text) => new Uint8Array(Buffer.from(text, 'base64')); // a copy of its own, at offset 0
        const images = JSON.parse(readFileSync(0, 'utf8'));
        const out = {};
        for (const i of images) {
          const raw = bytes(i.data);
          const data = i.bytesPerSample === 2 ? new Uint16Array(raw.buffer, raw.byteOffset, raw.length / 2) : raw;
          const image = { ...i, data, header: bytes(i.header), signed: false };
          const rgba = renderRgba(image, hasWindow(image) ? autoWindow(image) : null);
          out[i.name] = Buffer.from(rgba.filter((_, k) => k % 4 !== 3)).toString('base64');
        }
        console.log(JSON.stringify(out));
    """
    with tempfile.TemporaryDirectory() as folder:
        shutil.copy(RENDER_JS, os.path.join(folder, "render.mjs"))
        with open(os.path.join(folder, "check.mjs"), "w") as out:
            out.write(script)
        done = subprocess.run(["node", "check.mjs"], cwd=folder, input=json.dumps(request), text=True,
                              capture_output=True, check=True, timeout=120)
    page = json.loads(done.stdout)
    for name, data in images.items():
        shown = load_bytes(data)
        np.testing.assert_array_equal(shown.ravel(), np.frombuffer(base64.b64decode(page[name]), np.uint8),
                                      err_msg=name)


def library_message(data):
    """The library's message for bytes it cannot decode, or None when it decodes them."""
    try:
        vrk.decode(data, max_pixels=None)
    except vrk.VrkError as error:
        return str(error)
    return None


def damaged_files():
    """(label, bytes): cuts and changed bytes of vectors in each engine, coder and depth, and files that
    are no vrk image at all."""
    files = []
    for name in ("expected/g8-photo.n0.vrk", "expected/g12-photo.fg3.vrk", "expected/rgb-photo128.f1.vrk",
                 "expected/g16-noise.g0.vrk", "expected/ras8-cmap.n5.vrk"):
        data = (CONFORMANCE / name).read_bytes()
        for cut in (1, 2, 11, 12, 40, len(data) // 2, len(data) - 4, len(data) - 1):
            files.append((f"{name} cut to {cut} bytes", data[:cut]))
        for at in (0, 2, 3, 10, 11, 30, len(data) // 2, len(data) - 1):
            changed = bytearray(data)
            changed[at] ^= 0x41
            files.append((f"{name} with byte {at} changed", bytes(changed)))
    files.append(("no bytes", b""))
    files.append(("the magic alone", b"\xf4\x1b"))
    files.append(("garbage", np.random.default_rng(5).integers(0, 256, 3000, dtype=np.uint8).tobytes()))
    files.append(("garbage after the magic", b"\xf4\x1b" + bytes(range(256)) * 4))
    for path in sorted((SOURCE / "tests" / "data" / "fuzz-findings").glob("*.vrk")):
        files.append((path.name, path.read_bytes()))
    return files


DAMAGED = damaged_files()


@pytest.mark.parametrize("label,data", DAMAGED, ids=[label for label, _ in DAMAGED])
def test_damaged_files_give_the_library_message(label, data, tmp_path):
    """From a file named .vrk and from a loader by name: a GError with exactly the library's message, or,
    where the changed byte is never read, the image the library decodes."""
    message = library_message(data)
    path = tmp_path / "damaged.vrk"
    path.write_bytes(data)
    # gdk_pixbuf_new_from_file puts the file's name before the loader's message (and answers an empty
    # file itself, before choosing a loader).
    loads = [(load_file, path, f"Failed to load image \u201c{path}\u201d: ")] if data else []
    for load, argument, prefix in loads + [(load_bytes, data, "")]:
        if message is None:
            np.testing.assert_array_equal(load(argument), expected_of(data), err_msg=label)
            continue
        with pytest.raises(GLib.Error) as raised:
            load(argument)
        assert raised.value.matches(GdkPixbuf.pixbuf_error_quark(), GdkPixbuf.PixbufError.CORRUPT_IMAGE), label
        assert raised.value.message == prefix + message, label


def with_size(data, width, height):
    """A vector's bytes with other dimensions in its container header (height, then width, at byte 4)."""
    return data[:4] + struct.pack(">HH", height, width) + data[8:]


def test_the_decode_limit_refuses_before_allocating():
    data = (CONFORMANCE / "expected" / "rgb-photo.n0.vrk").read_bytes()
    limit = str(vrk.VrkError(vrk.ErrorCode.LIMIT_EXCEEDED))
    for width, height in ((LIMIT_SIDE + 1, LIMIT_SIDE), (65535, 65535)):
        with pytest.raises(GLib.Error) as raised:
            load_bytes(with_size(data, width, height))
        assert raised.value.matches(GdkPixbuf.pixbuf_error_quark(), GdkPixbuf.PixbufError.INSUFFICIENT_MEMORY)
        assert raised.value.message == f"{limit}: {width} x {height} pixels, more than {LIMIT_SIDE} x {LIMIT_SIDE}"

    # Within the limit, a header claiming 16384 x 16384 colour pixels (768 MiB as RGB) over a few kilobytes
    # of data fails with the library's message, quickly, in a process allowed 1 GiB of address space: memory
    # follows the rows the file really holds.
    claimed = with_size(data, LIMIT_SIDE, LIMIT_SIDE)
    script = (
        "import resource, sys, gi\n"
        "gi.require_version('GdkPixbuf', '2.0')\n"
        "from gi.repository import GdkPixbuf, GLib\n"
        "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n"
        "loader = GdkPixbuf.PixbufLoader.new_with_type('vrk')\n"
        "try:\n"
        "    loader.write(sys.stdin.buffer.read())\n"
        "    loader.close()\n"
        "except GLib.Error as error:\n"
        "    print(error.message)\n"
    )
    done = subprocess.run([sys.executable, "-c", script], input=claimed, capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().strip() == library_message(claimed)


def test_file_info_and_scaled_loads():
    """The size from the headers alone, for file dialogs; a load at a given size, as thumbnailers ask."""
    path = CONFORMANCE / "expected" / "g12-photo.n5.vrk"
    info, width, height = GdkPixbuf.Pixbuf.get_file_info(str(path))
    assert (info.get_name(), info.get_mime_types(), width, height) == ("vrk", ["image/x-vrk"], 41, 35)
    scaled = GdkPixbuf.Pixbuf.new_from_file_at_size(str(path), 20, 20)
    assert (scaled.get_width(), scaled.get_height()) == (20, 17)


def test_mime_type_by_name_and_by_content():
    for name, data in (("scan.vrk", None), (None, b"\xf4\x1b\x0d\x00\x00\x30\x00\x40\x00\x0d\x00\x00"),
                       ("scan.xyz", (CONFORMANCE / "expected" / "g8-photo.n0.vrk").read_bytes())):
        content_type, uncertain = Gio.content_type_guess(name, data)
        assert (Gio.content_type_get_mime_type(content_type), uncertain) == ("image/x-vrk", False), (name, data)
    assert Gio.content_type_get_description("image/x-vrk") == "vrk image"


def thumbnail_command(source, output, size):
    """The thumbnailer entry's Exec line with its fields filled in, as a file manager runs it."""
    entry = {}
    for line in THUMBNAILER.read_text().splitlines()[1:]:
        key, _, value = line.partition("=")
        entry[key] = value
    assert entry["MimeType"].split(";")[:-1] == ["image/x-vrk"]
    assert shutil.which(entry["TryExec"])
    fields = {"%s": str(size), "%u": source.as_uri(), "%i": str(source), "%o": str(output)}
    return [fields.get(word, word) for word in shlex.split(entry["Exec"])]


@pytest.mark.parametrize("name", ["expected/rgb-photo128.n0.vrk", "expected/g16-noise.g3.vrk"])
def test_the_thumbnailer_writes_a_png(name, tmp_path):
    source, output = CONFORMANCE / name, tmp_path / "thumbnail.png"
    subprocess.run(thumbnail_command(source, output, 128), check=True, timeout=60)
    with PIL.Image.open(output) as thumbnail:
        assert thumbnail.format == "PNG"
        shown = load_file(source)
        assert max(thumbnail.size) <= 128 and thumbnail.size[0] * shown.shape[0] // shown.shape[1] in range(
            thumbnail.size[1] - 1, thumbnail.size[1] + 2)
        # Scaled pictures keep their mean colour.
        mean = np.asarray(thumbnail.convert("RGB"), dtype=float).mean(axis=(0, 1))
        assert np.abs(mean - shown.mean(axis=(0, 1))).max() < 3


def test_the_thumbnailer_fails_on_a_damaged_file(tmp_path):
    data = (CONFORMANCE / "expected" / "g8-photo.n0.vrk").read_bytes()
    source, output = tmp_path / "cut.vrk", tmp_path / "thumbnail.png"
    source.write_bytes(data[:100])
    done = subprocess.run(thumbnail_command(source, output, 128), capture_output=True, text=True, timeout=60)
    assert done.returncode != 0 and not output.exists()
    assert library_message(data[:100]) in done.stderr


def screen_grabs(display, timeout):
    """Screenshots of the X display, one every half second, for up to `timeout` seconds."""
    from PIL import ImageGrab

    end = time.monotonic() + timeout
    while time.monotonic() < end:
        time.sleep(0.5)
        yield np.asarray(ImageGrab.grab(xdisplay=display).convert("RGB"))


def find(picture, screen):
    """Whether `picture` (H, W, 3) appears in `screen` pixel for pixel."""
    height, width = picture.shape[:2]
    for y, x in zip(*np.nonzero((screen == picture[0, 0]).all(axis=2))):
        if np.array_equal(screen[y : y + height, x : x + width], picture):
            return True
    return False


@pytest.mark.skipif(not (shutil.which("eog") and shutil.which("Xvfb")), reason="eog or Xvfb is not installed")
@pytest.mark.parametrize("name", ["expected/rgb-photo128.n0.vrk", "expected/g12-photo.n0.vrk"])
def test_eye_of_gnome_shows_the_expected_pixels(name, tmp_path):
    """A real viewer on a virtual screen: Eye of GNOME shows small images at 100%, so the screenshot holds
    the expected picture pixel for pixel."""
    expected = expected_of((CONFORMANCE / name).read_bytes())
    screen = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    viewer = None
    try:
        display = ":" + screen.stdout.readline().decode().strip()
        home = {key: str(tmp_path / key) for key in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                                           "XDG_RUNTIME_DIR")}
        env = dict(os.environ, DISPLAY=display, GSETTINGS_BACKEND="memory", **home)
        viewer = subprocess.Popen(["eog", "--new-instance", str(CONFORMANCE / name)], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert any(find(expected, shot) for shot in screen_grabs(display, 30)), name
    finally:
        for process in (viewer, screen):
            if process:
                process.terminate()
                process.wait(timeout=10)

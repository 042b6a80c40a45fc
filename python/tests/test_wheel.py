"""The wheel (pyproject.toml, setup.py): built from this build tree's extension and HDF5 plugin, installed
into a virtual environment that sees Debian's packages, used from there, and uninstalled without a trace;
and the source distribution, complete enough for CMake.

The tests run in order: the last one uninstalls the package.
"""

import os
import pathlib
import re
import subprocess
import sys
import sysconfig
import textwrap
import zipfile

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
# What the build tree's tests set, and what would find a package or a plugin other than the installed one.
FOREIGN = ("PYTHONPATH", "PYTHONPYCACHEPREFIX", "PYTHONDONTWRITEBYTECODE", "VRK_HDF5_PLUGIN_DIR", "HDF5_PLUGIN_PATH")


def _clean_environment(**extra):
    environment = {key: value for key, value in os.environ.items() if key not in FOREIGN and not key.startswith("PIP_")}
    environment["PIP_CONFIG_FILE"] = os.devnull  # the machine's pip settings aside
    return dict(environment, **extra)


def _run(command, cwd, **extra):
    result = subprocess.run(
        [str(word) for word in command], cwd=cwd, env=_clean_environment(**extra), capture_output=True, text=True,
        timeout=300,
    )
    shown = " ".join(str(word) for word in command if "\n" not in str(word))  # a -c script left out: its traceback says the line
    assert result.returncode == 0, f"{shown}: exit status {result.returncode}\n{result.stdout}\n{result.stderr}"
    return result.stdout


def _tree(folder):
    return {path.relative_to(folder).as_posix() for path in folder.rglob("*")}


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    build = os.environ.get("VRK_BUILD_DIR")
    if not build:
        raise RuntimeError("VRK_BUILD_DIR is not set: run these tests through CTest")
    out = tmp_path_factory.mktemp("dist")
    _run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", out, SOURCE], out,
         VRK_CMAKE_BUILD_DIR=build)
    wheels = list(out.glob("*.whl"))
    assert len(wheels) == 1, wheels
    return wheels[0]


@pytest.fixture(scope="module")
def venv(wheel, tmp_path_factory):
    """(the environment's interpreter, its site-packages, the tree of the environment before the install)."""
    root = tmp_path_factory.mktemp("venv")
    # Debian's pip, seen through the system site-packages, installs into the environment.
    _run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", root], root)
    python = root / "bin" / "python"
    site = pathlib.Path(_run([python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"], root).strip())
    before = _tree(root)
    _run([python, "-m", "pip", "install", "--no-index", "--no-deps", wheel], root)
    return python, site, before


def _version():
    return re.search(r"^project\(vrk VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text(), re.M).group(1)


def test_the_wheel_holds_the_package_the_plugin_and_the_metadata(wheel):
    version = _version()
    dist_info = f"vrk-{version}.dist-info"
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        metadata = archive.read(f"{dist_info}/METADATA").decode()
        entry_points = archive.read(f"{dist_info}/entry_points.txt").decode()
    expected = {f"vrk/{path.name}" for path in (SOURCE / "python" / "vrk").glob("*.py")}
    expected |= {"vrk/_vrk" + sysconfig.get_config_var("EXT_SUFFIX"), "vrk/hdf5_plugin/libvrk_hdf5.so"}
    expected |= {f"{dist_info}/{name}" for name in ("METADATA", "WHEEL", "entry_points.txt", "top_level.txt", "RECORD")}
    assert names == expected
    assert f"\nVersion: {version}\n" in metadata and "\nRequires-Dist: numpy\n" in metadata
    assert re.search(r"\[numcodecs\.codecs\]\s*vrk = vrk\.numcodecs:Vrk", entry_points), entry_points


def test_the_extension_and_the_plugin_carry_the_library_inside(venv):
    _, site, _ = venv
    for binary in [*(site / "vrk").glob("_vrk*.so"), site / "vrk" / "hdf5_plugin" / "libvrk_hdf5.so"]:
        libraries = _run(["ldd", binary], site)
        assert "not found" not in libraries and not re.search(r"libvrk\.so", libraries), libraries


def _run_in_venv(venv, script, cwd, *arguments):
    python, site, _ = venv
    return _run([python, "-c", textwrap.dedent(script), site, *arguments], cwd)


def test_the_installed_package_codes_the_vectors_and_finds_its_plugins(venv, tmp_path):
    conformance = SOURCE / "tests" / "data" / "conformance"
    script = """
        import importlib.metadata, pathlib, sys
        import h5py, numpy as np, PIL.Image
        import vrk, vrk.hdf5, vrk.pillow

        site, conformance = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
        assert pathlib.Path(vrk.__file__).is_relative_to(site), vrk.__file__
        assert importlib.metadata.version("vrk") == vrk.__version__ == sys.argv[3]

        # Conformance vectors, byte for byte: (input, options, compressed, decoded).
        for source, options, compressed, decoded in (
            ("rgb-photo128.ppm", dict(fast=True), "rgb-photo128.f0.vrk", "inputs/rgb-photo128.ppm"),
            ("g12-photo.pgm", dict(graphics=True, loss_factor=3), "g12-photo.g3.vrk",
             "expected/g12-photo.g3.decoded.pgm"),
        ):
            image = (conformance / "inputs" / source).read_bytes()
            expected = (conformance / "expected" / compressed).read_bytes()
            assert vrk.compress_image(image, source[-3:], **options) == expected, compressed
            assert vrk.restore_image(expected)[1] == (conformance / decoded).read_bytes(), compressed

        # HDF5 through h5py: the plugin from the package's own folder, with no variable.
        assert vrk.hdf5.plugin_dir == str(site / "vrk" / "hdf5_plugin"), vrk.hdf5.plugin_dir
        frames = np.random.default_rng(5).integers(0, 4096, size=(3, 40, 48), dtype=np.uint16)
        with h5py.File("stack.h5", "w") as file:
            file.create_dataset("frames", data=frames, **vrk.hdf5.frames(frames.shape, bits=12))
        with h5py.File("stack.h5", "r") as file:
            dataset = file["frames"]
            assert dataset.id.get_create_plist().get_filter(0)[0] == vrk.hdf5.FILTER_ID
            assert np.array_equal(dataset[...], frames)

        # Pillow through the plugin.
        expected = (conformance / "expected" / "rgb-photo128.n0.vrk").read_bytes()
        pathlib.Path("photo.vrk").write_bytes(expected)
        with PIL.Image.open("photo.vrk") as image:
            assert image.format == "VRK" and image.mode == "RGB"
            assert np.array_equal(np.asarray(image), vrk.decode(expected))
        print("ok")
    """
    assert _run_in_venv(venv, script, tmp_path, conformance, _version()).strip() == "ok"


def test_numcodecs_finds_the_codec_through_the_entry_point(venv, tmp_path):
    # A fresh process that never imports vrk itself, as a Dask worker rebuilding a zarr array's codec.
    script = """
        import pathlib, sys
        import numcodecs, numpy as np
        assert "vrk" not in sys.modules
        codec = numcodecs.get_codec({"id": "vrk", "fast": True, "loss_factor": 0})
        assert pathlib.Path(sys.modules["vrk"].__file__).is_relative_to(sys.argv[1])
        image = np.random.default_rng(3).integers(0, 65536, size=(40, 36), dtype=np.uint16)
        assert np.array_equal(codec.decode(codec.encode(image)), image)
        print(type(codec).__module__)
    """
    assert _run_in_venv(venv, script, tmp_path).strip() == "vrk.numcodecs"


def test_the_source_distribution_holds_what_cmake_reads(tmp_path):
    # Configured as setup.py configures it: every CMakeLists.txt and source file it names must be there.
    build = os.environ["VRK_BUILD_DIR"]  # setuptools' own files go there, not into the source tree
    _run([sys.executable, "-m", "build", "--sdist", "--no-isolation", "--outdir", tmp_path, SOURCE], tmp_path,
         VRK_CMAKE_BUILD_DIR=build)
    archives = list(tmp_path.glob("vrk-*.tar.gz"))
    assert len(archives) == 1, archives
    _run(["tar", "xzf", archives[0]], tmp_path)
    unpacked = tmp_path / f"vrk-{_version()}"
    _run([os.environ.get("VRK_CMAKE", "cmake"), "-S", unpacked, "-B", tmp_path / "tree", "-DCMAKE_BUILD_TYPE=Release",
          "-DVRK_PYTHON=ON", "-DVRK_HDF5=ON", "-DVRK_BUILD_TESTS=OFF", "-DVRK_BUILD_BENCH=OFF",
          f"-DPython3_EXECUTABLE={sys.executable}"], tmp_path)


def test_uninstall_leaves_nothing_behind(venv):
    python, site, before = venv
    assert (site / "vrk" / "__pycache__").is_dir()  # written by the imports above, and pip's own
    _run([python, "-m", "pip", "uninstall", "-y", "vrk"], site)
    assert _tree(python.parent.parent) == before

"""The Python package vrk as a wheel (pyproject.toml's build backend is setuptools).

The pure-Python files come from python/vrk. The extension vrk._vrk and the
HDF5 filter plugin (vrk/hdf5_plugin/libvrk_hdf5.so, which `import vrk.hdf5`
finds there) are built by CMake, in build/python-wheel/ under the source tree,
or taken as they are from the build tree that VRK_CMAKE_BUILD_DIR names
(absolute, or relative to the source tree), whose targets vrk_python_vrk and
vrk_hdf5_plugin must be built: a tree of the release preset, say.
setuptools' own files go beside CMake's, so the source tree stays clean.

The version is CMakeLists.txt's project version; the summary, the
requirements and the numcodecs entry point are those of python/dist-info,
which the CMake build installs too.
"""

import email.parser
import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

SOURCE = os.path.dirname(os.path.abspath(__file__))
PLUGIN = "libvrk_hdf5.so"
PLUGIN_FOLDER = "hdf5_plugin"  # inside the package; vrk.hdf5 looks there


def read(*parts):
    with open(os.path.join(SOURCE, *parts), encoding="utf-8") as file:
        return file.read()


def project_version():
    found = re.search(r"^project\(vrk\s+VERSION\s+([0-9.]+)", read("CMakeLists.txt"), re.MULTILINE)
    if not found:
        raise SystemExit("CMakeLists.txt: no project(vrk VERSION ...) line")
    return found.group(1)


def cmake_build_dir():
    """The build tree to take the built files from, and whether it is given (else it is ours to build)."""
    given = os.environ.get("VRK_CMAKE_BUILD_DIR")
    if given:
        tree = os.path.join(SOURCE, given)
        if not os.path.isfile(os.path.join(tree, "CMakeCache.txt")):
            raise SystemExit(f"VRK_CMAKE_BUILD_DIR={given}: not a CMake build tree (no CMakeCache.txt in {tree})")
        return tree, True
    return os.path.join(SOURCE, "build", "python-wheel", "cmake-" + sysconfig.get_config_var("SOABI")), False


class FreshPackage(build_py):
    """Copies python/vrk afresh, so that a file gone from it is gone from the wheel too."""

    def run(self):
        shutil.rmtree(os.path.join(self.build_lib, "vrk"), ignore_errors=True)
        super().run()


class BuildWithCMake(build_ext):
    """Builds vrk._vrk and the HDF5 plugin with CMake (or takes them from a given build tree)."""

    def build_extension(self, ext):
        tree, given = cmake_build_dir()
        if not given:
            self._cmake_build(tree)
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        module = os.path.join(tree, "python", "site", "vrk", "_vrk" + suffix)
        plugin = os.path.join(tree, "plugins", "hdf5", PLUGIN)
        for path, target, option in ((module, "vrk_python_vrk", "VRK_PYTHON"), (plugin, "vrk_hdf5_plugin", "VRK_HDF5")):
            if not os.path.isfile(path):
                raise SystemExit(
                    f"{path} is missing: build the target {target} in {tree} "
                    f"(configured with {option}=ON and Python3_EXECUTABLE={sys.executable})"
                )
        # setuptools builds into build_lib, and copies from there into the source for an editable install.
        self.mkpath(os.path.dirname(self._built_plugin()))
        self.copy_file(module, self.get_ext_fullpath(ext.name))
        self.copy_file(plugin, self._built_plugin())

    def _built_plugin(self):
        return os.path.join(self.build_lib, "vrk", PLUGIN_FOLDER, PLUGIN)

    def _plugin_in_source(self):
        package = self.get_finalized_command("build_py").get_package_dir("vrk")
        return os.path.join(package, PLUGIN_FOLDER, PLUGIN)

    def get_outputs(self):
        outputs = super().get_outputs()  # with inplace, those of the mapping below
        return outputs if self.inplace else outputs + [self._built_plugin()]

    def _get_output_mapping(self):
        yield from super()._get_output_mapping()
        if self.inplace:
            yield self._built_plugin(), self._plugin_in_source()

    def copy_extensions_to_source(self):
        super().copy_extensions_to_source()
        self.mkpath(os.path.dirname(self._plugin_in_source()))
        self.copy_file(self._built_plugin(), self._plugin_in_source())

    def _cmake_build(self, tree):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise SystemExit("building vrk needs CMake 3.25 or later (Debian: cmake) and a C++20 compiler")
        # Configured every time, for this interpreter (a tree of an earlier build is reused).
        fresh = not os.path.isfile(os.path.join(tree, "CMakeCache.txt"))
        generator = ["-G", "Ninja"] if fresh and shutil.which("ninja") else []
        self._run([cmake, "-S", SOURCE, "-B", tree, *generator, "-DCMAKE_BUILD_TYPE=Release", "-DVRK_PYTHON=ON",
                   "-DVRK_HDF5=ON", "-DVRK_BUILD_TESTS=OFF", "-DVRK_BUILD_BENCH=OFF",
                   f"-DPython3_EXECUTABLE={sys.executable}"])
        self._run([cmake, "--build", tree, "--target", "vrk_python_vrk", "vrk_hdf5_plugin"])

    def _run(self, command):
        self.announce(" ".join(command), level=2)
        if subprocess.run(command).returncode != 0:
            raise SystemExit(f"failed: {' '.join(command)}")


def main():
    metadata = email.parser.HeaderParser().parsestr(read("python", "dist-info", "METADATA.in"))
    if metadata["Name"] != "vrk":
        raise SystemExit("python/dist-info/METADATA.in: not the metadata of vrk")
    tree, given = cmake_build_dir()
    base = os.path.join(tree, "python", "wheel") if given else os.path.dirname(tree)
    os.makedirs(base, exist_ok=True)  # egg_info wants its folder to exist
    # The manifest of an earlier run would add the files it lists to a source distribution, wanted or not.
    shutil.rmtree(os.path.join(base, "vrk.egg-info"), ignore_errors=True)
    setup(
        name="vrk",
        version=project_version(),
        description=metadata["Summary"],
        python_requires=metadata["Requires-Python"],
        install_requires=metadata.get_all("Requires-Dist", []),
        entry_points=read("python", "dist-info", "entry_points.txt"),
        packages=["vrk"],
        package_dir={"": "python"},
        ext_modules=[Extension("vrk._vrk", sources=[])],
        cmdclass={"build_py": FreshPackage, "build_ext": BuildWithCMake},
        options={"build": {"build_base": base}, "egg_info": {"egg_base": base}},
        zip_safe=False,
    )


main()

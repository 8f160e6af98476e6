"""pip's build of the Python package: CMake builds the library and the
extension (only those targets), then the extension and libvorpa go into the
package folder, the extension finding the library beside it ($ORIGIN).
Settings: VORPA_CMAKE_ARGS (more -D options), VORPA_BUILD_JOBS (default 4)."""
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*vorpa\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError("CMakeLists.txt names no project version")
    return match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     f"-DPython3_EXECUTABLE={sys.executable}", "-DVORPA_PYTHON_WHEEL=ON"]
        configure += shlex.split(os.environ.get("VORPA_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        jobs = os.environ.get("VORPA_BUILD_JOBS", "4")
        subprocess.run(["cmake", "--build", str(build), "--target", "vorpa_python", "-j", jobs],
                       check=True)
        built = build / "python" / "vorpa"
        extension = next(built.glob("_vorpa*.so"), None)
        if extension is None:
            raise RuntimeError(f"CMake built no extension in {built} (are python3-dev and "
                               "pybind11-dev installed?)")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(extension, target)
        # The library under its soname, which the extension asks for.
        library = build / "src" / "libvorpa"
        soname = next(p for p in library.glob("libvorpa.so.*") if p.name.count(".") == 2)
        shutil.copyfile(soname.resolve(), target.parent / soname.name)


setup(
    version=project_version(),
    ext_modules=[Extension("vorpa._vorpa", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(Path("build") / "pip")}},
)

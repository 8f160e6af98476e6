"""pip's build of the Python package: CMake builds the library, the
extension and the `vorpa` command (only those targets), then the extension
and libvorpa go into the package folder, the extension finding the library
beside it ($ORIGIN), and the command goes into the environment's bin/,
finding the library in the package's folder through run paths from bin/ to
it under every installation scheme of this interpreter (a venv, the user's
site, the system's).
Settings: VORPA_CMAKE_ARGS (more -D options), VORPA_BUILD_JOBS (default 4)."""
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from distutils.command.build_scripts import build_scripts

ROOT = Path(__file__).resolve().parent
# Where build_ext leaves the command for build_scripts (relative to ROOT, as
# setuptools wants the scripts named).
COMMAND = Path("build") / "pip" / "command" / "vorpa"


def command_run_paths():
    """$ORIGIN-relative folders from the scripts folder to the package's
    folder, one for each installation scheme of this interpreter."""
    paths = []
    for scheme in sysconfig.get_scheme_names():
        if scheme.startswith(("nt", "osx")):
            continue
        try:
            where = sysconfig.get_paths(scheme)
        except KeyError:
            continue
        if "platlib" not in where or "scripts" not in where:
            continue
        relative = os.path.relpath(os.path.join(where["platlib"], "vorpa"), where["scripts"])
        path = "$ORIGIN/" + relative
        if path not in paths:
            paths.append(path)
    return paths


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
                     f"-DPython3_EXECUTABLE={sys.executable}", "-DVORPA_PYTHON_WHEEL=ON",
                     "-DVORPA_COMMAND_RPATH=" + ";".join(command_run_paths())]
        configure += shlex.split(os.environ.get("VORPA_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        jobs = os.environ.get("VORPA_BUILD_JOBS", "4")
        subprocess.run(["cmake", "--build", str(build), "--target", "vorpa_python", "vorpa-cli",
                        "-j", jobs],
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
        # The command, for build_scripts to copy as it stands (no shebang to
        # rewrite in a program).
        command = ROOT / COMMAND
        command.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(build / "tools" / "vorpa" / "vorpa", command)


class BuildScripts(build_scripts):
    """The command is built by build_ext: run it first, then copy the program
    as it stands (build_scripts would read it as a Python script)."""

    def run(self):
        self.run_command("build_ext")
        super().run()

    def copy_scripts(self):
        self.mkpath(self.build_dir)
        copies = []
        for script in self.scripts:
            copy = os.path.join(self.build_dir, os.path.basename(script))
            shutil.copy2(script, copy)
            os.chmod(copy, 0o755)
            copies.append(copy)
        return copies, copies


setup(
    version=project_version(),
    ext_modules=[Extension("vorpa._vorpa", sources=[])],
    scripts=[str(COMMAND)],
    cmdclass={"build_ext": CMakeBuild, "build_scripts": BuildScripts},
    options={"build": {"build_base": str(Path("build") / "pip")}},
)

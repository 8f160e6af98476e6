"""`python3 -m pip install --no-build-isolation .` of the project into a
fresh venv made with --system-site-packages (Debian's pip, setuptools and
wheel; no package index), then the package imported from another folder."""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_pip_installs_the_package_with_its_library(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.pop("PYTHONPATH", None)
    subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "-q", str(ROOT)],
                   check=True, env=env, cwd=ROOT)
    code = """
import importlib.metadata as m, sys
import vorpa, xarray as xr
from xarray.backends.plugins import list_engines
ds = xr.open_dataset(sys.argv[1], engine="vorpa")
print(vorpa.__file__)
print(vorpa.__version__, m.version("vorpa"), vorpa.library_version())
print(type(list_engines()["vorpa"]).__module__, ds.sizes["number_of_lines"])
"""
    sample = ROOT / "samples" / "prism" / "prm20160118t163646_rdn_ort.hdr"
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    out = subprocess.run([str(python), "-c", code, str(sample)], check=True, env=env,
                         cwd=elsewhere, capture_output=True, text=True).stdout.splitlines()
    assert out[0].startswith(str(venv / "lib")), out
    version, metadata_version, library_version = out[1].split()
    assert version == metadata_version == library_version
    assert out[2] == "vorpa.xarray_backend 40"
    assert (pathlib.Path(out[0]).parent / "py.typed").is_file()

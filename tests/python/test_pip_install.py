"""`python3 -m pip install --no-build-isolation .` of the project into a
fresh venv made with --system-site-packages (Debian's pip, setuptools and
wheel; no package index), then the package imported from another folder,
and the `vorpa` command it put in the venv's bin/ run by the package's
features that need it, with nothing else on PATH or in the environment."""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_pip_installs_the_package_with_its_library(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               PATH="/usr/bin:/bin")
    for name in ("PYTHONPATH", "VORPA_COMMAND", "VORPA_CLI", "LD_LIBRARY_PATH"):
        env.pop(name, None)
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

    # The command in the venv's bin/, built from the same sources.
    command = venv / "bin" / "vorpa"
    said = subprocess.run([str(command), "--version"], check=True, env=env, cwd=elsewhere,
                          capture_output=True, text=True).stdout
    assert said == f"vorpa {version}\n"
    info = subprocess.run([str(command), "info", str(sample)], check=True, env=env,
                          cwd=elsewhere, capture_output=True, text=True).stdout
    assert "40 lines x 36 pixels" in info

    # The features that place a scene on the map and export many scenes.
    code = """
import sys
import vorpa
ds = vorpa.open(sys.argv[1]).to_xarray(ortho=True)
print(ds.sizes["y"] > 0 and ds.sizes["x"] > 0, int(ds.spatial_ref.attrs["crs_wkt"].count("32610") > 0))
"""
    out = subprocess.run([str(python), "-c", code, str(sample)], check=True, env=env,
                         cwd=elsewhere, capture_output=True, text=True).stdout.split()
    assert out == ["True", "1"]
    exports = tmp_path / "exports"
    run = subprocess.run([str(python), "-m", "vorpa.batch", str(sample), "--to", str(exports),
                          "--workers", "1", "--quiet"], env=env, cwd=elsewhere,
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr
    assert (exports / "prm20160118t163646_rdn_ort.nc").stat().st_size > 0

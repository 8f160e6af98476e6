"""The products from Python in this process: vorpa.export and vorpa.ortho
write the command's very bytes for the same options, the lookup table of
to_xarray(ortho=True) and the observation bands of to_xarray(observation=
True) are the command's, and none of it starts a process.

The command is the build's (VORPA_CLI, set by CTest)."""
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import vorpa

CLI = os.environ.get("VORPA_CLI")
ROOT = pathlib.Path(__file__).resolve().parents[2]
DEM = str(ROOT / "samples" / "terrain" / "demo_dem.tif")

pytestmark = pytest.mark.skipif(CLI is None, reason="VORPA_CLI names the built command")


@pytest.fixture(autouse=True)
def fixed_creation_time(monkeypatch):
    # The files' date_created (and history) then do not depend on the second
    # they were written in.
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")


def files_of(folder):
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir())}


def command(*args):
    subprocess.run([CLI, *args], check=True, capture_output=True, timeout=120)


# (scene, command options, vorpa.export keywords)
EXPORTS = [
    ("prism", [], {}),
    ("prism", ["--deflate", "4", "--lines", "5:17", "--threads", "3"],
     dict(deflate=4, lines=slice(5, 17), threads=3)),
    ("prism", ["--format", "envi", "--dem", DEM], dict(format="envi", dem=DEM)),
    ("aviris", ["--layout", "emit", "--elevation", "120.5"], dict(layout="emit", elevation=120.5)),
    ("aviris", ["--format", "envi", "--lines", "2:"], dict(format="envi", lines=slice(2, None))),
    ("descriptor", ["--deflate", "0"], dict(deflate=0)),
]


@pytest.mark.parametrize("name,options,keywords", EXPORTS,
                         ids=[f"{n} {' '.join(o)}" for n, o, _ in EXPORTS])
def test_export_writes_the_commands_bytes(samples, tmp_path, name, options, keywords):
    by_command, by_python = tmp_path / "command", tmp_path / "python"
    by_command.mkdir()
    by_python.mkdir()
    envi = keywords.get("format") == "envi"
    target = "x" if envi else "x.nc"
    command("export", samples[name], "-o", str(by_command / target), "--quiet", *options)
    vorpa.export(samples[name], by_python / target, **keywords)
    written = files_of(by_python)
    assert len(written) >= (8 if envi else 1)
    assert written == files_of(by_command)


# (command options, vorpa.ortho keywords)
MAPS = [
    ([], {}),
    (["--bands", "3,7,20:25"], dict(bands=[3, 7, slice(20, 25)])),
    (["--wavelengths", "550,650"], dict(wavelengths=[550, 650])),
    (["--wavelengths", "400:700"], dict(wavelengths=(400, 700))),
    (["--geometry", "--dem", DEM], dict(geometry=True, dem=DEM)),
    (["--rgb", "--resolution", "7.5"], dict(rgb=True, resolution=7.5)),
    (["--glt"], dict(glt=True)),
    (["--glt", "--crs", "EPSG:4326"], dict(glt=True, crs="EPSG:4326")),
]


@pytest.mark.parametrize("options,keywords", MAPS, ids=[" ".join(o) or "all bands" for o, _ in MAPS])
def test_ortho_writes_the_commands_bytes(samples, tmp_path, options, keywords):
    command("ortho", samples["prism"], "-o", str(tmp_path / "command.tif"), *options)
    vorpa.ortho(samples["prism"], tmp_path / "python.tif", **keywords)
    assert (tmp_path / "python.tif").read_bytes() == (tmp_path / "command.tif").read_bytes()


def test_a_scene_object_exports_with_its_companion_files(samples, tmp_path):
    """A Scene opened with a navigation track and gains exports as the
    command does with --nav and --gain."""
    nav, gains = samples["aviris_track"], samples["aviris_gains"]
    command("export", samples["aviris_nav"], "--nav", nav, "--gain", gains, "-o",
            str(tmp_path / "command.nc"), "--quiet")
    with vorpa.open(samples["aviris_nav"], nav=nav, gain=gains) as scene:
        vorpa.export(scene, tmp_path / "python.nc")
    assert (tmp_path / "python.nc").read_bytes() == (tmp_path / "command.nc").read_bytes()


def test_failures_raise_the_products_sentence_and_leave_nothing(samples, tmp_path):
    with pytest.raises(vorpa.VorpaFileNotFoundError) as missing:
        vorpa.export(tmp_path / "prm20990101t000000_rdn_ort.hdr", tmp_path / "x.nc")
    assert "prm20990101t000000_rdn_ort.hdr" in missing.value.message
    kept = tmp_path / "kept.nc"
    kept.write_bytes(b"mine")
    with pytest.raises(vorpa.VorpaError) as exists:
        vorpa.export(samples["prism"], kept)
    assert "kept.nc" in exists.value.message
    assert kept.read_bytes() == b"mine"
    vorpa.export(samples["prism"], kept, force=True)
    assert kept.read_bytes()[:4] == b"\x89HDF"
    with pytest.raises(vorpa.VorpaError, match="9000"):
        vorpa.export(samples["prism"], tmp_path / "high", format="envi", elevation=9000)
    with pytest.raises(vorpa.VorpaError):
        vorpa.ortho(samples["prism"], tmp_path / "m.tif", geometry=True,
                    dem=tmp_path / "no_such_dem.tif")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.nc"]


@pytest.mark.parametrize("call,message", [
    (lambda s, o: vorpa.export(s, o, format="tiff"), "format"),
    (lambda s, o: vorpa.export(s, o, elevation=10), "elevation and dem"),
    (lambda s, o: vorpa.export(s, o, format="envi", elevation=1, dem=DEM), "not both"),
    (lambda s, o: vorpa.export(s, o, deflate=10), "deflate"),
    (lambda s, o: vorpa.export(s, o, lines=slice(5, 2)), "lines"),
    (lambda s, o: vorpa.ortho(s, o, rgb=True, glt=True), "one of"),
    (lambda s, o: vorpa.ortho(s, o, resolution=0), "resolution"),
    (lambda s, o: vorpa.ortho(s, o, dem=DEM), "geometry"),
])
def test_options_the_command_refuses_are_refused(samples, tmp_path, call, message):
    with pytest.raises(ValueError, match=message):
        call(samples["prism"], tmp_path / "x")
    assert list(tmp_path.iterdir()) == []


def test_progress_reaches_the_callback_or_the_logger(samples, tmp_path, caplog):
    events = []
    vorpa.export(samples["prism"], tmp_path / "a.nc",
                 progress=lambda kind, done, total, text: events.append((kind, done, total)))
    kinds = [kind for kind, _, _ in events]
    assert kinds[0] == "start" and kinds[-1] == "finish" and "lines" in kinds
    assert events[0][2] == 40 and max(done for kind, done, _ in events if kind == "lines") == 40
    with caplog.at_level("INFO", logger="vorpa"):
        vorpa.export(samples["prism"], tmp_path / "b.nc")
    assert any("b.nc" in r.getMessage() for r in caplog.records if r.name == "vorpa")

    def refuse(*_):
        raise RuntimeError("stop")

    with pytest.raises(RuntimeError, match="stop"):
        vorpa.export(samples["prism"], tmp_path / "c.nc", progress=refuse)


def test_nothing_but_the_products_runs(samples, tmp_path, monkeypatch):
    """The products and the Dataset on the map run no command (the
    libraries they import may ask the system about itself)."""
    started = []
    popen = subprocess.Popen

    def watched(args, *rest, **kwargs):
        started.append(args)
        return popen(args, *rest, **kwargs)

    monkeypatch.setattr(subprocess, "Popen", watched)
    monkeypatch.setenv("PATH", str(tmp_path))
    monkeypatch.setenv("VORPA_COMMAND", str(tmp_path / "missing"))
    vorpa.export(samples["prism"], tmp_path / "x.nc")
    vorpa.ortho(samples["prism"], tmp_path / "x.tif", glt=True)
    with vorpa.open(samples["descriptor"]) as scene:
        assert scene.to_xarray(ortho=True).sizes["x"] > 0
    assert not [a for a in started if "vorpa" in str(a)], started


@pytest.mark.parametrize("name", ["prism", "descriptor"])
def test_the_lookup_table_is_the_commands(samples, tmp_path, name):
    rasterio = pytest.importorskip("rasterio")
    command("ortho", samples[name], "--glt", "-o", str(tmp_path / "glt.tif"), "--resolution", "9")
    table = vorpa.lookup_table(samples[name], resolution=9)
    with rasterio.open(tmp_path / "glt.tif") as tif:
        np.testing.assert_array_equal(table["glt_x"], tif.read(1))
        np.testing.assert_array_equal(table["glt_y"], tif.read(2))
        assert tuple(table["geotransform"]) == tuple(tif.transform.to_gdal())
        assert table["epsg"] == tif.crs.to_epsg()
    mapped = vorpa.open(samples[name]).to_xarray(ortho=True, resolution=9)
    assert (mapped.sizes["y"], mapped.sizes["x"]) == table["glt_x"].shape
    assert mapped.attrs["glt_geotransform"] == " ".join(repr(v) for v in table["geotransform"])


def test_the_geographic_lookup_table_is_the_commands(samples, tmp_path):
    rasterio = pytest.importorskip("rasterio")
    command("ortho", samples["prism"], "--glt", "--crs", "EPSG:4326", "-o",
            str(tmp_path / "glt.tif"))
    table = vorpa.lookup_table(samples["prism"], crs="EPSG:4326")
    with rasterio.open(tmp_path / "glt.tif") as tif:
        np.testing.assert_array_equal(table["glt_x"], tif.read(1))
        np.testing.assert_array_equal(table["glt_y"], tif.read(2))
        assert tuple(table["geotransform"]) == tuple(tif.transform.to_gdal())
    assert table["epsg"] == 4326
    with vorpa.open(samples["prism"]) as scene:
        mapped = scene.to_xarray(ortho=True, crs="EPSG:4326", bands=[0])
        swath = scene.to_xarray(bands=[0])
    assert mapped.spatial_ref.attrs["crs_wkt"] == table["crs_wkt"]
    assert "4326" in table["crs_wkt"]
    # A filled cell's centre (x, y in degrees) lies within a cell or two of
    # the longitude and latitude of the scene pixel it takes.
    row, col = (int(v[len(v) // 2]) for v in np.nonzero(table["glt_x"]))
    line, pixel = table["glt_y"][row, col] - 1, table["glt_x"][row, col] - 1
    size = abs(table["geotransform"][1])
    assert abs(float(mapped.x[col]) - float(swath.lon[line, pixel])) < 2 * size
    assert abs(float(mapped.y[row]) - float(swath.lat[line, pixel])) < 2 * size
    assert size < 1e-3
    with pytest.raises(ValueError, match="EPSG:4326 or UTM"):
        vorpa.lookup_table(samples["prism"], crs="EPSG:3857")


def read_envi(prefix, suffix, dtype, bands, lines, pixels):
    """An ENVI BIL file of the export as lines x bands x pixels."""
    return np.fromfile(f"{prefix}_{suffix}", dtype=dtype).reshape(lines, bands, pixels)


@pytest.mark.parametrize("name,ground", [("prism", dict(dem=DEM)), ("aviris", {}),
                                         ("descriptor", dict(elevation=35.0))])
def test_observation_bands_are_the_exports(samples, tmp_path, name, ground):
    """to_xarray(observation=True) holds the ENVI export's _obs and the
    elevation of its _loc, bit for bit (NaN for its -9999), for lines chosen
    in any order."""
    options = ["--dem", ground["dem"]] if "dem" in ground else (
        ["--elevation", str(ground["elevation"])] if ground else [])
    prefix = str(tmp_path / "x")
    command("export", samples[name], "--format", "envi", "-o", prefix, "--quiet", *options)
    with vorpa.open(samples[name]) as scene:
        n, p = scene.lines, scene.pixels
        chosen = [n - 1, 0, n // 2]
        ds = scene.to_xarray(lines=chosen, observation=True, **ground)
        terrain = scene.to_xarray(**ground) if ground else None
    obs = read_envi(prefix, "obs", np.float32, 11, n, p)[chosen]
    loc = read_envi(prefix, "loc", np.float64, 3, n, p)[chosen]
    names = ["path_length", "to_sensor_azimuth", "to_sensor_zenith", "to_sun_azimuth",
             "to_sun_zenith", "solar_phase", "slope", "aspect", "cosine_i", "utc_time",
             "earth_sun_distance"]
    for k, band in enumerate(names):
        want = np.where(obs[:, k] == -9999, np.nan, obs[:, k])
        np.testing.assert_array_equal(ds[band].values, want, err_msg=band)
        assert ds[band].dims == ("number_of_lines", "pixels_per_line")
    np.testing.assert_array_equal(ds.elev.values, np.where(loc[:, 2] == -9999, np.nan, loc[:, 2]))
    if terrain is not None:
        assert {"elev", "slope", "aspect", "cosine_i"} <= set(terrain.data_vars)
        assert "path_length" not in terrain.data_vars
        np.testing.assert_array_equal(terrain.cosine_i.values[chosen], ds.cosine_i.values)


def test_the_package_counts_the_cores_the_products_may_use(tmp_path):
    """The package's default threads and the batch's workers follow the
    process's CPU affinity, as the products' threads do."""
    code = """
import os, sys
os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
import vorpa, vorpa._vorpa as ext
from vorpa import batch
print(vorpa.threads(), ext.usable_cores(), batch._cores())
"""
    env = dict(os.environ)
    env.pop("VORPA_THREADS", None)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         check=True, timeout=60).stdout.split()
    assert out == ["1", "1", "1"]


def test_the_interpreters_signal_handlers_stay(samples, tmp_path):
    """After a products call Ctrl-C is still Python's KeyboardInterrupt and
    the program's own handlers of SIGTERM and SIGHUP are still there."""
    code = """
import os, signal, sys, time
import vorpa
seen = []
signal.signal(signal.SIGTERM, lambda *_: seen.append("term"))
vorpa.export(sys.argv[1], sys.argv[2])
vorpa.ortho(sys.argv[1], sys.argv[3], glt=True)
os.kill(os.getpid(), signal.SIGTERM)
print(signal.getsignal(signal.SIGINT) is signal.default_int_handler, seen)
try:
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(5)
except KeyboardInterrupt:
    print("interrupted")
"""
    done = subprocess.run([sys.executable, "-c", code, samples["prism"], str(tmp_path / "x.nc"),
                           str(tmp_path / "x.tif")], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == ["True ['term']", "interrupted"]

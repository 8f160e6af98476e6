"""The xarray backend (engine "vorpa"): one naming scheme with to_xarray and
the NetCDF export, lazy variables, Dask chunks equal to an eager read bit
for bit, the CRS through rioxarray, wavelength selection through a NetCDF
round trip, and errors through a Dask cluster."""
import os
import pathlib
import subprocess

import numpy as np
import pytest
import xarray as xr

import vorpa

CLI = os.environ.get("VORPA_CLI")


def bundled(samples):
    """(path, open_dataset keywords, export options) of every bundled scene."""
    return [
        (samples["prism"], {}, []),
        (samples["aviris"], {}, []),
        (samples["aviris_nav"], {"nav": samples["aviris_track"], "gain": samples["aviris_gains"]},
         ["--nav", samples["aviris_track"], "--gain", samples["aviris_gains"]]),
        (samples["descriptor"], {}, []),
    ]


@pytest.fixture(autouse=True)
def _from_the_root(root, monkeypatch):
    monkeypatch.chdir(root)  # the descriptor names its files from the project root


def test_the_backend_finds_the_engine_and_equals_to_xarray(samples):
    assert "vorpa" in xr.backends.list_engines()
    for path, keywords, _ in bundled(samples):
        with xr.open_dataset(path, engine="vorpa", **keywords) as lazy:
            with vorpa.open(path, **keywords) as scene:
                eager = scene.to_xarray()
            xr.testing.assert_identical(lazy.load(), eager)
            # The values are the handle's, fills made NaN, radiance band-major.
            with vorpa.open(path, **keywords) as scene:
                raw = scene.read_fields(None, vorpa.FIELDS)
            for name in ("lon", "lat", "sensor_zenith", "sensor_azimuth", "solar_zenith",
                         "solar_azimuth", "quality", "altitude"):
                want = raw[name]
                if want.dtype.kind == "f":
                    want = np.where(want == vorpa.FILL, np.nan, want).astype(want.dtype)
                assert eager[name].values.tobytes() == want.tobytes(), name
            want = np.where(raw["radiance"] == vorpa.FILL, np.nan, raw["radiance"])
            assert eager.Lt.values.tobytes() == want.transpose(2, 0, 1).astype(np.float32).tobytes()
            assert eager.time.values.tobytes() == (raw["line_time"] * 1e9).astype(np.int64).tobytes()
            # Bands first, as GDAL and rioxarray place the exported file.
            assert lazy.Lt.dims == ("wavelength", "number_of_lines", "pixels_per_line")
            assert lazy.Lt.dtype == np.float32 and lazy.lon.dtype == np.float64
            # The dimensions' own coordinates are the indices; the per-line and
            # per-pixel values are data variables (rioxarray places the swath
            # only without coordinates of its own over its two dimensions).
            dims = {"number_of_lines", "wavelength", "pixels_per_line"}
            assert set(lazy.indexes) == dims
            gridded = eager.attrs["flight_name"] != "f100517t01p00r11"  # the track has no map
            assert set(lazy.coords) == dims | {"fwhm"} | ({"spatial_ref"} if gridded else set())
            assert {"time", "lon", "lat"} | ({"x", "y"} if gridded else set()) <= \
                set(lazy.data_vars)
            assert lazy.quality.attrs["flag_meanings"].split() == list(vorpa.QUALITY_FLAGS)
            assert lazy.quality.attrs["flag_masks"].tolist() == list(vorpa.QUALITY_FLAGS.values())


def test_opening_reads_no_radiance(samples):
    before = vorpa.radiance_lines_read()
    ds = xr.open_dataset(samples["aviris"], engine="vorpa")
    repr(ds)
    ds.lon.values, ds.time.values, ds.solar_zenith.values  # geometry only
    assert vorpa.radiance_lines_read() == before
    ds.Lt.isel(number_of_lines=5).values
    assert vorpa.radiance_lines_read() == before + 1
    ds.close()


@pytest.mark.parametrize("shared", [True, False], ids=["blocks shared", "each field alone"])
def test_chunked_load_equals_the_eager_read_bit_for_bit(samples, monkeypatch, shared):
    dask = pytest.importorskip("dask")
    if not shared:  # every variable reads its own field
        monkeypatch.setattr(vorpa._scene._GeometryCache, "LARGEST", 0)
    for path, keywords, _ in bundled(samples)[:3]:
        with vorpa.open(path, **keywords) as scene:
            eager = scene.to_xarray()
        with xr.open_dataset(path, engine="vorpa", chunks={"number_of_lines": 7},
                             **keywords) as ds:
            assert isinstance(ds.Lt.data, dask.array.Array)
            assert ds.Lt.chunksizes["number_of_lines"][0] == 7
            with dask.config.set(scheduler="threads", num_workers=4):
                loaded = ds.load()
            for name in eager.variables:
                assert loaded[name].values.tobytes() == eager[name].values.tobytes(), name
            xr.testing.assert_identical(loaded, eager)


def southern_copy(tmp_path, header):
    """The PRISM sample with its map in the southern hemisphere of its zone."""
    text = pathlib.Path(header).read_text()
    assert ", North," in text
    name = pathlib.Path(header).name
    (tmp_path / name).write_text(text.replace(", North,", ", South,"))
    (tmp_path / name[:-4]).write_bytes(pathlib.Path(header[:-4]).read_bytes())
    return str(tmp_path / name)


def test_rioxarray_gives_the_utm_crs_north_and_south(samples, tmp_path):
    rioxarray = pytest.importorskip("rioxarray")
    assert rioxarray
    for path, epsg in ((samples["prism"], 32610), (samples["aviris"], 32611),
                       (southern_copy(tmp_path, samples["prism"]), 32710)):
        with xr.open_dataset(path, engine="vorpa") as ds:
            assert ds.rio.crs.to_epsg() == epsg, path
            assert ds.Lt.rio.crs.to_epsg() == epsg
            g = [float(v) for v in ds.spatial_ref.attrs["GeoTransform"].split()]
            # x and y are the centres of the pixels on that transform.
            line, pixel = 3, 5
            assert ds.x.values[line, pixel] == g[0] + (pixel + 0.5) * g[1] + (line + 0.5) * g[2]
            assert ds.y.values[line, pixel] == g[3] + (pixel + 0.5) * g[4] + (line + 0.5) * g[5]


def test_wavelength_selection_before_and_after_a_netcdf_round_trip(samples, tmp_path):
    out = tmp_path / "aviris.nc"
    with xr.open_dataset(samples["aviris"], engine="vorpa") as ds:
        ds.to_netcdf(out)
        before = ds.Lt.sel(wavelength=468.1).values
        nearest = ds.Lt.sel(wavelength=470, method="nearest")
        assert float(nearest.wavelength) == 468.1
    with xr.open_dataset(out) as back:
        assert back.wavelength.dtype == np.float64 and "wavelength" in back.indexes
        np.testing.assert_array_equal(back.Lt.sel(wavelength=468.1).values, before)
        assert float(back.Lt.sel(wavelength=470, method="nearest").wavelength) == 468.1
        assert float(back.fwhm.sel(wavelength=468.1)) == 9.52
        with pytest.raises(KeyError):
            back.Lt.sel(wavelength=470.0)
    with xr.open_dataset(samples["prism"], engine="vorpa") as ds:
        assert float(ds.Lt.sel(wavelength=350.0).wavelength) == 350.0


# Where the export (`vorpa export`, default layout) and the backend still
# name or hold things differently; each entry must really differ, so that
# the list shrinks as the export follows the scheme.
EXPORT_PENDING: dict = {
    # The backend holds the positions and times as data variables (so that
    # rioxarray can place the swath) and names them in the variables'
    # encoded "coordinates"; the export's file makes them coordinates.
    "lon": "a coordinate in the export, a data variable in the backend",
    "lat": "a coordinate in the export, a data variable in the backend",
    "time": "a coordinate in the export, a data variable in the backend",
    "x": "a coordinate in the export, a data variable in the backend",
    "y": "a coordinate in the export, a data variable in the backend",
    # The indices of lines and pixels, the swath's y and x for rioxarray.
    "number_of_lines": "not in the export",
    "pixels_per_line": "not in the export",
}


def test_the_export_has_the_backends_names_and_values(samples, tmp_path):
    if not CLI:
        pytest.skip("VORPA_CLI names no vorpa command")
    differs = {}  # variable -> the scenes where it differs
    for path, keywords, options in bundled(samples):
        out = tmp_path / (pathlib.Path(path).stem + ".nc")
        subprocess.run([CLI, "export", path, "-o", str(out), "--quiet", *options], check=True)
        with xr.open_dataset(out) as exported, \
                xr.open_dataset(path, engine="vorpa", **keywords) as ds:
            ds = ds.load()
            assert dict(exported.sizes) == dict(ds.sizes)
            for name in set(exported.variables) | set(ds.variables):
                same = (name in exported.variables and name in ds.variables
                        and (name in exported.coords) == (name in ds.coords)
                        and exported[name].dims == ds[name].dims
                        and exported[name].dtype == ds[name].dtype
                        and exported[name].values.tobytes() == ds[name].values.tobytes())
                if not same:
                    differs.setdefault(name, []).append(pathlib.Path(path).name)
    for name in EXPORT_PENDING:
        assert name in differs, f"{name} now agrees everywhere: drop it from EXPORT_PENDING"
    assert {name: where for name, where in differs.items() if name not in EXPORT_PENDING} == {}


def open_in_worker(path):
    return vorpa.open(path).lines


def test_errors_and_chunks_through_a_dask_cluster(samples, tmp_path):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        missing = str(tmp_path / "nonexist.hdr")
        with pytest.raises(vorpa.VorpaFileNotFoundError) as caught:
            client.submit(open_in_worker, missing).result()
        assert caught.value.message.endswith("nonexist.hdr: No such file or directory")
        assert caught.value.status == 1
        # The workers open the scene again from the pickled dataset.
        with xr.open_dataset(samples["prism"], engine="vorpa",
                             chunks={"number_of_lines": 10}) as ds:
            on_workers = ds.Lt.compute()
        with vorpa.open(samples["prism"]) as scene:
            assert on_workers.values.tobytes() == scene.to_xarray().Lt.values.tobytes()


def test_open_mfdataset_in_parallel_equals_each_scene_opened_alone(samples, tmp_path):
    """16 scenes (the PRISM sample under 16 starts) opened by one
    open_mfdataset(parallel=True): each equals its lone open."""
    source = pathlib.Path(samples["prism"])
    paths = []
    for k in range(16):
        name = f"prm20160118t1636{k:02d}_rdn_ort"
        (tmp_path / f"{name}.hdr").write_bytes(source.read_bytes())
        (tmp_path / name).write_bytes(pathlib.Path(str(source)[:-4]).read_bytes())
        paths.append(str(tmp_path / f"{name}.hdr"))
    with xr.open_mfdataset(paths, engine="vorpa", parallel=True, combine="nested",
                           concat_dim="scene") as many:
        many = many.load()
        for k, path in enumerate(paths):
            with xr.open_dataset(path, engine="vorpa") as one:
                one = one.load()
                part = many.isel(scene=k)
                assert part.time.values.tobytes() == one.time.values.tobytes(), path
                for name in one.data_vars:
                    assert part[name].values.tobytes() == one[name].values.tobytes(), (path, name)

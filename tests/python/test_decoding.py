"""xarray's decoding arguments do for a scene what they do for the same
scene in a NetCDF file read with the netCDF4 backend; and rioxarray places
the swath (through its rotated transform) and the map as they come."""
import numpy as np
import pytest
import xarray as xr

import vorpa

pytest.importorskip("netCDF4")


@pytest.fixture(autouse=True)
def _from_the_root(root, monkeypatch):
    monkeypatch.chdir(root)


DECODERS = [
    {},
    {"mask_and_scale": False},
    {"decode_times": False},
    {"decode_coords": False},
    {"decode_coords": "all"},
    {"use_cftime": True},
    {"concat_characters": False},
    {"decode_timedelta": False},
    {"drop_variables": ["lon", "quality"]},
    {"decode_cf": False},
    {"mask_and_scale": False, "decode_times": False, "decode_coords": False},
]


@pytest.mark.parametrize("decoders", DECODERS, ids=[repr(d) for d in DECODERS])
def test_decoders_do_what_they_do_for_the_netcdf4_backend(samples, tmp_path, decoders):
    if decoders.get("use_cftime"):
        pytest.importorskip("cftime")
    for path in (samples["prism"], samples["aviris"], samples["descriptor"]):
        # The scene as a file holds it: nothing decoded.
        stored = tmp_path / "stored.nc"
        with xr.open_dataset(path, engine="vorpa", decode_cf=False) as raw:
            for variable in raw.variables.values():  # no fill where the scene has none
                if "_FillValue" not in variable.attrs:
                    variable.encoding["_FillValue"] = None
            raw.to_netcdf(stored)
        with xr.open_dataset(stored, engine="netcdf4", **decoders) as want, \
                xr.open_dataset(path, engine="vorpa", **decoders) as got:
            want, got = want.load(), got.load()
            xr.testing.assert_identical(got, want)
            for name in want.variables:
                assert got[name].dtype == want[name].dtype, name
                if got[name].dtype.kind != "O":
                    assert got[name].values.tobytes() == want[name].values.tobytes(), name
                assert ("_FillValue" in got[name].attrs) == ("_FillValue" in want[name].attrs)
        stored.unlink()


def test_undecoded_values_are_the_raw_ones(samples):
    with vorpa.open(samples["aviris"]) as scene:
        raw = scene.read_fields(None, ("line_time", "lon", "radiance"))
    with xr.open_dataset(samples["aviris"], engine="vorpa", mask_and_scale=False,
                         decode_times=False) as ds:
        assert ds.time.values.tobytes() == raw["line_time"].tobytes()
        assert ds.time.attrs["units"] == "seconds since 1970-01-01 00:00:00 UTC"
        assert ds.lon.values.tobytes() == raw["lon"].tobytes()
        assert ds.Lt.values.tobytes() == raw["radiance"].transpose(2, 0, 1).tobytes()
        assert ds.Lt.attrs["_FillValue"] == vorpa.FILL


def placed_like_gdal(placed, source, source_transform, crs):
    """Checks the reprojected `placed` (north-up, EPSG:4326) against the
    `source` values (y, x) on `source_transform` in `crs`: each cell holds
    the value of the source pixel under its centre, as GDAL's nearest
    neighbour takes it (cells near a source pixel's edge left out)."""
    from affine import Affine
    from pyproj import Transformer

    t = placed.rio.transform()
    rows, cols = np.nonzero(np.isfinite(placed.values))
    lon = t.c + (cols + 0.5) * t.a
    lat = t.f + (rows + 0.5) * t.e
    east, north = Transformer.from_crs("EPSG:4326", crs, always_xy=True).transform(lon, lat)
    px, py = ~Affine(*source_transform[:6]) * (np.asarray(east), np.asarray(north))
    inside = (px >= 0) & (py >= 0) & (px < source.shape[1]) & (py < source.shape[0])
    fx, fy = px - np.floor(px), py - np.floor(py)
    clear = inside & (fx > 0.15) & (fx < 0.85) & (fy > 0.15) & (fy < 0.85)
    assert clear.sum() > 0.3 * rows.size
    want = source[np.floor(py[clear]).astype(int), np.floor(px[clear]).astype(int)]
    assert np.array_equal(placed.values[rows[clear], cols[clear]], want, equal_nan=True)


def test_rioxarray_reprojects_the_swath_through_its_rotated_transform(samples):
    pytest.importorskip("rioxarray")
    from affine import Affine

    for path in (samples["prism"], samples["aviris"]):
        with vorpa.open(path) as scene:
            g, epsg = scene.geotransform, scene.epsg
        with xr.open_dataset(path, engine="vorpa") as ds:
            assert ds.rio.crs.to_epsg() == epsg
            assert ds.rio.transform() == Affine.from_gdal(*g)
            for name in ("solar_zenith", "Lt"):
                # Radiance with its bands first, as rioxarray takes a cube.
                var = ds[name] if name != "Lt" else ds.Lt.transpose("wavelength", ...)
                placed = var.rio.reproject("EPSG:4326")
                assert placed.rio.crs.to_epsg() == 4326
                source = var.values if name != "Lt" else var.values[3]
                placed_like_gdal(placed if name != "Lt" else placed[3], source,
                                 Affine.from_gdal(*g), ds.rio.crs)


def test_rioxarray_reprojects_the_map(samples):
    pytest.importorskip("rioxarray")
    from affine import Affine

    with vorpa.open(samples["prism"]) as scene:
        try:
            m = scene.to_xarray(ortho=True)
        except FileNotFoundError:
            pytest.skip("no vorpa command to make the lookup table")
    assert m.rio.crs.to_epsg() == 32610
    g = [float(v) for v in m.attrs["glt_geotransform"].split()]
    assert m.rio.transform() == Affine.from_gdal(*g)
    for name in ("solar_zenith", "Lt"):
        placed = m[name].rio.reproject("EPSG:4326")
        assert placed.dims[-2:] == ("y", "x")
        placed_like_gdal(placed if name != "Lt" else placed[5],
                         m[name].values if name != "Lt" else m.Lt.values[5],
                         Affine.from_gdal(*g), m.rio.crs)

"""Reads that cost what they return: a selection of bands or pixels of the
radiance (through the xarray backend, Scene.read_radiance and to_xarray)
reads only those values and equals the same slice of a whole read bit for
bit; the backend's preferred chunks follow the file (whole bands and pixels,
lines in blocks), so a chunked load reads every value once; and a Python
line loop gives what a read of the lines gives."""
import numpy as np
import pytest
import xarray as xr

import vorpa
import vorpa._dataset
from vorpa._select import select

LINES, BANDS, PIXELS = "number_of_lines", "wavelength", "pixels_per_line"


def scenes(samples):
    """(path, open keywords) of the bundled scenes: PRISM BIL, AVIRIS BIP on
    its observation path, AVIRIS BIL on its navigation path."""
    return [
        (samples["prism"], {}),
        (samples["aviris"], {}),
        (samples["aviris_nav"], {"nav": samples["aviris_track"], "gain": samples["aviris_gains"]}),
    ]


@pytest.fixture(autouse=True)
def _from_the_root(root, monkeypatch):
    monkeypatch.chdir(root)


def same(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def test_backend_selections_read_only_their_values(samples):
    for path, keywords in scenes(samples):
        with vorpa.open(path, **keywords) as scene:
            whole = scene.to_xarray().Lt
            n, nb, npix = scene.lines, scene.bands, scene.pixels
            near = float(scene.wavelength[nb // 2]) + 0.1
        # selection -> (lines, bands, pixels) of what must be read
        cases = [
            ({"isel": {BANDS: 3}}, (n, 1, npix)),
            ({"sel": {BANDS: near}, "method": "nearest"}, (n, 1, npix)),
            ({"isel": {BANDS: [nb - 1, 2, 2, 5]}}, (n, 3, npix)),
            ({"isel": {BANDS: slice(4, 10, 2)}}, (n, 3, npix)),
            ({"isel": {PIXELS: slice(3, 9)}}, (n, nb, 6)),
            ({"isel": {PIXELS: [8, 1, 4], BANDS: slice(0, 3)}}, (n, 3, 8)),
            ({"isel": {LINES: slice(2, 6), BANDS: [1, 7], PIXELS: 5}}, (4, 2, 1)),
            ({"isel": {LINES: 3, BANDS: [0, nb - 1], PIXELS: slice(2, None, 3)}},
             (1, 2, npix - 2)),
        ]
        with xr.open_dataset(path, engine="vorpa", **keywords) as ds:
            for selection, (lines, bands, pixels) in cases:
                pick = (lambda a: a.isel(selection["isel"])) if "isel" in selection else (
                    lambda a: a.sel(selection["sel"], method=selection["method"]))
                before = vorpa.radiance_values_read()
                got = pick(ds.Lt).values
                assert vorpa.radiance_values_read() - before == lines * bands * pixels, \
                    (path, selection)
                assert same(got, pick(whole).values), (path, selection)


def test_scene_reads_bands_and_pixels_alone(samples):
    for path, keywords in scenes(samples):
        with vorpa.open(path, **keywords) as scene:
            nb, npix = scene.bands, scene.pixels
            full = scene.read_radiance(None, (vorpa.FILL,))
            low, high = float(scene.wavelength[2]), float(scene.wavelength[6])
            for lines, bands, pixels, want in [
                (None, [5, 1, 1], None, full[:, [5, 1, 1]]),
                ([4, 0, 4], (low, high), slice(1, 7), full[[4, 0, 4]][:, 2:7, 1:7]),
                (slice(1, 5), -1, [npix - 1, 0], full[1:5, [nb - 1]][:, :, [npix - 1, 0]]),
                (2, slice(None, None, 4), slice(None, None, -2),
                 full[[2], ::4][:, :, ::-2]),
            ]:
                before = vorpa.radiance_values_read()
                got = scene.read_radiance(lines, (vorpa.FILL,), bands=bands, pixels=pixels)
                assert same(got, want), (path, lines, bands, pixels)
                window = npix if pixels is None else (
                    np.ptp(np.arange(npix)[pixels] if not isinstance(pixels, list)
                           else pixels) + 1)
                read_lines = np.unique(select(lines, scene.lines, "line")).size
                assert vorpa.radiance_values_read() - before == \
                    read_lines * want.shape[1] * window
            eager = scene.to_xarray()
            before = vorpa.radiance_values_read()
            chosen = scene.to_xarray(bands=[7, 3])
            assert vorpa.radiance_values_read() - before == scene.lines * 2 * npix
            xr.testing.assert_identical(chosen, eager.isel({BANDS: [7, 3]}))


@pytest.mark.filterwarnings("error::UserWarning")  # no chunk separates a preferred one
@pytest.mark.parametrize("chunks", ["auto", {}, {BANDS: 4}], ids=["auto", "preferred", "bands"])
def test_chunks_follow_the_file_and_read_every_value_once(samples, monkeypatch, chunks):
    pytest.importorskip("dask")
    for path, keywords in scenes(samples):
        with vorpa.open(path, **keywords) as scene:
            eager = scene.to_xarray()
            per_line = scene.pixels * scene.bands * 4
            size = scene.lines * scene.bands * scene.pixels
        # Room for 5 lines: blocks of 4 (a power of two) on these small scenes.
        monkeypatch.setattr(vorpa._dataset, "CHUNK_BYTES", 5 * per_line)
        with xr.open_dataset(path, engine="vorpa", chunks=chunks, **keywords) as ds:
            for name, variable in ds.variables.items():
                if LINES in variable.dims and name not in ds.dims:
                    assert variable.encoding["preferred_chunks"] == {LINES: 4}, name
            lt = [ds.Lt.chunksizes[d] for d in (LINES, BANDS, PIXELS)]
            assert all(c % 4 == 0 for c in lt[0][:-1])
            bands = (4,) * (eager.sizes[BANDS] // 4) if chunks == {BANDS: 4} else ()
            assert lt[1][:len(bands)] == bands and sum(lt[1]) == eager.sizes[BANDS]
            assert lt[2] == (eager.sizes[PIXELS],)
            before = vorpa.radiance_values_read()
            loaded = ds.load()
            assert vorpa.radiance_values_read() - before == size
            xr.testing.assert_identical(loaded, eager)
            for name in eager.variables:
                assert same(loaded[name].values, eager[name].values), name


def test_a_line_loop_gives_the_lines_a_read_gives(samples):
    for path, keywords in scenes(samples):
        with vorpa.open(path, **keywords) as scene:
            for index in (0, scene.lines // 2, -1):
                one, listed = scene.read(index), scene.read_lines([index])[0]
                assert one._fields == listed._fields
                for name, a, b in zip(one._fields, one, listed):
                    assert same(a, b), (path, index, name)

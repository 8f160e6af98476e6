"""Shared fixtures of the Python package's tests.

The tests run against the package of a build tree (PYTHONPATH=build/python);
VORPA_BUILD_DIR names that build tree when it is not build/ of the project.
"""
import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def root():
    """The project's root folder."""
    return ROOT


@pytest.fixture(scope="session")
def build_dir():
    """The build tree the package comes from."""
    return pathlib.Path(os.environ.get("VORPA_BUILD_DIR", ROOT / "build")).resolve()


@pytest.fixture(scope="session")
def samples():
    """Paths of the bundled sample scenes."""
    base = ROOT / "samples"
    return {
        "prism": str(base / "prism" / "prm20160118t163646_rdn_ort.hdr"),
        "aviris": str(base / "aviris" / "f180522t01p00r07rdn_e_sc01_ort_img.hdr"),
        "aviris_nav": str(base / "aviris" / "f100517t01p00r11rdn_b_sc01_ort_img.hdr"),
        "aviris_track": str(base / "aviris" / "f100517t01p00r11rdn_b_nav.txt"),
        "aviris_gains": str(base / "aviris" / "f100517t01p00r11rdn_b_gains.txt"),
        "descriptor": str(base / "aviris" / "f100517t01p00r11rdn_b_preproc.txt"),
    }

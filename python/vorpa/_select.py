"""How lines and bands are chosen: one rule for each kind of selector.

- an integer (anything ``operator.index`` takes, except bool): that one
  index; negative counts from the end;
- a slice: Python's slice of ``range(n)``, any step, negative steps included;
- a list, range or integer numpy array: those indices in the order given,
  repeats kept, negatives from the end;
- for bands only, a tuple ``(low_nm, high_nm)``: every band whose centre lies
  from low to high, both included;
- None: everything.

An index outside the scene raises IndexError; a selector of any other kind
(a float, a bool, a string, a tuple for lines) raises TypeError.
"""
from __future__ import annotations

import numbers
import operator
from typing import Any, Optional

import numpy as np

__all__ = ["select", "one_index"]


def one_index(value: Any, n: int, what: str) -> int:
    """The index `value` (negative from the end) among n, as a Python int."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"a {what} index must be an integer, not a bool")
    try:
        index = operator.index(value)
    except TypeError:
        raise TypeError(f"a {what} index must be an integer, not "
                        f"{type(value).__name__} ({value!r})") from None
    if not -n <= index < n:
        raise IndexError(f"{what} {index} is outside the scene (0 to {n - 1}, or -{n} to -1)")
    return index + n if index < 0 else index


def select(selector: Any, n: int, what: str,
           wavelength: Optional[np.ndarray] = None) -> np.ndarray:
    """The indices (int64, in order) that `selector` picks among n lines or
    bands; `wavelength` (nm) allows a (low_nm, high_nm) range."""
    if selector is None:
        return np.arange(n, dtype=np.int64)
    if isinstance(selector, slice):
        for bound in (selector.start, selector.stop, selector.step):
            if bound is not None and (isinstance(bound, (bool, np.bool_))
                                      or not isinstance(bound, numbers.Integral)):
                raise TypeError(f"a {what} slice takes integers, not {bound!r}")
        return np.arange(n, dtype=np.int64)[selector]
    if isinstance(selector, tuple):
        if wavelength is None:
            raise TypeError(f"{what}s take an index, a slice or a list of indices; a tuple "
                            "is a wavelength range, which only bands take")
        if len(selector) != 2 or not all(
                isinstance(v, numbers.Real) and not isinstance(v, (bool, np.bool_))
                for v in selector):
            raise TypeError("a wavelength range is a tuple (low_nm, high_nm) of two numbers, "
                            f"not {selector!r}")
        low, high = float(selector[0]), float(selector[1])
        picked = np.flatnonzero((wavelength >= low) & (wavelength <= high)).astype(np.int64)
        if picked.size == 0:
            raise IndexError(f"no band lies from {low} to {high} nm (the scene's bands lie "
                             f"from {wavelength.min()} to {wavelength.max()} nm)")
        return picked
    if isinstance(selector, np.ndarray):
        if selector.dtype.kind not in "iu":
            raise TypeError(f"{what} indices must be integers, not an array of {selector.dtype}")
        values = selector.reshape(-1).tolist()
    elif isinstance(selector, (list, range)):
        values = list(selector)
    elif isinstance(selector, (str, bytes)):
        raise TypeError(f"a {what} selector cannot be a string ({selector!r})")
    else:
        return np.array([one_index(selector, n, what)], dtype=np.int64)
    return np.array([one_index(v, n, what) for v in values], dtype=np.int64)

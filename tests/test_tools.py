"""velmora_tools: the Amputer transformer (the generators' own holes, scikit-learn's
conventions, with and without scikit-learn), the missingness helpers and picture,
the OpenMP thread count, the version report, and what the distribution ships."""

import importlib.metadata
import math
import os
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import velmora
import velmora_tools
from velmora_tools import Amputer, missing_mask, missing_share, plot_missing

RNG = np.random.default_rng(3)
FLOATS = RNG.normal(size=(40, 5))
FRAME = pd.DataFrame(FLOATS[:, :4], columns=["a", "b", "c", "d"], index=np.arange(100, 140))
FRAME["kind"] = RNG.choice(["x", "y", "z", "nan"], size=40)

CONFIGS = [
    pytest.param("MAR", dict(mode="GM"), id="MAR-GM"),
    pytest.param("MAR", dict(mode="MAX"), id="MAR-MAX"),
    pytest.param("MAR", dict(mode="min"), id="MAR-MIN"),
    pytest.param("MNAR", dict(mode="GM", mean=0.3, variance=0.1), id="MNAR-GM"),
    pytest.param("MNAR", dict(mode="MAX"), id="MNAR-MAX"),
    pytest.param("MNAR", dict(mode="BLOCK", block_size=(0.4, 0.2)), id="MNAR-BLOCK"),
    pytest.param("MNAR", dict(mode="BLOB", n_blobs=2), id="MNAR-BLOB"),
]


def direct(mechanism, config, table, seed, rate=0.2):
    cls = velmora.MAR if mechanism == "MAR" else velmora.MNAR
    return cls(random_seed=seed, **config)(table, rate)


@pytest.mark.parametrize("mechanism, config", CONFIGS)
@pytest.mark.parametrize("table", [FLOATS, FRAME], ids=["array", "frame"])
def test_amputer_punches_the_generators_holes(mechanism, config, table):
    if config["mode"] == "GM" and table is FRAME:
        table = FRAME.assign(kind=FRAME["kind"].replace("nan", "w"))  # GM needs columns without NaN
    amputer = Amputer(mechanism, missing_rate=0.2, random_state=11, **config)
    out = amputer.fit_transform(table)
    want = direct(mechanism, config, table, 11)
    assert type(out) is type(want)
    assert np.array_equal(missing_mask(out), missing_mask(want))
    assert np.array_equal(amputer.mask_, missing_mask(want) & ~missing_mask(table))
    if isinstance(table, pd.DataFrame):
        assert out.index.equals(table.index) and list(out.columns) == list(table.columns)
        kept = ~missing_mask(out)
        assert (out.to_numpy(dtype=object)[kept] == want.to_numpy(dtype=object)[kept]).all()
    else:
        assert out.dtype == np.float64
        np.testing.assert_array_equal(out, want)


def test_mask_leaves_out_cells_missing_before():
    table = FLOATS.copy()
    table[::3, 1] = np.nan
    amputer = Amputer("MNAR", mode="BLOB", n_blobs=4, missing_rate=0.3, random_state=1)
    out = amputer.fit_transform(table)
    assert not amputer.mask_[np.isnan(table)].any()
    assert np.array_equal(amputer.mask_, np.isnan(out) & ~np.isnan(table))


@pytest.mark.parametrize("dtype, out_dtype", [(np.int64, np.float64), (np.int8, np.float64), (np.uint16, np.float64),
                                              (bool, np.float64), (np.float32, np.float32)])
def test_numeric_arrays_come_back_as_floats(dtype, out_dtype):
    table = (FLOATS * 10).astype(dtype)
    out = Amputer("MNAR", mode="MAX", missing_rate=0.2, random_state=4).fit_transform(table)
    assert out.dtype == out_dtype
    want = direct("MNAR", dict(mode="MAX"), table.astype(np.float64), 4)
    np.testing.assert_array_equal(out, want.astype(out_dtype))


def test_text_arrays_come_back_as_object_arrays():
    table = FRAME.to_numpy(dtype=object)
    out = Amputer("MNAR", mode="MIN", missing_rate=0.2, random_state=4).fit_transform(table)
    want = direct("MNAR", dict(mode="MIN"), table, 4)
    assert out.dtype == object and np.array_equal(missing_mask(out), missing_mask(want))


@pytest.mark.parametrize("columns", [[0, 1, 2], ["a", 1, 2.5], pd.MultiIndex.from_tuples([("a", 1), ("a", 2), ("b", 1)])],
                         ids=["integers", "mixed", "multi-level"])
def test_frames_keep_any_column_labels(columns):
    frame = pd.DataFrame(FLOATS[:, :3], columns=columns)
    out = Amputer("MNAR", mode="MAX", missing_rate=0.2, random_state=0).fit_transform(frame)
    assert out.columns.equals(frame.columns)
    assert missing_mask(out).sum() == math.ceil(40 * 3 * 0.2)


def test_random_state_is_the_seed():
    same = Amputer("MNAR", mode="BLOB", missing_rate=0.2, random_state=5)
    assert np.array_equal(same.fit_transform(FLOATS), same.transform(FLOATS), equal_nan=True)

    def holes(state, calls=2):
        amputer = Amputer("MNAR", mode="BLOB", missing_rate=0.2, random_state=state).fit(FLOATS)
        return [np.isnan(amputer.transform(FLOATS)) for _ in range(calls)]

    for make in (lambda: np.random.RandomState(8), lambda: np.random.default_rng(8)):
        first, second = holes(make())
        assert not np.array_equal(first, second)  # a new seed per call...
        again = holes(make())
        assert np.array_equal(first, again[0]) and np.array_equal(second, again[1])  # ...as a sequence
    first, second = holes(None)
    assert not np.array_equal(first, second)


@pytest.mark.parametrize(
    "state, error",
    [(-1, ValueError), (2**64, ValueError), ("7", TypeError), (True, TypeError), (1.5, TypeError)],
)
def test_bad_random_state(state, error):
    with pytest.raises(error, match="random_state"):
        Amputer(random_state=state).fit(FLOATS)


@pytest.mark.parametrize(
    "params, error, match",
    [
        (dict(mechanism="MCARS"), ValueError, "mechanism must be 'MCAR', 'MAR' or 'MNAR'"),
        (dict(mechanism="MCAR", mode="MAX"), ValueError, "MCAR takes none"),
        (dict(mechanism="MCAR", missing_rate=[0.1] * 4), ValueError, "4 shares for 5 chosen columns"),
        (dict(mechanism="MAR", mode="BLOCK"), ValueError, "Mode BLOCK not supported for MAR yet."),
        (dict(mechanism="MAR", n_blobs=3), ValueError, "block_size and n_blobs are MNAR parameters"),
        (dict(mode="gaussian"), ValueError, "Unknown mode parameter: gaussian"),
        (dict(block_size=[0.1, 0.1], mode="BLOCK"), TypeError, None),
    ],
)
def test_bad_parameters_fail_at_fit(params, error, match):
    amputer = Amputer(**params)  # scikit-learn's rule: the constructor only stores
    with pytest.raises(error, match=match):
        amputer.fit(FLOATS)


def test_mode_warnings_come_once_from_fit():
    amputer = Amputer("MNAR", mode="MAX", mean=0.3, missing_rate=0.1, random_state=0)
    with pytest.warns(UserWarning, match="Mean/variance passed") as caught:
        amputer.fit(FLOATS)
    assert len(caught) == 1
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        amputer.transform(FLOATS)


@pytest.mark.parametrize("X, error, match", [
    (FLOATS[:, :3], ValueError, "X has 3 features, but Amputer is expecting 5 features"),
    (FLOATS[0], ValueError, "two-dimensional"),
])
def test_tables_of_the_wrong_shape(X, error, match):
    amputer = Amputer(random_state=0).fit(FLOATS)
    with pytest.raises(error, match=match):
        amputer.transform(X)


def test_sparse_input_is_refused():
    sparse = pytest.importorskip("scipy.sparse")
    with pytest.raises(TypeError, match="sparse"):
        Amputer(random_state=0).fit_transform(sparse.csr_matrix(FLOATS))


def test_scikit_learn_conventions():
    from sklearn.base import clone
    from sklearn.model_selection import GridSearchCV, cross_validate
    from sklearn.pipeline import make_pipeline
    from sklearn.impute import SimpleImputer
    from sklearn.linear_model import Ridge

    amputer = Amputer("MAR", mode="MAX", missing_rate=0.2, max_missing_per_column=0.5, random_state=3)
    params = amputer.get_params()
    assert params["mechanism"] == "MAR" and params["max_missing_per_column"] == 0.5
    copy = clone(amputer)
    assert copy is not amputer and copy.get_params() == params
    assert amputer.set_params(missing_rate=0.3) is amputer and amputer.missing_rate == 0.3
    with pytest.raises(ValueError, match="Invalid parameter"):
        amputer.set_params(rate=0.1)

    y = FLOATS[:, 0] * 2 + 1
    pipeline = make_pipeline(Amputer("MNAR", mode="MIN", missing_rate=0.1, random_state=0), SimpleImputer(), Ridge())
    scores = cross_validate(pipeline, FRAME[["a", "b", "c", "d"]], y, cv=4)["test_score"]
    assert len(scores) == 4 and np.isfinite(scores).all()
    search = GridSearchCV(pipeline, {"amputer__missing_rate": [0.05, 0.2]}, cv=2).fit(FLOATS[:, 1:], y)
    assert search.best_params_["amputer__missing_rate"] in (0.05, 0.2)

    out = Amputer(random_state=0).set_output(transform="pandas").fit_transform(FLOATS)
    assert isinstance(out, pd.DataFrame) and list(out.columns) == ["x0", "x1", "x2", "x3", "x4"]
    named = Amputer(random_state=0).fit(FRAME)
    assert list(named.get_feature_names_out()) == list(FRAME.columns)
    assert list(named.feature_names_in_) == list(FRAME.columns) and named.n_features_in_ == 5


def test_internal_fault_ends_a_cross_validation():
    """error_score catches Exception only; the internal fault is a BaseException."""
    from sklearn.impute import SimpleImputer
    from sklearn.linear_model import Ridge
    from sklearn.model_selection import cross_validate
    from sklearn.pipeline import make_pipeline

    holes = FLOATS.copy()
    holes[::7, :] = np.nan  # GM cannot fit a distribution to these columns
    pipeline = make_pipeline(Amputer("MNAR", mode="GM", random_state=0), SimpleImputer(), Ridge())
    with pytest.raises(velmora_tools.InternalFault, match="Sample is nan"):
        cross_validate(pipeline, holes, FLOATS[:, 0], cv=2, error_score=np.nan)


WITHOUT = """
import sys
for name in {blocked!r}:
    sys.modules[name] = None
import numpy as np
import velmora_tools
assert not any(m.partition(".")[0] in ("sklearn", "matplotlib") for m in sys.modules if sys.modules[m])
{code}
print("ok")
"""


def run_without(blocked, code):
    script = WITHOUT.format(blocked=blocked, code=code)
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)


def test_amputer_without_scikit_learn():
    code = """
a = velmora_tools.Amputer("MNAR", mode="MAX", missing_rate=0.2, random_state=1)
assert a.get_params()["mode"] == "MAX" and a.set_params(mode="MIN").mode == "MIN"
x = np.random.default_rng(0).normal(size=(20, 3))
out = a.fit_transform(x)
assert out.dtype == np.float64 and a.mask_.sum() == 12
framed = a.set_output(transform="pandas").transform(x)
assert list(framed.columns) == ["x0", "x1", "x2"]
"""
    run = run_without(["sklearn"], code)
    assert run.stdout.strip() == "ok", run.stderr


def test_plot_without_matplotlib():
    code = """
try:
    velmora_tools.plot_missing(np.zeros((2, 2)))
except ImportError as e:
    assert "plot_missing needs matplotlib" in str(e)
"""
    run = run_without(["matplotlib", "matplotlib.figure"], code)
    assert run.stdout.strip() == "ok", run.stderr


OBJECTS = np.array([[1.0, None, "NaN"], ["nan", "<NA>", pd.NA], [pd.NaT, "None", "x"], [float("nan"), 0, "Nan"]],
                   dtype=object)


@pytest.mark.parametrize(
    "table, want",
    [
        pytest.param(np.array([[1.0, np.nan], [np.inf, -0.0]]), [[0, 1], [0, 0]], id="floats"),
        pytest.param(np.array([[1, 2], [3, 4]]), [[0, 0], [0, 0]], id="integers"),
        pytest.param(OBJECTS, [[0, 1, 1], [1, 1, 1], [1, 0, 0], [1, 0, 0]], id="objects"),
        pytest.param(np.array([["a", "nan"], ["<NA>", "NA"]]), [[0, 1], [1, 0]], id="unicode"),
        pytest.param(pd.DataFrame({"n": pd.array([1, None], dtype="Int64"), "t": ["NaN", "b"],
                                   "s": pd.array(["a", None], dtype="string"),
                                   "d": pd.to_datetime(["2024-01-01", None])}),
                     [[0, 1, 0, 0], [1, 0, 1, 1]], id="frame"),
        pytest.param(pd.DataFrame(np.zeros((0, 2))), np.zeros((0, 2)), id="no rows"),
    ],
)
def test_missing_mask(table, want):
    mask = missing_mask(table)
    assert mask.dtype == bool
    np.testing.assert_array_equal(mask, np.asarray(want, dtype=bool).reshape(mask.shape))


@pytest.mark.parametrize("table, error", [(np.zeros(3), ValueError), ([[1.0]], TypeError), (pd.Series([1.0]), TypeError)])
def test_missing_mask_refuses(table, error):
    with pytest.raises(error):
        missing_mask(table)


def test_missing_share():
    table = np.array([[np.nan, 1.0], [np.nan, np.nan], [0.0, 2.0], [1.0, 3.0]])
    np.testing.assert_array_equal(missing_share(table), [0.5, 0.25])
    assert np.isnan(missing_share(np.zeros((0, 2)))).all()


def test_plot_missing(tmp_path):
    from matplotlib.figure import Figure

    holed = velmora.MNAR(mode="BLOCK", random_seed=2)(FRAME, 0.2)
    figure = plot_missing(holed, title="blocks")
    assert isinstance(figure, Figure)
    cells, bars = figure.axes
    assert cells.get_title() == "blocks"
    assert [t.get_text() for t in bars.get_xticklabels()] == ["a", "b", "c", "d", "kind"]
    assert [p.get_height() for p in bars.patches] == pytest.approx(missing_share(holed))
    figure.savefig(tmp_path / "blocks.png")
    assert (tmp_path / "blocks.png").stat().st_size > 0
    default = plot_missing(np.zeros((3, 2)))
    assert default.axes[0].get_title() == "0.000 of all cells missing"


def python_with(env, *args):
    run = subprocess.run([sys.executable, *args], capture_output=True, text=True,
                         env=dict(os.environ, **env))
    assert run.returncode == 0, run.stderr
    return run.stdout


@pytest.mark.parametrize("threads", ["1", "3"])
def test_openmp_threads_follow_the_setting(threads):
    out = python_with({"OMP_NUM_THREADS": threads}, "-c", "import velmora_tools; print(velmora_tools.openmp_threads())")
    assert out.strip() == threads


def test_version_report():
    out = python_with({"OMP_NUM_THREADS": "2"}, "-m", "velmora_tools")
    lines = dict(line.split(": ", 1) for line in out.splitlines())
    assert lines["velmora"] == importlib.metadata.version("velmora")
    assert lines["openmp threads"] == "2"
    assert lines["extension"] == velmora.__file__
    assert lines["numpy"] == np.__version__


def test_internal_fault_class():
    fault = velmora_tools.InternalFault
    assert issubclass(fault, BaseException) and not issubclass(fault, Exception)
    with pytest.raises(fault, match="Sample is nan"):
        velmora.MNAR(mode="GM", random_seed=0)(np.array([[np.nan, 1.0], [2.0, np.nan], [3.0, 4.0], [5.0, 6.0]]), 0.2)


def test_the_distribution_ships_types_and_tools():
    files = {str(f) for f in importlib.metadata.files("velmora")}
    for name in ("velmora-stubs/__init__.pyi", "trusk-stubs/__init__.pyi", "velmora_tools/py.typed",
                 "velmora_tools/__init__.py", "velmora_tools/__main__.py", "trusk.py"):
        assert name in files
    meta = importlib.metadata.metadata("velmora")
    assert 'pandas>=2.3; extra == "pandas"' in meta.get_all("Requires-Dist")
    assert "Typing :: Typed" in meta.get_all("Classifier")

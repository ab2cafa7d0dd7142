"""What the README and the user guide tell a user: their code runs as shown, their
pictures exist and are the demo's, the measured BLOB table is what a measurement
gives, every error and warning the guide lists is raised as it says, and small
calls stay on the calling thread as it says."""

import os
import pathlib
import re
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import trusk
import velmora
from conftest import is_internal_fault

ROOT = pathlib.Path(__file__).resolve().parent.parent
GUIDE = ROOT / "docs" / "guide.md"
sys.path.insert(0, str(ROOT / "demo"))


def python_blocks(path):
    return re.findall(r"^```python\n(.*?)^```", path.read_text(), flags=re.S | re.M)


@pytest.mark.parametrize("path", [ROOT / "README.md", GUIDE], ids=["README", "guide"])
def test_code_blocks_run(path, tmp_path, monkeypatch):
    """Each block runs on its own, as a user would paste it."""
    monkeypatch.chdir(tmp_path)
    blocks = python_blocks(path)
    assert blocks
    for number, code in enumerate(blocks):
        with warnings.catch_warnings(record=True):  # the blocks' own warnings are expected
            warnings.simplefilter("ignore")
            exec(compile(code, f"{path.name}, python block {number + 1}", "exec"), {"__name__": "__guide__"})


def test_readme_links_the_guide():
    assert "(docs/guide.md)" in (ROOT / "README.md").read_text()


def test_pictures_are_the_demos():
    """Every picture the guide shows is in the repository, and the demo makes each of
    them (and no other)."""
    import wine

    shown = set(re.findall(r"\]\((img/[^)]+\.png)\)", GUIDE.read_text()))
    assert shown
    for picture in shown:
        assert (GUIDE.parent / picture).is_file(), picture
    assert {f"img/{name}.png" for name, *_ in wine.GENERATORS} == shown


def test_demo_draws_every_picture(tmp_path):
    import wine

    wine.pictures(tmp_path)
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(f"{name}.png" for name, *_ in wine.GENERATORS)


def test_blob_table_is_measured():
    import blob_rates

    text = GUIDE.read_text()
    table = re.search(r"<!-- blob-rates[^>]*-->\n(.*?)\n<!-- /blob-rates -->", text, flags=re.S).group(1)
    assert table == blob_rates.markdown(blob_rates.measured())


X = np.random.default_rng(0).normal(size=(50, 4))
WITH_NAN = X.copy()
WITH_NAN[3, :] = np.nan


def rate_warning_as_error():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        velmora.MAR(random_seed=1)(X, 0.9)


# (what triggers it, the exception class or "InternalFault", the message's beginning;
# the guide's table shows that beginning, or the text given as `shown`)
def case(trigger, kind, message, shown=None, *, id):
    return pytest.param(trigger, kind, message, shown or message, id=id)


ERRORS = [
    case(lambda: velmora.MNAR(mode="foo"), ValueError, "Unknown mode parameter: ", id="unknown mode"),
    case(lambda: velmora.MAR(mode="block"), ValueError, "Mode BLOCK not supported for MAR yet.", id="MAR block"),
    case(lambda: velmora.MAR(mode="BLOB"), ValueError, "Mode BLOB not supported for MAR yet.",
         "Mode BLOCK not supported for MAR yet.` (or BLOB)", id="MAR blob"),
    case(lambda: velmora.MNAR()([[1.0]], 0.1), TypeError,
         "Unsupported type: 'list'. Supported types are: numpy.ndarray, pandas.DataFrame",
         "Unsupported type: '...'. Supported types are: numpy.ndarray, pandas.DataFrame", id="list"),
    case(lambda: velmora.MNAR()(pd.DataFrame([[1.0, 2.0]], columns=["a", 1]), 0.1), TypeError,
         "'str' object cannot be interpreted as an integer", id="mixed labels"),
    case(lambda: velmora.MAR(mode="MAX", max_missing_per_column=2.0, random_seed=1)(X[:10, :2], 1.0),
         RuntimeError, "After 500000 iterations the desired amount of missing_rate has not been reached "
         "stopping now!", id="MAR iteration limit"),
    case(lambda: velmora.MNAR(mode="MAX", max_missing_per_column=5, random_seed=1)(X[:10, :2], 0.9),
         RuntimeError, "Cannot make 18 cells missing: only 10 cells are observed and not protected",
         "`Cannot make ` n ` cells missing: only ` d ` cells are observed and not protected`",
         id="MNAR too many cells"),
    case(lambda: velmora.MNAR(mode="BLOB", n_blobs=0, random_seed=1)(X, 0.1), ValueError,
         "A BLOB generator with no blobs cannot make cells missing", id="no blobs"),
    case(lambda: velmora.MNAR(mode="BLOB", n_blobs=1, max_missing_per_column=2, random_seed=1)(X[:5, :2], 0.9),
         RuntimeError, "BLOB pattern: a blob of ", id="blob too large"),
    case(lambda: velmora.MNAR(mode="GM", random_seed=1)(WITH_NAN, 0.1), "InternalFault", "Sample is nan",
         id="GM on NaN"),
    case(lambda: velmora.MNAR(mode="GM", mean=1.0, random_seed=1)(X[:5], 0.1), "InternalFault",
         "index out of bounds", id="GM mean 1"),
    case(rate_warning_as_error, "InternalFault", "Something went wrong.. the warning could not be issued",
         id="warning as error"),
    case(lambda: velmora.MAR()(X[:0], 0.1), "InternalFault", "Failed to calculate pearson_correlation",
         id="MAR no rows"),
    case(lambda: velmora.MNAR()(X[:, :0], 0.1), "InternalFault", "cannot sample empty range",
         id="MNAR no columns"),
    case(lambda: velmora.MNAR()(X[0], 0.1), "InternalFault", "the table's shape must be a tuple of two integers",
         id="one dimension"),
    case(lambda: trusk.Encoder("onehot"), ValueError, "onehot is not a supported encoding strategy for strings!",
         "... is not a supported encoding strategy for strings!", id="encoding"),
    case(lambda: trusk.Encoder().__setstate__(b"xx"), ValueError, "failed to unpickle Encoder: ",
         id="state"),
]


def raised(trigger):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(BaseException) as info:
            trigger()
    return info.value


@pytest.mark.parametrize("trigger, kind, message, shown", ERRORS)
def test_errors_are_as_the_guide_says(trigger, kind, message, shown, capfd):
    error = raised(trigger)
    if kind == "InternalFault":
        assert is_internal_fault(error)
    else:
        assert type(error) is kind
    assert str(error).startswith(message)
    assert shown in GUIDE.read_text()


@pytest.mark.parametrize(
    "trigger, kind, parameter",
    [
        (lambda: velmora.MNAR(mean="0.3"), TypeError, "mean"),
        (lambda: velmora.MAR(mode=None), TypeError, "mode"),
        (lambda: velmora.MNAR(block_size=[0.1, 0.1]), TypeError, "block_size"),
        (lambda: velmora.MNAR(random_seed=2**64), OverflowError, "random_seed"),
        (lambda: velmora.MNAR(n_blobs=-1), OverflowError, "n_blobs"),
        (lambda: velmora.MNAR()(X, "a lot"), TypeError, "missing_rate"),
    ],
)
def test_conversion_errors_name_the_parameter(trigger, kind, parameter):
    error = raised(trigger)
    assert type(error) is kind
    assert error.__notes__ == [f"while processing '{parameter}'"]
    assert "while processing '...'" in GUIDE.read_text()


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: velmora.MNAR(mode="MAX", mean=0.3), "Mean/variance passed without passing a mode that supports it!"),
        (lambda: velmora.MNAR(mode="GM", block_size=(0.1, 0.1)), "Block size "),
        (lambda: velmora.MNAR(mode="GM", n_blobs=2), "Number of Blobs "),
        (lambda: velmora.MNAR(random_seed=1)(X, 0.9),
         "Warning: Missing rate too high to ensure MAR properties! Maximum missing rate: "),
    ],
)
def test_warnings_are_as_the_guide_says(make, message):
    with pytest.warns(UserWarning) as caught:
        make()
    assert [str(w.message)[: len(message)] for w in caught] == [message]
    assert message in GUIDE.read_text()


def test_the_two_borrow_errors_are_listed():
    text = GUIDE.read_text()
    assert "`Already borrowed`" in text and "`Already mutably borrowed`" in text


SMALL_CALL = r"""
import os, sys
import numpy as np, pandas as pd
import trusk, velmora

def threads():
    return len(os.listdir("/proc/self/task"))

x = np.random.default_rng(0).normal(size=(200, 8))
frame = pd.DataFrame(x[:60, :4], columns=list("abcd"))
frame["kind"] = ["a", "b", "c"] * 20
before = threads()
if sys.argv[1] == "Encoder":
    encoder = trusk.Encoder()
    encoder.decode(encoder.encode(frame)[0])
else:
    generator = getattr(velmora, sys.argv[1])(mode=sys.argv[2], random_seed=1)
    generator(x, 0.2)
    generator(frame, 0.2)
print(before, threads())
"""


@pytest.mark.parametrize(
    "call",
    [pytest.param(("MAR", mode), id=f"MAR-{mode}") for mode in ("GM", "MAX", "MIN")]
    + [pytest.param(("MNAR", mode), id=f"MNAR-{mode}") for mode in ("GM", "MAX", "MIN", "BLOCK", "BLOB")]
    + [pytest.param(("Encoder",), id="Encoder")],
)
def test_small_tables_stay_on_the_calling_thread(call):
    """No OpenMP thread is started by calls on a 200 x 8 array and a 60 x 5 frame."""
    run = subprocess.run([sys.executable, "-c", SMALL_CALL, *call], capture_output=True, text=True,
                         env=dict(os.environ, OMP_NUM_THREADS="2"))
    assert run.returncode == 0, run.stderr
    before, after = map(int, run.stdout.split())
    assert after == before
    assert "Small tables stay on the calling thread" in GUIDE.read_text()

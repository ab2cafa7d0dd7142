"""Type checking a user's script against the installed package: the stubs of
`velmora` and `trusk` and the typed `velmora_tools` are found, give the types of
the tables that come back, reject wrong arguments, agree with the modules at run
time, and are clean under mypy --strict themselves."""

import subprocess
import sys

import pytest

pytest.importorskip("mypy")

USER_SCRIPT = """
from typing import Any, assert_type

import numpy as np
import numpy.typing as npt
import pandas as pd
from sklearn.pipeline import make_pipeline  # type: ignore[import-untyped]

import trusk
import velmora
import velmora_tools
from velmora_tools import Amputer, missing_mask, missing_share, openmp_threads, plot_missing

x: npt.NDArray[np.float64] = np.zeros((4, 3))
assert_type(velmora.MAR(0.3, 0.1, 0.5, "gm", 7)(x, 0.25), npt.NDArray[np.float64])
assert_type(velmora.MNAR(block_size=(0.2, 1), mode="BLOCK")(x, missing_rate=0.1), npt.NDArray[np.float64])
counts = np.zeros((3, 3), dtype=np.int64)
assert_type(velmora.MNAR(mode="MAX", random_seed=np.uint64(3))(counts, 0.1), npt.NDArray[np.object_])
frame = pd.DataFrame({"a": [1.0, 2.0], "b": ["x", "y"]})
assert_type(velmora.MNAR(n_blobs=2, mode="BLOB")(frame, 0.1), pd.DataFrame)

encoder = trusk.Encoder("label")
codes, columns = encoder.encode(frame)
assert_type(codes, pd.DataFrame)
assert_type(columns, list[int])
array_codes, maybe_columns = encoder.encode(x)
assert_type(maybe_columns, list[int] | None)
assert_type(encoder.decode(codes), pd.DataFrame)
state: bytes = encoder.__getstate__()
encoder.__setstate__(state)

amputer = Amputer("MAR", mode="MAX", missing_rate=0.2, random_state=0)
assert_type(amputer.fit_transform(frame), pd.DataFrame)
assert_type(amputer.mask_, npt.NDArray[np.bool_])
pipeline = make_pipeline(amputer.set_output(transform="pandas"))
try:
    velmora.MNAR(mode="GM")(x, 0.1)
except velmora_tools.InternalFault as fault:
    print(fault)
share: npt.NDArray[np.float64] = missing_share(codes)
mask: npt.NDArray[np.bool_] = missing_mask(x)
threads: int = openmp_threads()
plot_missing(frame).savefig("missing.png")
assert_type(velmora_tools.ampute(frame, {"a": 0.5}, random_state=1), pd.DataFrame)
holed, new = velmora_tools.ampute(x, 0.2, "MNAR", mode="MAX", ties="random", return_mask=True)
assert_type(holed, npt.NDArray[Any])
assert_type(new, npt.NDArray[np.bool_])
assert_type(Amputer("MCAR", missing_rate=[0.1, 0.2], columns=["a", "b"], by="rows").fit(frame), Amputer)
"""

# (line, the error mypy must report on it)
WRONG = [
    ("velmora.MAR(mode=3)", 'Argument "mode" to "MAR" has incompatible type "int"; expected "str"'),
    ("velmora.MNAR(block_size=[0.1, 0.2])", 'Argument "block_size" to "MNAR" has incompatible type "list[float]"'),
    ('velmora.MAR(random_seed="7")', 'Argument "random_seed" to "MAR" has incompatible type "str"'),
    ('velmora.MAR(mean="0.5")', 'Argument "mean" to "MAR" has incompatible type "str"'),
    ("velmora.MAR(block_size=(0.1, 0.1))", 'Unexpected keyword argument "block_size" for "MAR"'),
    ('trusk.Encoder("onehot")', 'Argument 1 to "Encoder" has incompatible type "Literal[\'onehot\']"'),
    ("text: str = velmora.MAR()(np.zeros((2, 2)), 0.1)", "Incompatible types in assignment"),
    ("velmora.MNAR()(np.zeros((2, 2)))", 'No overload variant of "__call__" of "MNAR" matches argument type "ndarray'),
    ("velmora.MNAR()([[1.0]], 0.1)", "No overload variant of \"__call__\" of \"MNAR\" matches"),
    ("class Mine(velmora.MNAR): pass", 'Cannot inherit from final class "MNAR"'),
    ('velmora_tools.Amputer(mechanism="MCARX")', 'Argument "mechanism" to "Amputer" has incompatible type'),
    ('velmora_tools.ampute(np.zeros((2, 2)), 0.1, by="columns")', 'No overload variant of "ampute" matches'),
    ("words: str = velmora_tools.ampute(np.zeros((2, 2)))", "Incompatible types in assignment"),
]


def mypy(tmp_path, *args):
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", *args],
                         cwd=tmp_path, capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def test_a_users_script_type_checks(tmp_path):
    (tmp_path / "script.py").write_text(USER_SCRIPT)
    code, out = mypy(tmp_path, "script.py")
    assert code == 0, out


def test_wrong_calls_are_reported(tmp_path):
    header = "import numpy as np\nimport trusk\nimport velmora\nimport velmora_tools\n"
    (tmp_path / "wrong.py").write_text(header + "\n".join(line for line, _ in WRONG) + "\n")
    code, out = mypy(tmp_path, "wrong.py")
    assert code == 1
    first = header.count("\n") + 1
    for number, (line, error) in enumerate(WRONG, start=first):
        assert f"wrong.py:{number}: error: {error}" in out, (line, out)


def test_the_packages_are_clean_under_strict(tmp_path):
    code, out = mypy(tmp_path, "-p", "velmora", "-p", "trusk", "-p", "velmora_tools")
    assert code == 0, out


def test_stubs_agree_with_the_modules(tmp_path):
    # The classes cannot be subclassed (marked final), which already rules out
    # deriving from two of them: the disjoint-base marker adds nothing.
    allow = tmp_path / "allow.txt"
    allow.write_text("velmora.MAR\nvelmora.MNAR\ntrusk.Encoder\n")
    run = subprocess.run([sys.executable, "-m", "mypy.stubtest", "velmora", "trusk", "--allowlist", str(allow),
                          "--ignore-unused-allowlist"], cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr

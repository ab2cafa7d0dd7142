"""pandas 2.3, the oldest pandas the package allows, gives the same results as the
pandas of the test environment: the same holes, dtypes, labels and cells from every
mode, and the same Encoder state. tools/devenv keeps a pandas 2 environment and
names its interpreter in VELMORA_PANDAS2_PYTHON."""

import json
import os
import subprocess
import sys

import pytest

import velmora

SCRIPT = r"""
import json
import math

import numpy as np
import pandas as pd

import trusk
import velmora

rng = np.random.default_rng(5)
frame = pd.DataFrame(rng.normal(size=(90, 4)), columns=["a", "b", "c", "d"], index=np.arange(90) * 2)
frame["kind"] = rng.choice(["x", "y", "zz", "nan", "<NA>"], size=90)
frame["count"] = pd.array(rng.integers(0, 50, 90), dtype="Int64")
frame.loc[[6, 14], "count"] = pd.NA
numbers = pd.DataFrame(rng.integers(0, 9, size=(40, 3)), columns=[0, 1, 2])


def cells(table):
    def cell(v):
        if v is None or (isinstance(v, float) and math.isnan(v)):
            return None
        return v if isinstance(v, str) else float(v)
    return [[cell(v) for v in row] for row in table.to_numpy(dtype=object).tolist()]


def describe(table):
    return {"columns": [str(c) for c in table.columns], "index": [int(i) for i in table.index],
            "dtypes": [str(d) for d in table.dtypes], "cells": cells(table)}


calls = []
for cls, kwargs in [(velmora.MAR, dict(mode="MAX")), (velmora.MAR, dict(mode="MIN")),
                    (velmora.MNAR, dict(mode="MAX")), (velmora.MNAR, dict(mode="MIN")),
                    (velmora.MNAR, dict(mode="GM", variance=0.2)), (velmora.MNAR, dict(mode="BLOCK")),
                    (velmora.MNAR, dict(mode="BLOB", n_blobs=4))]:
    for table in (frame, numbers):
        if kwargs["mode"] == "GM" and table is frame:
            continue  # the text column holds missing cells, which GM refuses
        calls.append(describe(cls(random_seed=3, **kwargs)(table, 0.2)))
encoder = trusk.Encoder()
codes, text_columns = encoder.encode(frame)
print(json.dumps({"calls": calls, "codes": describe(codes), "text columns": text_columns,
                  "state": encoder.__getstate__().hex(), "decoded": describe(encoder.decode(codes))}))
"""


def results(python):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(velmora.__file__))
    run = subprocess.run([python, "-c", SCRIPT], capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stderr
    version = subprocess.run([python, "-c", "import pandas; print(pandas.__version__)"], capture_output=True,
                             text=True, env=env).stdout.strip()
    return version, json.loads(run.stdout)


def test_pandas_2_3_gives_the_same_results():
    other = os.environ.get("VELMORA_PANDAS2_PYTHON")
    if not other or not os.path.exists(other):
        pytest.skip("no pandas 2 environment (tools/devenv makes one)")
    old_version, old = results(other)
    new_version, new = results(sys.executable)
    assert old_version.startswith("2.") and not new_version.startswith("2."), (old_version, new_version)
    assert old == new

"""Seeded results pinned per platform: a fixed table of calls (every mode, a few seeds
and tables, the Encoder's state bytes), each reduced to a digest of its results,
warnings and failures, compared with the digests recorded for the running platform
in data/digests.json.

Only calls that draw normal samples may differ between platforms: the samples go
through the C library's log and cos, whose last bits are the platform's own. Every
other call must give the same digest everywhere, and the recorded file is checked
for that too.

After a deliberate change of results, record again on each platform:
    python tests/test_digests.py            (tools/devenv run ..., tools/devenv i386 run ...)
"""

import hashlib
import json
import pathlib
import struct
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import trusk
import velmora

RECORDED = pathlib.Path(__file__).with_name("data") / "digests.json"


def platform_name():
    import platform

    machine = platform.machine().lower()
    if machine in ("x86_64", "amd64", "i386", "i486", "i586", "i686"):
        return "x86_64" if struct.calcsize("P") == 8 else "i386"
    return f"{machine}-{8 * struct.calcsize('P')}bit"


# Tables from integer draws scaled by powers of two, so every value is exact on any
# platform and the tables themselves never differ.
def grid(seed, rows, cols, nan_every=0):
    ints = np.random.default_rng(seed).integers(-4000, 4000, size=(rows, cols))
    x = ints / 64.0
    if nan_every:
        x.reshape(-1)[::nan_every] = np.nan
    return x


def frame(seed, rows):
    x = grid(seed, rows, 3)
    words = np.array(["alder", "birch", "cedar", "nan", "yew"])
    picks = np.random.default_rng(seed + 1).integers(0, len(words), size=rows)
    return pd.DataFrame({"a": x[:, 0], "kind": words[picks], "b": x[:, 1], "c": x[:, 2]})


TABLES = {
    "grid40x5": lambda: grid(1, 40, 5),
    "holes30x4": lambda: grid(2, 30, 4, nan_every=7),
    "grid60x8": lambda: grid(3, 60, 8),
    "frame25": lambda: frame(4, 25),
}

GENERATORS = {
    "MAR-GM": (velmora.MAR, dict(mode="GM", variance=0.3)),
    "MAR-MAX": (velmora.MAR, dict(mode="MAX")),
    "MAR-MIN": (velmora.MAR, dict(mode="MIN", max_missing_per_column=0.5)),
    "MNAR-GM": (velmora.MNAR, dict(mode="GM", mean=0.3, variance=0.2)),
    "MNAR-MAX": (velmora.MNAR, dict(mode="MAX")),
    "MNAR-MIN": (velmora.MNAR, dict(mode="MIN")),
    "MNAR-BLOCK": (velmora.MNAR, dict(mode="BLOCK", block_size=(0.3, 0.2))),
    "MNAR-BLOB": (velmora.MNAR, dict(mode="BLOB", n_blobs=4)),
}
# The calls that draw normal samples (Box-Muller): GM through the columns'
# distributions, BLOB for the cells of its blobs.
GAUSSIAN = {"MAR-GM", "MNAR-GM", "MNAR-BLOB"}

# The front door's calls, each run once (no instance carries state between calls),
# with random_state as the seed: options as a function of the table and the rate.
FRONT_DOOR = {
    "ampute-MCAR": lambda t, r: {"missing_rate": r},
    "ampute-MCAR-bernoulli": lambda t, r: {"missing_rate": r, "exact": False},
    "ampute-MCAR-rows": lambda t, r: {"missing_rate": r, "by": "rows"},
    "ampute-MCAR-columns": lambda t, r: {"missing_rate": [r * (j % 3) / 2 for j in range(t.shape[1])]},
    "ampute-MNAR-MAX-ties": lambda t, r: {"missing_rate": r, "mechanism": "MNAR", "mode": "MAX", "ties": "random"},
}

CALLS = {
    f"{gen}/{table}/seed{seed}/rate{rate}": (gen, table, seed, rate)
    for gen in [*GENERATORS, *FRONT_DOOR]
    for table in TABLES
    for seed, rate in [(0, 0.1), (7, 0.3), (2**64 - 1, 0.5)]
}
ENCODER_CASES = [f"Encoder/{table}" for table in TABLES]


def canonical(obj):
    """Bytes that fix a result exactly: float bits, texts, column labels."""
    if isinstance(obj, pd.DataFrame):
        parts = [repr(list(obj.columns)).encode()]
        for label in obj.columns:
            parts.append(b"".join(canonical_cell(v) for v in obj[label].tolist()))
        return b"\x1e".join(parts)
    if isinstance(obj, np.ndarray):
        return repr(obj.shape).encode() + np.ascontiguousarray(obj, dtype=np.float64).tobytes()
    return repr(obj).encode()


def canonical_cell(v):
    if isinstance(v, float):
        return b"f" + struct.pack("<d", v)
    return b"s" + str(v).encode() + b"\x1f"


def outcome(call):
    """The result, the warnings and the failure of one call, as bytes."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = canonical(call())
        except BaseException as e:  # InternalFault derives from BaseException
            if isinstance(e, (KeyboardInterrupt, SystemExit)):
                raise
            result = f"{type(e).__name__}: {e}".encode()
    return result + b"\x1d" + "\x1f".join(str(w.message) for w in caught).encode()


def digest_of_call(name):
    """Two calls of one seeded generator: the second shows where the first left it."""
    gen, table, seed, rate = CALLS[name]
    if gen in FRONT_DOOR:
        from velmora_tools import ampute

        data = TABLES[table]()
        return hashlib.sha256(outcome(lambda: ampute(data, random_state=seed, **FRONT_DOOR[gen](data, rate)))).hexdigest()
    cls, kwargs = GENERATORS[gen]
    instance = cls(random_seed=seed, **kwargs)
    h = hashlib.sha256()
    for _ in range(2):
        h.update(outcome(lambda: instance(TABLES[table](), rate)))
    return h.hexdigest()


def digest_of_encoder(name):
    table = TABLES[name.split("/")[1]]()
    enc = trusk.Encoder()
    h = hashlib.sha256()
    h.update(outcome(lambda: enc.encode(table)[0]))
    h.update(enc.__getstate__())
    h.update(outcome(lambda: enc.decode(enc.encode(table)[0])))
    return h.hexdigest()


def digest(name):
    return digest_of_encoder(name) if name in ENCODER_CASES else digest_of_call(name)


def recorded():
    return json.loads(RECORDED.read_text()) if RECORDED.exists() else {}


@pytest.mark.parametrize("name", [*CALLS, *ENCODER_CASES])
def test_digest_as_recorded_for_this_platform(name):
    mine = recorded().get(platform_name())
    if mine is None:
        pytest.skip(f"no digests recorded for {platform_name()} (record them with python {__file__})")
    assert digest(name) == mine[name]


def test_recorded_platforms_differ_only_where_normal_samples_are_drawn():
    platforms = recorded()
    assert platforms, "no digests recorded"
    for name in [*CALLS, *ENCODER_CASES]:
        if name.split("/")[0] in GAUSSIAN:
            continue
        assert len({p[name] for p in platforms.values()}) == 1, name


if __name__ == "__main__":
    table = recorded()
    table[platform_name()] = {name: digest(name) for name in [*CALLS, *ENCODER_CASES]}
    RECORDED.write_text(json.dumps(table, indent=1, sort_keys=True) + "\n")
    print(f"recorded {len(table[platform_name()])} digests for {platform_name()} in {RECORDED}", file=sys.stderr)

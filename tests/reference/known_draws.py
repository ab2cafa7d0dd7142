"""Known answers of the draws built on the instance generator, read from
tests/data/draws.txt (which the core tests read too; the file describes its records).

PERMUTE: dicts of "seed", "items", "next". GAUSS: dicts of "seed", "mean", "scale",
"bits". ZERO_SCALE: means. NAN_SAMPLE: (mean, scale) pairs. CENTRE: dicts of "name",
"column", "mean", "var", "centre", "scale". OUTSIDE: dicts of "column", "mean",
"index", "message". SAMPLES: dicts of "seed", "distributions" ((centre, scale) per
column), "columns", "samples".
"""

import struct
from pathlib import Path

PATH = Path(__file__).resolve().parent.parent / "data" / "draws.txt"
NEG_NAN = struct.unpack("<d", struct.pack("<Q", 0xFFF8000000000000))[0]


def number(text):
    """A float as the file writes it; -nan is the quiet NaN with its sign bit set."""
    return NEG_NAN if text == "-nan" else float(text)


def load(path=PATH):
    out = {kind: [] for kind in ("permute", "gauss", "zero-scale", "nan-sample", "centre", "outside", "samples")}
    for line in path.read_text().splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        kind, _, rest = line.partition(" ")
        groups = [g.split() for g in rest.split("|")]
        if kind not in out:
            raise ValueError(f"{path}: unknown record {kind!r}")
        if kind == "permute":
            [seed], items, [after] = groups
            out[kind].append({"seed": int(seed), "items": [int(i) for i in items], "next": int(after)})
        elif kind == "gauss":
            [seed, mean, scale], patterns = groups
            out[kind].append({"seed": int(seed), "mean": number(mean), "scale": number(scale),
                              "bits": [int(b) for b in patterns]})
        elif kind == "zero-scale":
            [[mean]] = groups
            out[kind].append(number(mean))
        elif kind == "nan-sample":
            [[mean, scale]] = groups
            out[kind].append((number(mean), number(scale)))
        elif kind == "centre":
            name, column, [mean, var], [centre, scale] = groups
            out[kind].append({"name": " ".join(name), "column": [number(v) for v in column], "mean": number(mean),
                              "var": number(var), "centre": number(centre), "scale": number(scale)})
        elif kind == "outside":
            column, [mean], [index] = groups
            out[kind].append({"column": [number(v) for v in column], "mean": number(mean), "index": int(index),
                              "message": f"index out of bounds: the len is {len(column)} but the index is {index}"})
        else:
            [seed], pairs, columns, samples = groups
            pairs = [number(v) for v in pairs]
            out[kind].append({"seed": int(seed), "distributions": list(zip(pairs[0::2], pairs[1::2], strict=True)),
                              "columns": [int(c) for c in columns], "samples": [number(v) for v in samples]})
    return out


_ALL = load()
PERMUTE, GAUSS, ZERO_SCALE, NAN_SAMPLE = _ALL["permute"], _ALL["gauss"], _ALL["zero-scale"], _ALL["nan-sample"]
CENTRE, OUTSIDE, SAMPLES = _ALL["centre"], _ALL["outside"], _ALL["samples"]

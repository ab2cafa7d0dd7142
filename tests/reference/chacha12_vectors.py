"""Known answers of the instance generator, read from tests/data/chacha12_vectors.txt
(which the core tests read too; the file describes its records).

SEEDS: per seed a dict of "seed", "key_hex", "u32" (80 words), "u64" (20 values) and
"f64_bits" (20 bit patterns). UNIFORM_INDEX: per bound a dict of "seed", "n",
"values" (20 indices) and "next_u32_after".
"""

from pathlib import Path

PATH = Path(__file__).resolve().parent.parent / "data" / "chacha12_vectors.txt"


def load(path=PATH):
    seeds, indices = [], []
    for line in path.read_text().splitlines():
        kind, *fields = line.split() or ["#"]
        if kind.startswith("#"):
            continue
        if kind == "seed":
            seeds.append({"seed": int(fields[0]), "key_hex": fields[1]})
        elif kind in ("u32", "u64", "f64_bits"):
            seeds[-1][kind] = [int(f) for f in fields]
        elif kind == "index":
            seed, n, after, *values = (int(f) for f in fields)
            indices.append({"seed": seed, "n": n, "next_u32_after": after, "values": values})
        else:
            raise ValueError(f"{path}: unknown record {kind!r}")
    return seeds, indices


SEEDS, UNIFORM_INDEX = load()

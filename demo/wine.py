"""Holes in a real table: scikit-learn's bundled wine data (178 wines, 13
measurements, and the cultivar's name as a text column), through every mechanism.

Prints the share of missing cells per column and saves a picture of each pattern
in demo/out/. Run with `make demo`.
"""

import os
import pathlib

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.datasets import load_wine  # noqa: E402

import trusk  # noqa: E402
import velmora  # noqa: E402

OUT = pathlib.Path(__file__).resolve().parent / "out"


def wine_frame():
    data = load_wine()
    frame = pd.DataFrame(data.data, columns=data.feature_names)
    frame["cultivar"] = [str(data.target_names[t]) for t in data.target]
    return frame


def missing_share(frame):
    return frame.isna().mean()


def picture(frame, title, path):
    mask = frame.isna().to_numpy()
    fig, ax = plt.subplots(figsize=(7, 5))
    ax.imshow(mask, aspect="auto", interpolation="nearest", cmap="Greys")
    ax.set_title(title)
    ax.set_xlabel("column")
    ax.set_ylabel("row")
    ax.set_xticks(range(frame.shape[1]))
    ax.set_xticklabels([c[:10] for c in frame.columns], rotation=90, fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    OUT.mkdir(exist_ok=True)
    frame = wine_frame()
    print(f"wine: {frame.shape[0]} rows x {frame.shape[1]} columns, text column 'cultivar'")
    print(velmora.MAR(), velmora.MNAR(mode="block"), velmora.MNAR(mode="blob", n_blobs=4))

    encoder = trusk.Encoder()
    codes, text_columns = encoder.encode(frame)
    print(f"Encoder: text columns {text_columns}, codes of 'cultivar': {sorted(codes['cultivar'].unique())}")

    generators = [
        ("MAR, GM", lambda: velmora.MAR(mode="gm", random_seed=7), 0.2),
        ("MAR, MAX", lambda: velmora.MAR(mode="max", random_seed=7), 0.2),
        ("MNAR, MIN", lambda: velmora.MNAR(mode="min", random_seed=7), 0.2),
        ("MNAR, BLOCK", lambda: velmora.MNAR(mode="block", block_size=(0.3, 0.2), random_seed=7), 0.15),
        ("MNAR, BLOB", lambda: velmora.MNAR(mode="blob", n_blobs=4, random_seed=7), 0.15),
    ]
    shares = {}
    for name, make, rate in generators:
        holed = make()(frame, rate)
        assert holed.isna().equals(make()(frame, rate).isna()), "same seed, same holes"
        shares[name] = missing_share(holed)
        file = OUT / (name.lower().replace(", ", "-") + ".png")
        share = holed.isna().to_numpy().mean()
        picture(holed, f"{name} at rate {rate}: {share:.3f} of cells missing", file)
        print(f"{name:12s} rate {rate}: {share:.3f} of all cells missing -> {file.name}")

    table = pd.DataFrame(shares)
    table.index = [i[:28] for i in table.index]
    with pd.option_context("display.width", 160, "display.max_columns", None, "display.precision", 3):
        print("\nshare of missing cells per column:")
        print(table)
    print(f"\npictures in {os.path.relpath(OUT)}")


if __name__ == "__main__":
    main()

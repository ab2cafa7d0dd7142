"""Holes in a real table: scikit-learn's bundled wine data (178 wines, 13
measurements, and the cultivar's name as a text column), through every mechanism
and mode: MCAR through velmora_tools.ampute, MAR and MNAR through velmora's
generators.

Prints the share of missing cells per column and saves one picture per mechanism
and mode (velmora_tools.plot_missing) in demo/out/, or in the folder given:

    make demo                                  # pictures in demo/out/
    tools/devenv run python demo/wine.py docs/img    # the guide's pictures
"""

import pathlib
import sys

import pandas as pd
from sklearn.datasets import load_wine

import trusk
import velmora
from velmora_tools import ampute, missing_mask, missing_share, plot_missing

OUT = pathlib.Path(__file__).resolve().parent / "out"

def by_column(table, rate):
    """MCAR with a share per column: 0, rate/2, rate, 3 rate/2, 0, ... across the columns."""
    shares = {c: rate * (j % 4) / 2 for j, c in enumerate(table.columns)}
    return ampute(table, shares, random_state=7)


# (picture file name, title, generator factory, rate)
GENERATORS = [
    ("mcar", "MCAR", lambda: lambda t, r: ampute(t, r, random_state=7), 0.2),
    ("mcar-columns", "MCAR, shares 0 ... 1.5 x rate per column", lambda: by_column, 0.2),
    ("mcar-rows", "MCAR by rows, first 6 columns",
     lambda: lambda t, r: ampute(t, r, by="rows", columns=list(t.columns[:6]), random_state=7), 0.2),
    ("mar-gm", "MAR, GM", lambda: velmora.MAR(mode="GM", random_seed=7), 0.2),
    ("mar-max", "MAR, MAX", lambda: velmora.MAR(mode="MAX", random_seed=7), 0.2),
    ("mar-min", "MAR, MIN", lambda: velmora.MAR(mode="MIN", random_seed=7), 0.2),
    ("mnar-gm", "MNAR, GM", lambda: velmora.MNAR(mode="GM", random_seed=7), 0.2),
    ("mnar-max", "MNAR, MAX", lambda: velmora.MNAR(mode="MAX", random_seed=7), 0.2),
    ("mnar-min", "MNAR, MIN", lambda: velmora.MNAR(mode="MIN", random_seed=7), 0.2),
    ("mnar-block", "MNAR, BLOCK (0.3, 0.2)",
     lambda: velmora.MNAR(mode="BLOCK", block_size=(0.3, 0.2), random_seed=7), 0.15),
    ("mnar-blob", "MNAR, BLOB (4 blobs)", lambda: velmora.MNAR(mode="BLOB", n_blobs=4, random_seed=7), 0.15),
]


def wine_frame():
    data = load_wine()
    frame = pd.DataFrame(data.data, columns=data.feature_names)
    frame["cultivar"] = [str(data.target_names[t]) for t in data.target]
    return frame


def pictures(folder):
    """Runs every generator on the wine table and saves one picture each in
    `folder`; returns {file name: holed table}."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    frame = wine_frame()
    holed = {}
    for name, title, make, rate in GENERATORS:
        table = make()(frame, rate)
        assert (missing_mask(table) == missing_mask(make()(frame, rate))).all(), "same seed, same holes"
        share = missing_mask(table).mean()
        figure = plot_missing(table, title=f"{title} at rate {rate}: {share:.3f} of cells missing")
        figure.savefig(folder / f"{name}.png", dpi=80)
        holed[name] = table
    return holed


def main(folder=OUT):
    frame = wine_frame()
    print(f"wine: {frame.shape[0]} rows x {frame.shape[1]} columns, text column 'cultivar'")
    print(velmora.MAR(), velmora.MNAR(mode="block"), velmora.MNAR(mode="blob", n_blobs=4))

    encoder = trusk.Encoder()
    codes, text_columns = encoder.encode(frame)
    print(f"Encoder: text columns {text_columns}, codes of 'cultivar': {sorted(codes['cultivar'].unique())}")

    holed = pictures(folder)
    for name, title, _, rate in GENERATORS:
        print(f"{title:24s} rate {rate}: {missing_mask(holed[name]).mean():.3f} of all cells missing -> {name}.png")
    table = pd.DataFrame({name: missing_share(t) for name, t in holed.items()},
                         index=[c[:28] for c in frame.columns])
    with pd.option_context("display.width", 160, "display.max_columns", None, "display.precision", 3):
        print("\nshare of missing cells per column:")
        print(table)
    print(f"\npictures in {folder}")


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else OUT)

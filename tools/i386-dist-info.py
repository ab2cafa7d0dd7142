"""Writes the package's dist-info into a folder that `cmake --install` filled, as pip
would have: the metadata from pyproject.toml through scikit-build-core's own hook, and
a RECORD of every file there. The cross build for i386 installs this way, since pip
would tag a wheel for the machine that builds it.

    python3 tools/i386-dist-info.py FOLDER      (from the project folder)
"""

import pathlib
import shutil
import sys

from scikit_build_core.build import prepare_metadata_for_build_wheel

site = pathlib.Path(sys.argv[1])
for old in site.glob("*.dist-info"):
    shutil.rmtree(old)
info = site / prepare_metadata_for_build_wheel(str(site))
(info / "INSTALLER").write_text("tools/i386-dist-info.py\n")
files = sorted(p.relative_to(site).as_posix() for p in site.rglob("*") if p.is_file() and "__pycache__" not in p.parts)
(info / "RECORD").write_text("".join(f"{name},,\n" for name in [*files, f"{info.name}/RECORD"]))

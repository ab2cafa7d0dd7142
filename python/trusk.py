"""Loads the glue module `trusk` from the shared object that also holds `velmora`.

Both modules live in one file so that they share its static state; this stub finds
that file and runs its PyInit_trusk. The import system then hands out the extension
module in place of this stub, so `trusk` has only the extension's attributes.
"""

import importlib.machinery as _machinery
import importlib.util as _util
import sys as _sys


def _load():
    origin = _util.find_spec("velmora").origin
    loader = _machinery.ExtensionFileLoader(__name__, origin)
    spec = _util.spec_from_file_location(__name__, origin, loader=loader)
    module = _util.module_from_spec(spec)
    _sys.modules[__name__] = module
    spec.loader.exec_module(module)


_load()

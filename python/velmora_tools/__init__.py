"""Holes for imputation benchmarks, around `velmora` and `trusk`.

`ampute(X, missing_rate, mechanism="MCAR", ...)` punches holes into a numpy array or
a pandas, polars or Arrow table (MCAR natively; velmora's MAR and MNAR) and gives back
a table of the same kind; `Amputer` does the same as a scikit-learn style transformer.
Also: the missingness of a table as a mask, a share per column and a picture
(`missing_mask`, `missing_share`, `plot_missing`), what is installed (`versions`,
`openmp_threads`; also `python -m velmora_tools`), and `InternalFault`, the class of
the extension's internal fault (a BaseException).

Neither scikit-learn nor matplotlib is needed to import this package: `Amputer`
loads scikit-learn's base classes when it is first used (and works without them),
and `plot_missing` imports matplotlib when it is called.
"""

from typing import TYPE_CHECKING, Any

from velmora_tools._info import openmp_threads, versions
from velmora_tools._missing import missing_mask, missing_share, plot_missing

if TYPE_CHECKING:
    from velmora_tools._ampute import ampute
    from velmora_tools._amputer import Amputer

    InternalFault: type[BaseException]

__all__ = ["Amputer", "InternalFault", "ampute", "missing_mask", "missing_share", "openmp_threads", "plot_missing",
           "versions"]


def __getattr__(name: str) -> Any:
    # Loaded on first use: Amputer imports scikit-learn when it is there.
    if name == "Amputer":
        from velmora_tools._amputer import Amputer

        globals()["Amputer"] = Amputer
        return Amputer
    if name == "ampute":
        from velmora_tools._ampute import ampute

        globals()["ampute"] = ampute
        return ampute
    if name == "InternalFault":
        from velmora_tools._fault import internal_fault_class

        fault = globals()["InternalFault"] = internal_fault_class()
        return fault
    raise AttributeError(f"module 'velmora_tools' has no attribute {name!r}")

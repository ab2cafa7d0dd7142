"""What is installed: the package's version, the extension's file, and the number
of OpenMP threads its parallel steps use."""

import ctypes
import importlib.metadata
import importlib.util


def openmp_threads() -> int:
    """The number of threads the extension's parallel steps run on when called from
    this thread: OMP_NUM_THREADS, or a limit set with threadpoolctl, or else the
    number of processors available. 1 for a build without OpenMP.

    Asks the OpenMP runtime that the extension itself is linked with (a process can
    hold several, e.g. one vendored by scikit-learn, each with its own setting).
    """
    import velmora

    # dlsym on the extension's handle searches the extension and then the libraries
    # it was linked with, so this finds its own OpenMP runtime.
    library = ctypes.CDLL(velmora.__file__)
    try:
        get = library.omp_get_max_threads
    except AttributeError:
        return 1
    get.restype = ctypes.c_int
    get.argtypes = []
    return int(get())


def _version_of(distribution: str) -> str:
    try:
        return importlib.metadata.version(distribution)
    except importlib.metadata.PackageNotFoundError:
        return "not installed"


def versions() -> dict[str, str]:
    """The versions of velmora and of the packages around it, the extension's file
    and its OpenMP thread count, as texts."""
    spec = importlib.util.find_spec("velmora")
    return {
        "velmora": _version_of("velmora"),
        "extension": str(spec.origin) if spec else "not found",
        "openmp threads": str(openmp_threads()),
        "numpy": _version_of("numpy"),
        "pandas": _version_of("pandas"),
        "scikit-learn": _version_of("scikit-learn"),
        "matplotlib": _version_of("matplotlib"),
    }

// The module velmora_tools._native: MCAR's native passes for the companion package's
// Python front door, a shared object of its own beside velmora's (which it leaves as
// it is), built on the same core. Private API: the front door checks its users'
// arguments and calls exactly these functions.
#include "velmora/native/native_calls.hpp"

namespace velmora::native {
namespace {

// CPython takes the text up to the "--" line as the function's signature for inspect and help, and
// $module there stands for the bound module argument, so that layout must stay. For example, key 3
// of region 1 has m = 2**59 + 3 and is read from words 2**60 + 6 and 2**60 + 7.
constexpr const char kKeysDoc[] =
    "keys($module, seed, region, first, count)\n--\n\n"
    "The keys at positions first ... first + count - 1 of a region of the seed's stream\n"
    "(0: cells, position row * width + column; 1: rows; 2: the rows' random order), as\n"
    "a new uint64 array. Key p of region q is words 2m and 2m + 1 (low word first) of the\n"
    "ChaCha12 stream, m = q * 2**59 + p; a cell's uniform draw is (key >> 11) * 2**-53.";

constexpr const char kObservedDoc[] =
    "observed($module, sources, rows)\n--\n\n"
    "The observed (not missing) cells of each source, as a list of ints. A source is a\n"
    "1-D array of `rows` rows: float64 of any stride (NaN is missing), bool or uint8\n"
    "(nonzero is missing), or None (nothing missing).";

// With 13 rows each bit row takes 2 bytes, and row 12 is bit 4 of byte 1. The signature can only
// show the three choices as optional, so the text has to state that exactly one is given.
constexpr const char kCellHolesDoc[] =
    "cell_holes($module, sources, positions, width, rows, seed, *, counts=None, total=None, rates=None)\n--\n\n"
    "Holes by cells, as a new uint8 array of shape (len(sources), ceil(rows / 8)): row i\n"
    "of chosen column g is bit i & 7 of byte [g, i >> 3]. positions[g] is chosen column\n"
    "g's column in a table `width` columns wide. Exactly one of: counts (the counts[g]\n"
    "observed cells of lowest key in each chosen column), total (that many among all\n"
    "chosen columns together), rates (each observed cell whose uniform draw is below\n"
    "its column's rate). Equal keys go by position.";

constexpr const char kRowHolesDoc[] =
    "row_holes($module, sources, rows, seed, *, count=None, rate=None)\n--\n\n"
    "Holes by rows, in the layout of cell_holes: among the rows with an observed cell in\n"
    "some source, the `count` of lowest row key, or each whose uniform draw is below\n"
    "`rate`, lose every observed cell of the sources.";

constexpr const char kFillHolesDoc[] =
    "fill_holes($module, table, bits, positions)\n--\n\n"
    "A new C-ordered copy of a 2-D float64 or float32 table (any strides) with NaN where\n"
    "the bits say: column positions[g] gets the holes of bit row g. `table` is only read.";

// The functions take three arguments and PyCFunction two, so each pointer is cast by way of void
// (*)(), which compilers accept without a mismatched-cast warning. METH_KEYWORDS makes CPython
// call with all three, so the flags must stay in step with the signatures. The null entry ends the
// table.
PyMethodDef native_methods[] = {
    {"keys", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(native_keys)), METH_VARARGS | METH_KEYWORDS,
     kKeysDoc},
    {"observed", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(native_observed)),
     METH_VARARGS | METH_KEYWORDS, kObservedDoc},
    {"cell_holes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(native_cell_holes)),
     METH_VARARGS | METH_KEYWORDS, kCellHolesDoc},
    {"row_holes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(native_row_holes)),
     METH_VARARGS | METH_KEYWORDS, kRowHolesDoc},
    {"fill_holes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(native_fill_holes)),
     METH_VARARGS | METH_KEYWORDS, kFillHolesDoc},
    {nullptr, nullptr, 0, nullptr},
};

// On a free-threaded build, importing this module leaves the GIL off, so calls may run at the same
// time and any shared mutable state added here needs its own locking.
PyModuleDef_Slot native_slots[] = {
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

// The size 0 says there is no per-module state, hence the null traverse, clear and free hooks. Not
// const, because CPython writes to the definition.
PyModuleDef native_def = {PyModuleDef_HEAD_INIT,
                          "velmora_tools._native",
                          "MCAR's native passes for velmora_tools (private: velmora_tools.ampute calls them).",
                          0,
                          native_methods,
                          native_slots,
                          nullptr,
                          nullptr,
                          nullptr};

}  // namespace
}  // namespace velmora::native

// Returns the definition, not a finished module: the import system builds the module from it and
// its slots. The name after PyInit_ must match the module's last name part, _native.
PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&velmora::native::native_def); }

// The module trusk (Encoder), from the same shared object as velmora: python/trusk.py
// loads this file under the name trusk, so PyInit_trusk runs. The class is created
// once per interpreter and shared by every import.
#include "velmora/bind/module_exec.hpp"
#include "velmora/bind/types.hpp"

namespace velmora::bind {
namespace {

int trusk_exec(PyObject* module) {
  return guard([&] {
    require_module(module);
    add_class(module, "Encoder", encoder_type());
    return 0;
  });
}

PyModuleDef_Slot trusk_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(trusk_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef trusk_def = {PyModuleDef_HEAD_INIT, "trusk",
                         "Table interchange for velmora: label-encodes text columns and restores them.", 0,
                         nullptr, trusk_slots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace velmora::bind

PyMODINIT_FUNC PyInit_trusk(void) { return PyModuleDef_Init(&velmora::bind::trusk_def); }

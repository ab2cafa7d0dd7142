// The module velmora (MNAR, MAR). One shared object holds it and trusk
// (trusk_module.cpp); all work happens in the exec slot, and the classes are created
// once per interpreter and shared by every import.
#include "velmora/bind/module_exec.hpp"
#include "velmora/bind/types.hpp"

namespace velmora::bind {
namespace {

int velmora_exec(PyObject* module) {
  return guard([&] {
    require_module(module);
    add_class(module, "MNAR", mnar_type());
    add_class(module, "MAR", mar_type());
    return 0;
  });
}

PyModuleDef_Slot velmora_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(velmora_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef velmora_def = {PyModuleDef_HEAD_INIT, "velmora", "", 0, nullptr, velmora_slots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace velmora::bind

PyMODINIT_FUNC PyInit_velmora(void) { return PyModuleDef_Init(&velmora::bind::velmora_def); }

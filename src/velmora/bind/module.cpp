// The two module entry points of this one shared object: velmora (MNAR, MAR) and
// trusk (Encoder). All work happens in the exec slots; classes are created once
// per interpreter and shared by every import.
#include "velmora/bind/errors.hpp"
#include "velmora/bind/types.hpp"

namespace velmora::bind {
namespace {

// Appends `name` to the module's __all__ (made on first use) and sets the attribute.
void add_class(PyObject* module, const char* name, Ref type) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrAlready{};
    PyErr_Clear();
    all = check(PyList_New(0));
    check_status(PyObject_SetAttrString(module, "__all__", all.get()));
  }
  Ref text = check(PyUnicode_FromString(name));
  check_status(PyList_Append(all.get(), text.get()));
  check_status(PyObject_SetAttrString(module, name, type.get()));
}

void require_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyModule'", Py_TYPE(module)->tp_name);
    throw PyErrAlready{};
  }
}

int velmora_exec(PyObject* module) {
  return guard([&] {
    require_module(module);
    add_class(module, "MNAR", mnar_type());
    add_class(module, "MAR", mar_type());
    return 0;
  });
}

int trusk_exec(PyObject* module) {
  return guard([&] {
    require_module(module);
    add_class(module, "Encoder", encoder_type());
    return 0;
  });
}

PyModuleDef_Slot velmora_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(velmora_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef_Slot trusk_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(trusk_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef velmora_def = {PyModuleDef_HEAD_INIT, "velmora", "", 0, nullptr, velmora_slots, nullptr, nullptr, nullptr};

PyModuleDef trusk_def = {PyModuleDef_HEAD_INIT, "trusk",
                         "Table interchange for velmora: label-encodes text columns and restores them.", 0,
                         nullptr, trusk_slots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace velmora::bind

PyMODINIT_FUNC PyInit_velmora(void) { return PyModuleDef_Init(&velmora::bind::velmora_def); }
PyMODINIT_FUNC PyInit_trusk(void) { return PyModuleDef_Init(&velmora::bind::trusk_def); }

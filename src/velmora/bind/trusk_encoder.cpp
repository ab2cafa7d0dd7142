// trusk.Encoder: label-encodes text columns, remembers the maps to decode them
// again, and pickles its state as the fixed little-endian byte layout.
#include <new>

#include "velmora/bind/args.hpp"
#include "velmora/bind/borrow.hpp"
#include "velmora/bind/errors.hpp"
#include "velmora/bind/table.hpp"
#include "velmora/bind/types.hpp"
#include "velmora/bind/value_slots.hpp"
#include "velmora/core/state_format.hpp"

namespace velmora::bind {
namespace {

// Implements a Python type around one piece of state, the label maps, which encode and
// __setstate__ replace and decode and __getstate__ read. A decode therefore uses the maps of the
// latest encode or restored state. Each method runs inside guard and parses its arguments first;
// those working on an existing object then hold its flag until they return, exclusively to replace
// the state and shared to read it, because reading a table can run Python code that calls back
// into the same object.
struct EncoderFields {
  BorrowFlag flag;
  core::EncoderState state;  // encoding_info and the strategy (Label)
};

// The Python header must come first for the cast in fields_of to hold. tp_alloc only zeroes the
// memory behind it, so Encoder_new constructs fields and the dealloc slot destroys them.
struct EncoderObject {
  PyObject_HEAD
  EncoderFields fields;
};

EncoderFields& fields_of(PyObject* self) { return reinterpret_cast<EncoderObject*>(self)->fields; }

constexpr const char* kNewNames[] = {"encoding"};
constexpr Signature kNew{"Encoder.__new__", kNewNames, 1, 0};
constexpr const char* kObjNames[] = {"obj"};
constexpr Signature kEncode{"Encoder.encode", kObjNames, 1, 1};
constexpr Signature kDecode{"Encoder.decode", kObjNames, 1, 1};
constexpr Signature kGetState{"Encoder.__getstate__", nullptr, 0, 0};
constexpr const char* kStateNames[] = {"state"};
constexpr Signature kSetState{"Encoder.__setstate__", kStateNames, 1, 1};

PyObject* Encoder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* a[1];
    parse_args(kNew, args, kwargs, a);
    // Leaving encoding out means the same as "label", the one accepted spelling; "Label" raises
    // ValueError. Checking before allocation leaves no object to undo.
    if (!is_absent(a[0])) {
      const std::string encoding = to_str(a[0], "encoding");
      if (encoding != "label") {
        set_error(PyExc_ValueError, encoding + " is not a supported encoding strategy for strings!");
        throw PyErrAlready{};
      }
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) throw PyErrAlready{};
    // Must directly follow the allocation: dealloc runs the destructor of fields, which needs a
    // constructed value.
    new (&fields_of(self)) EncoderFields{};
    return self;
  });
}

PyObject* Encoder_encode(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* a[1];
    parse_args(kEncode, args, kwargs, a);
    EncoderFields& f = fields_of(self);
    ExclusiveUse use(f.flag);
    // Read in full before the state changes, so a table that cannot be read leaves the earlier
    // maps in place.
    TableIn table = pyany_to_vec(a[0]);
    // Replaces the maps even when info is absent: encoding a plain float64 array drops those of an
    // earlier call.
    f.state.encoding_info = std::move(table.info);
    // Passing no info keeps the codes as numbers in the result instead of turning them back into
    // labels.
    Ref result = arr_to_out(std::move(table.matrix), std::move(table.out), nullptr);
    Ref columns;
    // An empty list means that the cells were examined and no column needed encoding; None means
    // that the float64 bulk copy was taken.
    if (f.state.encoding_info) {
      const auto& list = f.state.encoding_info->object_columns;
      columns = check(PyList_New(static_cast<Py_ssize_t>(list.size())));
      // PyList_SET_ITEM takes over the reference, hence release(). If a later item fails, the
      // partly filled list is still freed correctly.
      for (std::size_t k = 0; k < list.size(); ++k)
        PyList_SET_ITEM(columns.get(), static_cast<Py_ssize_t>(k), check(PyLong_FromSize_t(list[k])).release());
    } else {
      columns = Ref::borrow(Py_None);
    }
    return check(PyTuple_Pack(2, result.get(), columns.get())).release();
  });
}

PyObject* Encoder_decode(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* a[1];
    parse_args(kDecode, args, kwargs, a);
    EncoderFields& f = fields_of(self);
    SharedUse use(f.flag);
    TableIn table = pyany_to_vec(a[0]);
    // Points into the state, which the shared use keeps in place until the result is built.
    // Without maps it is null and the numbers come back unlabelled; the info just read from the
    // input table is ignored.
    const core::EncodingInfo* info = f.state.encoding_info ? &*f.state.encoding_info : nullptr;
    return arr_to_out(std::move(table.matrix), std::move(table.out), info).release();
  });
}

PyObject* Encoder_getstate(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    parse_args(kGetState, args, kwargs, nullptr);
    EncoderFields& f = fields_of(self);
    SharedUse use(f.flag);
    const std::string bytes = core::write_state(f.state);
    // The length is passed explicitly because the state is binary and may hold zero bytes.
    return check(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()))).release();
  });
}

PyObject* Encoder_setstate(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* a[1];
    parse_args(kSetState, args, kwargs, a);
    EncoderFields& f = fields_of(self);
    ExclusiveUse use(f.flag);
    if (!PyBytes_Check(a[0])) {
      PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'bytes'", Py_TYPE(a[0])->tp_name);
      fail_with_note("state");
    }
    // The view borrows the buffer of the bytes object, which args keeps alive during the call.
    // Parsing goes into a separate value, so malformed bytes do not leave a half-replaced state.
    auto state = core::read_state(
        std::string_view(PyBytes_AS_STRING(a[0]), static_cast<std::size_t>(PyBytes_GET_SIZE(a[0]))));
    if (!state.ok()) raise_status(state.status());
    f.state = std::move(state).value();
    Py_RETURN_NONE;
  });
}

using EncoderSlots = ValueSlots<EncoderObject, EncoderFields, &EncoderObject::fields>;

// The functions take a third argument, kwargs, which PyCFunction lacks; METH_KEYWORDS makes Python
// pass it, so the flag and the cast belong together. The null entry ends the table.
PyMethodDef Encoder_methods[] = {
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Encoder_encode)), METH_VARARGS | METH_KEYWORDS,
     "encode($self, obj)\n--\n\n"},
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Encoder_decode)), METH_VARARGS | METH_KEYWORDS,
     "decode($self, obj)\n--\n\n"},
    {"__getstate__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Encoder_getstate)),
     METH_VARARGS | METH_KEYWORDS, "__getstate__($self)\n--\n\n"},
    {"__setstate__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Encoder_setstate)),
     METH_VARARGS | METH_KEYWORDS, "__setstate__($self, state)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot Encoder_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Encoder_new)},
    {Py_tp_methods, Encoder_methods},
    {Py_tp_traverse, reinterpret_cast<void*>(EncoderSlots::traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(EncoderSlots::clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(EncoderSlots::dealloc)},
    {Py_tp_doc, const_cast<char*>("Encoder(encoding=None)\n--\n\n")},
    {0, nullptr},
};

// HAVE_GC obliges the type to supply the traverse slot. Without the BASETYPE flag Python code
// cannot subclass it, so instances have exactly the layout of EncoderObject.
PyType_Spec Encoder_spec = {"trusk.Encoder", sizeof(EncoderObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                            Encoder_slots};

}  // namespace

Ref encoder_type() {
  // Uses steal rather than check, so a failed creation reaches interp_cached as an empty Ref with
  // the Python error set.
  return interp_cached("velmora.Encoder", [] { return Ref::steal(PyType_FromSpec(&Encoder_spec)); });
}

}  // namespace velmora::bind

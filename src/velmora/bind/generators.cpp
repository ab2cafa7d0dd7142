// The generator classes MAR and MNAR: construction (argument conversion, mode
// parsing with its warnings, the instance generator), the call (table in, holes,
// table out) and the representation.
#include <new>
#include <variant>

#include "velmora/bind/args.hpp"
#include "velmora/bind/borrow.hpp"
#include "velmora/bind/errors.hpp"
#include "velmora/bind/table.hpp"
#include "velmora/bind/types.hpp"
#include "velmora/bind/value_slots.hpp"
#include "velmora/core/decimal.hpp"
#include "velmora/core/mar.hpp"
#include "velmora/core/mnar.hpp"

namespace velmora::bind {
namespace {

// Builds and runs the two generator classes, which share one object layout and differ in their
// constructor and in the Mar template flag. Construction converts the arguments, lets the core
// parse the mode, issues the resulting warnings and stores mode, cap and random generator in the
// instance. A call turns its input into a matrix, has the core make holes in it using that stored
// state, and converts the matrix back. Calls hold the flag exclusively because they work with the
// stored rng; the representation only reads and holds it shared.
struct GeneratorState {
  BorrowFlag flag;
  core::Mode mode;
  double max_missing_per_column;
  core::Rng rng;
};

// PyObject_HEAD comes first so that a PyObject pointer can be cast to this struct and back.
struct GeneratorObject {
  PyObject_HEAD
  GeneratorState state;
};

GeneratorState& state_of(PyObject* self) { return reinterpret_cast<GeneratorObject*>(self)->state; }

// warn throws when a filter turns the warning into an error; the remaining warnings are then
// skipped and no instance is made.
void issue(const std::vector<std::string>& warnings) {
  for (const auto& w : warnings) warn(w);
}

// tp_alloc gives zeroed memory in which no C++ constructor has run, so the state is constructed in
// place. The caller receives the new reference.
PyObject* make_instance(PyTypeObject* type, const core::Mode& mode, double cap, core::Rng&& rng) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) throw PyErrAlready{};
  new (&state_of(self)) GeneratorState{{}, mode, cap, std::move(rng)};
  return self;
}

std::optional<double> optional_f64(PyObject* obj, const char* name) {
  if (is_absent(obj)) return std::nullopt;
  return to_f64(obj, name);
}

std::optional<std::uint64_t> optional_seed(PyObject* obj) {
  if (is_absent(obj)) return std::nullopt;
  return to_u64(obj, "random_seed");
}

// Only an omitted argument gets the default. An explicit None reaches the conversion and fails
// with a TypeError, unlike for mean, variance or the seed.
double cap_arg(PyObject* obj) { return obj ? to_f64(obj, "max_missing_per_column") : 0.8; }
std::string mode_arg(PyObject* obj) { return obj ? to_str(obj, "mode") : std::string("GM"); }

constexpr const char* kMarNames[] = {"mean", "variance", "max_missing_per_column", "mode", "random_seed"};
// The 5 must match both the name list and the array in the constructor; the 0 makes every
// parameter optional.
constexpr Signature kMarNew{"MAR.__new__", kMarNames, 5, 0};

PyObject* Mar_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* a[5];
    parse_args(kMarNew, args, kwargs, a);
    // Conversions follow the parameter order, so of several bad values the first is the one
    // reported.
    const auto mean = optional_f64(a[0], "mean");
    const auto variance = optional_f64(a[1], "variance");
    const double cap = cap_arg(a[2]);
    const std::string mode = mode_arg(a[3]);
    const auto seed = optional_seed(a[4]);
    auto parsed = core::parse_mode(mode, mean, variance, std::nullopt, std::nullopt);
    if (!parsed.ok()) raise_status(parsed.status());
    issue(parsed.value().warnings);
    core::Rng rng = core::build_rng(seed);
    const core::Mode& m = parsed.value().mode;
    // A mode that parses may still be refused for this class; that is settled before an object is
    // allocated.
    if (core::Status refused = core::mar_supports(m); !refused.ok()) raise_status(refused);
    return make_instance(type, m, cap, std::move(rng));
  });
}

constexpr const char* kMnarNames[] = {"mean", "variance", "block_size", "n_blobs",
                                      "max_missing_per_column", "mode", "random_seed"};
constexpr Signature kMnarNew{"MNAR.__new__", kMnarNames, 7, 0};

PyObject* Mnar_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* a[7];
    parse_args(kMnarNew, args, kwargs, a);
    const auto mean = optional_f64(a[0], "mean");
    const auto variance = optional_f64(a[1], "variance");
    std::optional<std::pair<double, double>> block_size;
    if (!is_absent(a[2])) block_size = to_f64_pair(a[2], "block_size");
    std::optional<std::uint32_t> n_blobs;
    if (!is_absent(a[3])) n_blobs = to_u32(a[3], "n_blobs");
    const double cap = cap_arg(a[4]);
    const std::string mode = mode_arg(a[5]);
    const auto seed = optional_seed(a[6]);
    auto parsed = core::parse_mode(mode, mean, variance, block_size, n_blobs);
    if (!parsed.ok()) raise_status(parsed.status());
    issue(parsed.value().warnings);
    // Every mode that parses is accepted here, whereas MAR narrows the choice with mar_supports.
    return make_instance(type, parsed.value().mode, cap, core::build_rng(seed));
  });
}

constexpr const char* kCallNames[] = {"data", "missing_rate"};

template <bool Mar>
PyObject* Generator_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Both parameters are required and self is counted too, so three values give "takes 3 positional
  // arguments but 4 were given".
  static constexpr Signature sig{Mar ? "MAR.__call__" : "MNAR.__call__", kCallNames, 2, 2};
  return guard([&]() -> PyObject* {
    PyObject* a[2];
    parse_args(sig, args, kwargs, a);
    GeneratorState& st = state_of(self);
    // Taken before the conversions, which may run Python code: a nested call on the same instance
    // then fails with "Already borrowed" instead of sharing the rng. The destructor releases the
    // flag on errors too.
    ExclusiveUse use(st.flag);
    const double rate = to_f64(a[1], "missing_rate");
    // The call copies a float64 array that numpy owns itself (the value modes make
    // the new table last); `data` is held by the call's arguments meanwhile.
    TableIn table = pyany_to_vec(a[0], true);
    const core::Warn issue_warning = [](const std::string& message) { warn(message); };
    if constexpr (Mar)
      raise_if_failed(core::mar_drop(st.mode, st.max_missing_per_column, st.rng, table.matrix, rate, issue_warning,
                                     table.from));
    else
      raise_if_failed(core::mnar_drop(st.mode, st.max_missing_per_column, st.rng, table.matrix, rate, issue_warning,
                                      table.from));
    // The info pointer refers into table, which stays alive until this function returns.
    return arr_to_out(std::move(table.matrix), std::move(table.out), table.info ? &*table.info : nullptr).release();
  });
}

template <bool Mar>
PyObject* Generator_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    GeneratorState& st = state_of(self);
    // Several representations may overlap, but one requested while a call is running raises
    // RuntimeError.
    SharedUse use(st.flag);
    const std::string prefix = Mar ? "MAR[" : "MNAR[";
    std::string text;
    if (const auto* gm = std::get_if<core::GmMode>(&st.mode)) {
      text = prefix + core::decimal(gm->mean) + "]";
    } else if (std::holds_alternative<core::MaxMode>(st.mode) || std::holds_alternative<core::MinMode>(st.mode)) {
      text = prefix + core::variant_name(st.mode) + "]";
    } else if (Mar) {
      core::fault("No valid mode passed during construction!");
    } else if (const auto* block = std::get_if<core::BlockMode>(&st.mode)) {
      text = prefix + "Blocks(" + core::decimal(block->max_width) + ", " + core::decimal(block->max_height) + ")]";
    } else {
      // Blob mode is what remains, so 3 blobs give "MNAR[Blobs(3)]". For another alternative
      // std::get would throw, and guard would report an InternalFault.
      text = prefix + "Blobs(" + std::to_string(std::get<core::BlobMode>(st.mode).n_blobs) + ")]";
    }
    return check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))).release();
  });
}

using GeneratorSlots = ValueSlots<GeneratorObject, GeneratorState, &GeneratorObject::state>;

#define VELMORA_MAR_SIGNATURE \
  "(mean=None, variance=None, max_missing_per_column=..., mode=\"GM\", random_seed=None)"

// CPython reads a signature from a doc that starts with the class name and contains the "--"
// marker, and offers it as __text_signature__; the visible doc stays empty.
PyType_Slot Mar_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Mar_new)},
    {Py_tp_call, reinterpret_cast<void*>(Generator_call<true>)},
    {Py_tp_repr, reinterpret_cast<void*>(Generator_repr<true>)},
    {Py_tp_traverse, reinterpret_cast<void*>(GeneratorSlots::traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(GeneratorSlots::clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(GeneratorSlots::dealloc)},
    {Py_tp_doc, const_cast<char*>("MAR" VELMORA_MAR_SIGNATURE "\n--\n\n")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed from Python. Py_TPFLAGS_HAVE_GC
// requires the traverse slot.
PyType_Spec Mar_spec = {"MAR", sizeof(GeneratorObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, Mar_slots};

PyType_Slot Mnar_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Mnar_new)},
    {Py_tp_call, reinterpret_cast<void*>(Generator_call<false>)},
    {Py_tp_repr, reinterpret_cast<void*>(Generator_repr<false>)},
    {Py_tp_traverse, reinterpret_cast<void*>(GeneratorSlots::traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(GeneratorSlots::clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(GeneratorSlots::dealloc)},
    {Py_tp_doc, const_cast<char*>("MNAR(mean=None, variance=None, block_size=None, n_blobs=None, "
                                  "max_missing_per_column=..., mode=\"GM\", random_seed=None)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec Mnar_spec = {"MNAR", sizeof(GeneratorObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, Mnar_slots};

// The classes carry their bare names, which CPython flags with a DeprecationWarning
// at creation (an error under -W error); the warning is silenced for that one call
// and the class then gets the module it is found in.
Ref create_generator_type(PyType_Spec* spec) {
  Ref warnings = check(PyImport_ImportModule("warnings"));
  Ref context = check(PyObject_CallMethod(warnings.get(), "catch_warnings", nullptr));
  check(PyObject_CallMethod(context.get(), "__enter__", nullptr));
  // From here on errors are kept and not thrown at once, because __exit__ must first restore the
  // warning filters.
  Ref filtered = Ref::steal(PyObject_CallMethod(warnings.get(), "simplefilter", "sO", "ignore", PyExc_DeprecationWarning));
  Ref type = filtered ? Ref::steal(PyType_FromSpec(spec)) : Ref();
  // Set aside so that __exit__ runs with no error pending; below, it takes precedence over a
  // failure of __exit__ itself.
  Ref pending = Ref::steal(PyErr_GetRaisedException());
  Ref exited = Ref::steal(PyObject_CallMethod(context.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
  if (pending) {
    PyErr_SetRaisedException(pending.release());
    throw PyErrAlready{};
  }
  if (!exited) throw PyErrAlready{};
  check_status(PyObject_SetAttrString(type.get(), "__module__", check(PyUnicode_FromString("velmora")).get()));
  return type;
}

}  // namespace

// Returns a new reference. If two threads build the class at once, interp_cached gives both the
// one stored first.
Ref mar_type() {
  return interp_cached("velmora.MAR", [] { return create_generator_type(&Mar_spec); });
}

Ref mnar_type() {
  return interp_cached("velmora.MNAR", [] { return create_generator_type(&Mnar_spec); });
}

}  // namespace velmora::bind

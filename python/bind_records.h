#pragma once
// The pieces that every records file of the module shares: how a native field reads into Python
// and what it accepts on write, a record class with strict attributes, and enumerations.
//
// Attributes are strict: a value of the wrong Python type, or an int outside the field's native
// range, raises TypeError before anything is written, so a failed assignment leaves the record
// as it was. Nested records read as views into their parent (changes go through, and the view
// keeps the parent alive); sequences read as new lists of copies, so no Python object ever
// points into a vector that a later assignment may reallocate.

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings.h"
#include "mavo_interface/type.h"

namespace mavo_interface::python {

namespace py = pybind11;

[[noreturn]] inline void reject(const char* attribute, const std::string& expected, py::handle value) {
  const auto given = py::str("{!r:.60}").format(value).cast<std::string>();  // long values cut short
  throw py::type_error(std::string(attribute) + " must be " + expected + ", got " + given);
}

// Python's bool is an int subclass; a flag written into a number is a mistake, not a number.
inline bool isInt(py::handle value) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }

// How one native field type reads into Python and what it accepts on write. The primary
// template covers records.
template <class T, class Enable = void>
struct Attr {
  static py::object get(T& field, py::handle owner) {
    return py::cast(&field, py::return_value_policy::reference_internal, owner);
  }
  static T load(py::handle value, const char* name) {
    if (!py::isinstance<T>(value)) {
      reject(name, "a " + py::type::of<T>().attr("__name__").template cast<std::string>(), value);
    }
    return value.cast<const T&>();
  }
};

template <class T>
struct Attr<T, std::enable_if_t<std::is_enum_v<T>>> {
  static py::object get(T& field, py::handle) { return py::cast(field); }
  static T load(py::handle value, const char* name) {
    // Only members of this enumeration: a plain int or another enumeration's member is refused.
    if (!py::isinstance<T>(value)) {
      reject(name, "a " + py::type::of<T>().attr("__name__").template cast<std::string>() + " member", value);
    }
    return value.cast<T>();
  }
};

template <>
struct Attr<bool> {
  static py::object get(bool& field, py::handle) { return py::bool_(field); }
  static bool load(py::handle value, const char* name) {
    if (!PyBool_Check(value.ptr())) reject(name, "a bool", value);
    return value.ptr() == Py_True;
  }
};

template <class T>
struct Attr<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static py::object get(T& field, py::handle) { return py::int_(field); }
  static T load(py::handle value, const char* name) {
    using Limits = std::numeric_limits<T>;
    int overflow = 0;
    long long number = 0;
    if (isInt(value)) number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (!isInt(value) || overflow != 0 || number < static_cast<long long>(Limits::min()) ||
        number > static_cast<long long>(Limits::max())) {
      reject(name,
             "an int from " + std::to_string(+Limits::min()) + " to " + std::to_string(+Limits::max()),
             value);
    }
    return static_cast<T>(number);
  }
};

template <class T>
struct Attr<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  // A float field gives back what it stores: 0.1 written to a single-precision field reads as
  // 0.10000000149011612.
  static py::object get(T& field, py::handle) { return py::float_(static_cast<double>(field)); }
  static T load(py::handle value, const char* name) {
    if (!PyFloat_Check(value.ptr()) && !isInt(value)) reject(name, "a float or an int", value);
    const double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) {  // an int too large for a double
      PyErr_Clear();
      reject(name, "a float or an int within the range of a double", value);
    }
    // A double beyond a float's range has no float value (the plain cast is undefined): it
    // saturates to an infinity, as the JSON reader does for such numbers.
    if constexpr (std::is_same_v<T, float>) {
      constexpr double kMax = std::numeric_limits<float>::max();
      if (number > kMax) return std::numeric_limits<float>::infinity();
      if (number < -kMax) return -std::numeric_limits<float>::infinity();
    }
    return static_cast<T>(number);
  }
};

template <>
struct Attr<std::string> {
  static py::object get(std::string& field, py::handle) { return py::str(field); }
  static std::string load(py::handle value, const char* name) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_Check(value.ptr()) ? PyUnicode_AsUTF8AndSize(value.ptr(), &size) : nullptr;
    if (!utf8) {
      PyErr_Clear();  // a str with lone surrogates has no UTF-8 form
      reject(name, "a str", value);
    }
    return std::string(utf8, static_cast<std::size_t>(size));
  }
};

template <class E>
struct Attr<std::vector<E>> {
  static py::object get(std::vector<E>& field, py::handle) {
    return py::cast(field, py::return_value_policy::copy);
  }
  // Every element is checked before the field is touched.
  static std::vector<E> load(py::handle value, const char* name) {
    PyObject* p = value.ptr();
    if (!PySequence_Check(p) || PyUnicode_Check(p) || PyBytes_Check(p) || PyByteArray_Check(p)) {
      reject(name, "a sequence", value);
    }
    std::vector<E> items;
    for (py::handle item : py::reinterpret_borrow<py::sequence>(value)) {
      items.push_back(Attr<E>::load(item, name));
    }
    return items;
  }
};

template <class C>
class Record : public py::class_<C> {
 public:
  // Without a constructor the class exists for reading and writing only; calling it raises
  // TypeError.
  Record(py::module_& m, const char* name, bool constructible = true) : py::class_<C>(m, name) {
    if (constructible) this->def(py::init<>());
  }

  template <class T>
  Record& field(const char* name, T C::*member, const char* doc = nullptr) {
    this->def_property(
        name, [member](py::object self) { return Attr<T>::get(self.cast<C&>().*member, self); },
        [member, name](C& self, py::handle value) { self.*member = Attr<T>::load(value, name); }, doc);
    return *this;
  }
};

template <class E>
void enumeration(py::module_& m, const char* name, std::initializer_list<std::pair<const char*, E>> members,
                 bool exported = true) {
  py::enum_<E> e(m, name);
  for (const auto& [member, value] : members) e.value(member, value);
  // Members of later enumerations overwrite module attributes of the same name.
  if (exported) e.export_values();
}

template <class W>
void workingStatus(py::module_& m, const char* name, bool constructible = true) {
  Record<W>(m, name, constructible).field("header", &W::header).field("status", &W::status);
}

// The record areas, registered by bindTypes in this order (see bind_types.cpp).
void bindCoreTypes(py::module_& m);
void bindStatusTypes(py::module_& m);
void bindMapTypes(py::module_& m);
void bindNavTypes(py::module_& m);

}  // namespace mavo_interface::python

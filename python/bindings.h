#pragma once
// The pieces of the pykolu_mavo_sdk module, registered by module.cpp in this order: the records
// and enumerations first, because RpcClient's default arguments are Header objects.

#include <pybind11/pybind11.h>
// Every file of the module sees the same list and string conversions.
#include <pybind11/stl.h>

namespace mavo_interface::python {

void bindTypes(pybind11::module_& m);
void bindRpc(pybind11::module_& m);

}  // namespace mavo_interface::python

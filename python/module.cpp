// pykolu_mavo_sdk: the RPC client of mavo_sdk for CPython 3.12. No module docstring, no version
// attribute, no module-level functions: only the record classes, the enumerations with their
// aliases and exported members, and RpcClient.
//
// Every call keeps the interpreter lock for its whole run, including the wait for the
// controller's reply, so other Python threads do not run meanwhile. Events and log records are
// handed to Python on the thread that raised them, with the lock taken there.

#include "bindings.h"

PYBIND11_MODULE(pykolu_mavo_sdk, m) {
  mavo_interface::python::bindTypes(m);
  mavo_interface::python::bindRpc(m);
}

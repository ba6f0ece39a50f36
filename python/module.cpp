// pykolu_mavo_sdk: the RPC client of mavo_sdk for CPython 3.12. No module docstring, no version
// attribute, no module-level functions: only the record classes, the enumerations with their
// aliases and exported members, and RpcClient.
//
// A call that may wait (for the connection or the controller's reply) releases the interpreter
// lock while the library works, so other Python threads run meanwhile. Events and log records
// are handed to Python on the thread that raised them, with the lock taken there.

#include "bindings.h"

PYBIND11_MODULE(pykolu_mavo_sdk, m) {
  mavo_interface::python::bindTypes(m);
  mavo_interface::python::bindRpc(m);
}

#pragma once
// The MavoException a call raises, so that a test can check its code and text together.

#include <gtest/gtest.h>

#include "mavo_interface/error.h"

namespace mavo_test {

template <class F>
mavo_interface::MavoException failure(F&& call) {
  try {
    call();
  } catch (const mavo_interface::MavoException& e) {
    return e;
  }
  ADD_FAILURE() << "no MavoException";
  return mavo_interface::MavoException(0, "");
}

}  // namespace mavo_test

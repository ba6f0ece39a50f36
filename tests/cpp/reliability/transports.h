#pragma once
// The two transports as type parameters of the reliability tests.
#include <gtest/gtest.h>

namespace mavo_test {

struct Tcp {
  static constexpr int kMode = 0;
};
struct Uds {
  static constexpr int kMode = 1;
};
using Transports = ::testing::Types<Tcp, Uds>;

}  // namespace mavo_test

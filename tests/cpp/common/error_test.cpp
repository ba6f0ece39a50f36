/*
 * Checks MavoException's code and message, the numeric error kinds, and the placeholder values
 * that ReturnValue yields.
 */
#include "mavo_interface/error.h"

#include <gtest/gtest.h>

namespace mavo_interface {
namespace {

TEST(MavoException, CarriesCodeAndText) {
  const MavoException timeout(-6, "RPC request timeout.");
  EXPECT_EQ(timeout.code(), -6);
  EXPECT_STREQ(timeout.what(), "RPC request timeout.");
  // The three-argument form joins the method name and the detail with a hyphen, and code -10 maps
  // to method_not_found.
  const MavoException joined(-10, "MavoInterface.getAgvDetails", "x");
  EXPECT_STREQ(joined.what(), "MavoInterface.getAgvDetails-x");
  EXPECT_EQ(joined.type(), method_not_found);
  const MavoException copy = joined;
  EXPECT_EQ(copy.code(), -10);
  EXPECT_STREQ(copy.what(), joined.what());
}

TEST(ErrorType, ValuesFollowJsonRpc) {
  EXPECT_EQ(parse_error, -32700);
  EXPECT_EQ(server_error, invalid_params);
  EXPECT_EQ(invalid, method_not_found);
}

// Placeholders: bool gives true, a string gives a quoted "str", and a vector gives six copies of
// its element's placeholder.
TEST(ReturnValue, ScalarsStringsAndVectors) {
  EXPECT_EQ(ReturnValue<int>()(), 0);
  EXPECT_EQ(ReturnValue<double>()(), 0.0);
  EXPECT_EQ(ReturnValue<bool>()(), true);
  EXPECT_EQ(ReturnValue<std::string>()(), "\"str\"");
  EXPECT_EQ(ReturnValue<std::vector<std::string>>()(), std::vector<std::string>(6, "\"str\""));
  EXPECT_EQ(ReturnValue<const std::vector<int>&>()(), std::vector<int>(6, 0));
}

}  // namespace
}  // namespace mavo_interface

#pragma once
// The liveness probe of every connection: a one-byte read that neither blocks nor takes the
// byte out of the stream, so data on its way stays there for whoever reads it.

#include <cstdint>
#include <system_error>

#include <asio.hpp>

namespace mavo_interface {

// No error while the connection is alive (data waiting, or nothing yet); otherwise what the
// peek reported (end of stream, reset, ...), or bad_descriptor for a socket that is not open.
template <class Socket>
std::error_code peekConnection(Socket& s) {
  std::error_code error = asio::error::bad_descriptor;
  if (!s.is_open()) return error;
  std::uint8_t byte;
  std::error_code ignored;
  s.non_blocking(true, ignored);
  s.receive(asio::buffer(&byte, 1), Socket::message_peek, error);
  if (!error || error == asio::error::would_block || error == asio::error::try_again) {
    s.non_blocking(false, ignored);
    return {};
  }
  return error;
}

}  // namespace mavo_interface

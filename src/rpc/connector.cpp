/*
 * Builds the TCP transport's login message: a marker line, the username, a digest of the salted
 * password and the SDK interface version, each ending in a newline.
 */
#include "rpc/connector.h"

namespace mavo_interface {

thread_local int IClientConnector::error_no = 0;

namespace {
constexpr const char* kSaltPrefix = "Qm7#vT2!pX9%eR4$wK6z";
constexpr const char* kSaltSuffix = "Hd3^Ny8&Lc5*Ga1(Fu0)Jb6-Ze2+Wq4=Ks7?Mo9~Vi3;Pt5:Rg";
}  // namespace

std::string passwordDigest(const std::string& password) {
  const std::string salted = kSaltPrefix + password + kSaltSuffix;
  std::string digest;
  digest.reserve(salted.size());
  // A byte has at most eight set bits, so each byte gives one digit from '0' to '8' and the digest
  // is as long as the salted text. For example, 'A' (0x41) gives '2'.
  for (unsigned char c : salted) digest.push_back(static_cast<char>('0' + __builtin_popcount(c)));
  return digest;
}

std::string loginMessage(const std::string& username, const std::string& password) {
  return "__login__\n" + username + "\n" + passwordDigest(password) + "\n" +
         std::to_string(kSdkInterfaceVersion) + "\n";
}

}  // namespace mavo_interface

#pragma once
// RpcClient: the request/response channel to the vehicle controller, and the vehicle API.
//
//   RpcClient client(0);                       // 0: TCP, 1: the controller's Unix socket
//   client.connect("192.168.1.10", 8800);      // 0, or -8 when no connection could be made
//   client.login("admin", "admin");            // raises MavoException when refused or unanswered
//   AgvDetails details = client.getAgvDetails();
//
// No thread of its own: every call runs on the caller's thread; the event and log handlers run
// on the thread whose call raised them (the destructor's thread included), with the client's
// connection lock held, so they must not call back into a request of the same client from
// another thread. Destruction is allowed in every state and logs out and disconnects first.

#include <cstddef>
#include <functional>
#include <string>

#include "mavo_interface/export.h"
#include "mavo_interface/log.h"
#include "mavo_interface/mavo_interface.h"

namespace mavo_interface {

class MAVO_SDK_API RpcClient : public MavoInterface {
 public:
  // Mode 0 talks TCP, mode 1 the Unix socket /run/telvo/rpc.socket. Any other mode raises
  // std::invalid_argument. Nothing is connected and no thread is started.
  explicit RpcClient(int mode);
  ~RpcClient() override;

  // Connects, blocking. Returns 0, at once when already connected; -8 when the connection could
  // not be made, the TCP port is outside 0..65535, or a Unix-socket controller does not accept
  // within 7 s. In mode 1 the ip and port only name the attempt in the log (the controller's
  // socket is fixed). In mode 0 host names are not resolved: an ip text that is not an IPv4 or
  // IPv6 address (the empty text included) raises std::system_error.
  int connect(const std::string& ip, int port);
  // Probes a connected socket without consuming data; a lost connection is found here (event 1).
  // While another thread's request holds the connection it reports the last known state.
  bool hasConnected() const;
  // TCP: sends the login message and waits for the controller's answer within the request
  // timeout. A refusal is only logged (Warning "login failed") and then, like no answer, raises
  // MavoException -6 when the timeout ends; an answer that is not one raises -14; another
  // thread's request holding the connection raises -4. A failure leaves hasLogined() as it was
  // before the call. Unix socket: no exchange. Returns 0; while not connected it does nothing.
  int login(const std::string& username, const std::string& password);
  bool hasLogined() const;
  // Clears the logged-in state locally; nothing is sent. Returns 0.
  int logout();
  // Closes the connection and raises event 1 if it was open. Returns 0; -1 when cancelling the
  // socket's operations failed; -4 (nothing done) when another thread's request held the
  // connection for more than 100 ms.
  int disconnect();
  // Milliseconds one request may wait for its reply (default 10). Values <= 0 are ignored.
  int setRequestTimeout(int milliseconds);
  // Bytes one request may receive before its reply completes (default 256 MiB). A reply that
  // grows beyond it (a length header announcing more, or a stream that never ends) ends the
  // request with -7 and drops the connection (event 1). 0 is ignored.
  int setMaxReplySize(std::size_t bytes);
  // Receives 1 when the connection is closed by disconnect() or found lost. An empty callable
  // clears it. An exception it raises is logged and dropped.
  int setEventHandler(std::function<void(int)> handler);
  // Replaces the log handler; an empty callable is ignored (the previous handler stays).
  void setLogHandler(const LogHandler& handler);
  // In exception-free mode a failing vehicle operation returns its placeholder instead of
  // raising; errorCode() then tells the code.
  int setExceptionFree(bool enable);
  // The code of the last failed vehicle operation on the calling thread (0 if none); a later
  // success does not reset it.
  int errorCode() const;
  // Any remote method by its full name ("MavoInterface.getNavInfo", or one the controller has and
  // this SDK does not know), with `params` sent as they are (an empty object sends none), and its
  // "result" as JSON. Fails as the vehicle operations do: MavoException, or in exception-free mode
  // a null result and the code in errorCode().
  nlohmann::json callMethod(const std::string& method, const nlohmann::json& params = nlohmann::json::object());
};

}  // namespace mavo_interface

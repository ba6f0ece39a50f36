#pragma once
// The listening side of one channel of the stand-in controller: a TCP acceptor and a Unix-socket
// acceptor on the channel's I/O context, each accepted connection handed on as one socket type.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <asio.hpp>

namespace mavo_sim {

class Listeners {
 public:
  using Socket = asio::generic::stream_protocol::socket;
  // `tcp`: whether the connection came in over TCP (the RPC login exchange happens only there).
  using Accept = std::function<void(Socket socket, bool tcp)>;

  struct Where {
    std::string host;
    int port = 0;  // 0: any free port
    bool tcp = true;
    bool uds = false;
    std::string uds_path;
  };

  explicit Listeners(asio::io_context& io) : io_(io) {}
  ~Listeners();  // removes the socket file it bound
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Binds and listens. Throws std::runtime_error("mavo_sim cannot listen" + what + " on WHERE:
  // cause"), leaving nothing bound.
  void open(const Where& where, const std::string& what = "");
  // Accepts until close(); `accept` runs on the I/O context's thread.
  void start(Accept accept);
  // On the I/O context's thread: no accept completes after it.
  void close();
  int port() const { return port_; }

 private:
  void acceptTcp();
  void acceptUds();

  asio::io_context& io_;
  Accept accept_;
  std::unique_ptr<asio::ip::tcp::acceptor> tcp_;
  std::unique_ptr<asio::local::stream_protocol::acceptor> uds_;
  std::string bound_path_;  // the socket file to remove, empty when none
  bool closed_ = false;
  int port_ = 0;
};

// Runs `io` on a new thread named `name` until it runs out of work. An exception a handler lets
// out is printed with `tag` and the thread keeps serving the other connections.
std::thread runServerThread(asio::io_context& io, const char* name, const char* tag);

}  // namespace mavo_sim

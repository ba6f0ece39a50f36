#include "listeners.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace mavo_sim {

Listeners::~Listeners() {
  tcp_.reset();
  uds_.reset();
  if (!bound_path_.empty()) ::unlink(bound_path_.c_str());
}

void Listeners::open(const Where& w, const std::string& what) {
  std::string where;
  try {
    if (w.tcp) {
      where = w.host + ":" + std::to_string(w.port);
      const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(w.host), static_cast<unsigned short>(w.port));
      tcp_ = std::make_unique<asio::ip::tcp::acceptor>(io_);
      tcp_->open(endpoint.protocol());
      // A restarted sim gets its fixed port back while the old connections sit in TIME_WAIT.
      tcp_->set_option(asio::socket_base::reuse_address(true));
      tcp_->bind(endpoint);
      tcp_->listen();
      port_ = tcp_->local_endpoint().port();
    }
    if (w.uds) {
      where = w.uds_path;
      const auto slash = where.find_last_of('/');
      if (slash != std::string::npos && slash > 0) {
        ::mkdir(where.substr(0, slash).c_str(), 0755);  // fails harmlessly when it exists
      }
      // A file left by a sim that did not stop cleanly would make bind fail; only a socket is
      // removed, never some other file that happens to sit at the path.
      struct stat st {};
      if (::lstat(where.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(where.c_str());
      uds_ = std::make_unique<asio::local::stream_protocol::acceptor>(io_);
      const asio::local::stream_protocol::endpoint endpoint(where);
      uds_->open(endpoint.protocol());
      uds_->bind(endpoint);
      bound_path_ = where;
      uds_->listen();
    }
  } catch (const std::exception& e) {
    tcp_.reset();
    uds_.reset();
    if (!bound_path_.empty()) ::unlink(bound_path_.c_str());
    bound_path_.clear();
    port_ = 0;
    throw std::runtime_error("mavo_sim cannot listen" + what + " on " + where + ": " + e.what());
  }
}

void Listeners::start(Accept accept) {
  accept_ = std::move(accept);
  if (tcp_) acceptTcp();
  if (uds_) acceptUds();
}

void Listeners::close() {
  closed_ = true;
  std::error_code ignored;
  if (tcp_) tcp_->close(ignored);
  if (uds_) uds_->close(ignored);
}

void Listeners::acceptTcp() {
  tcp_->async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
    if (closed_) return;
    if (!ec) {
      // Replies are small and clients wait briefly for them: never let Nagle hold one back.
      // Also makes a reply split byte by byte reach the client as many segments.
      socket.set_option(asio::ip::tcp::no_delay(true), ec);
      accept_(Socket(std::move(socket)), true);
    }
    acceptTcp();
  });
}

void Listeners::acceptUds() {
  uds_->async_accept([this](std::error_code ec, asio::local::stream_protocol::socket socket) {
    if (closed_) return;
    if (!ec) accept_(Socket(std::move(socket)), false);
    acceptUds();
  });
}

std::thread runServerThread(asio::io_context& io, const char* name, const char* tag) {
  return std::thread([&io, name, tag] {
    pthread_setname_np(pthread_self(), name);
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        // Keep serving the other connections; the failing one has already lost its reply.
        std::fprintf(stderr, "%s: %s\n", tag, e.what());
      }
    }
  });
}

}  // namespace mavo_sim

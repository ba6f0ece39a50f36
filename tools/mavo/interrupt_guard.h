#pragma once

#include <csignal>

namespace mavo_cli {

// While a guard lives, Ctrl-C and SIGTERM only raise a flag that the command polls: a navigation
// is cancelled instead of left running behind a killed mavo, and a watch removes its topic
// before it ends. The previous handlers come back with the guard's end, also on an exception.
class InterruptGuard {
 public:
  InterruptGuard() {
    flag() = 0;
    struct sigaction action {};
    action.sa_handler = [](int) { flag() = 1; };
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~InterruptGuard() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  bool interrupted() const { return flag() != 0; }

 private:
  static volatile std::sig_atomic_t& flag() {
    static volatile std::sig_atomic_t raised = 0;
    return raised;
  }

  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace mavo_cli

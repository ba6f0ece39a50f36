#pragma once
// SimFixture: every test gets its own in-process stand-in controller on a free port, started
// before the test body and stopped (threads joined, sockets closed) after it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "mavo_sim.h"
#include "wait_until.h"

namespace mavo_sim {

class SimFixture : public ::testing::Test {
 protected:
  // What the sim starts with. Keep rpc_port 0 so parallel tests never share a port.
  virtual SimOptions options() const { return SimOptions{}; }
  // Runs before the sim listens: the place to install methods or prepare the file system.
  virtual void configure(Sim& sim) { (void)sim; }

  // Returns once the sim accepts connections; a sim that cannot listen fails the test here.
  void SetUp() override {
    sim_ = std::make_unique<Sim>(options());
    configure(*sim_);
    ASSERT_NO_THROW(sim_->start());
  }
  void TearDown() override {
    if (sim_) sim_->stop();
  }

  Sim& sim() { return *sim_; }
  int port() const { return sim_->rpcPort(); }
  Faults& faults() { return sim_->faults(); }

 private:
  std::unique_ptr<Sim> sim_;
};

}  // namespace mavo_sim

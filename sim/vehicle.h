#pragma once
// The stand-in controller's in-memory vehicle: it answers the ninety vehicle operations
// ("MavoInterface." + operation name) from state that behaves like a vehicle. Stations, paths,
// virtual areas and maps really change; navigation goals drive the vehicle along its route and
// finish (free goals find their way around walls); background tasks run for a moment and report through getAsyncInterfaceResultStatus;
// the battery charges on the charging board; firmware updates and calibrations progress.
//
// Time: nothing runs on its own. Every call first brings the vehicle up to the present from the
// steady clock (scaled by `time_scale`) and then acts, so the state is a function of the calls
// and the times at which they arrived: the same calls at the same clock readings give the same
// answers. There is no thread and no sleep.
//
// Speeds are generous on purpose (3 m/s, 3 rad/s by default, set in the parameter file): a
// goal a few metres away finishes within a second or two of wall time.
//
// Parameters are read strictly: a missing member, a member of the wrong JSON type, a record
// that does not read, or an enumeration string outside its table answers JSON-RPC -32602
// (invalid params). A value that has the right type but is refused otherwise is answered in
// the operation's result: an `int` operation returns one of the codes below; a record result
// carries the code in its header's error_code (0 when the record is good); the two operations
// whose result cannot carry a code (isObstacleAhead, getNearestStation with a non-positive
// distance) answer -32602.
//
// What a fresh vehicle holds (demos and tests may count on it):
// - map "warehouse" (current): a 12 x 8 m room at 0.1 m per cell with a shelf row (x 7-7.4,
//   y 0-4.5) and a pillar; stations S1 (1.5, 1.5, 0), S2 (4.5, 1.5, 0), S3 (4.5, 4, pi/2),
//   S4 (9.5, 2, -pi/2) and the charging station CP1 (1, 6.5, pi) in front of the charging
//   board; paths P1 S1-S2 (line), P2 S2-S3 and P3 S3-S4 (Bezier); an OBSTACLE polygon A1.
// - map "workshop": 8 x 6 m, stations W1, W2, an arc path Q1, a SLOW_DOWN polygon B1.
// - map "dock": 10 x 5 m, stations D1, D2, a line path R1.
// The vehicle stands on S1 in NAVIGATE mode with 76 % battery; one error (5001) is active until
// a restart; the script runtime is STOPPED; software 2.4.3 and 2.5.0 are installed, 2.5.0 runs.
// Station types: "charging" marks a station where the vehicle docks; any other text is free.
//
// Codes of the `int` operations:
//    0  done, or accepted (a background task then reports its progress)
//   -1  unknown: no such map, station, path, virtual area, software version, wireless network
//       or charging board
//   -2  duplicate: an object with that id exists already (or twice in one batch)
//   -3  invalid: the value is out of range or malformed (empty id, bad map data, too few
//       vertices, a parameter file that does not parse, a mode that cannot be requested...)
//   -4  in use: the current map, a station that a path uses, the running software version
//   -5  busy: a navigation, or a task of the same kind, is in progress
//   -6  not now: the vehicle's state does not allow it (nothing to pause, resume or cancel;
//       on the charging board; not in the running mode the command needs; priority held by
//       another client; too little calibration data)
//   -7  no way: no stored path joins two consecutive stations of a path goal, or no route
//       around walls and keep-out areas reaches the goal (free goals and the way to a path
//       goal's first station are planned over the map's cells)
// Batch operations check every element first and change nothing unless all of them pass; the
// code is the first failing element's.

#include <chrono>
#include <functional>
#include <memory>

#include "mavo_sim.h"

namespace mavo_sim {

struct VehicleOptions {
  // Simulated seconds per wall-clock second; > 0. Tests raise it to make the vehicle quicker.
  double time_scale = 1.0;
  // Where the present comes from; empty means std::chrono::steady_clock::now. Tests that want
  // exact timings pass a clock of their own and move it by hand.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

class Vehicle {
 public:
  // Throws std::invalid_argument for a time_scale that is not a positive number.
  explicit Vehicle(VehicleOptions options = {});
  ~Vehicle();
  Vehicle(const Vehicle&) = delete;
  Vehicle& operator=(const Vehicle&) = delete;

  // The ninety handlers, keyed by their remote names. They share the vehicle's state (which
  // they keep alive) and take its lock, so they may run on any thread.
  Sim::MethodTable methods() const;
  // sim.setMethods(methods()).
  void install(Sim& sim) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace mavo_sim

"""The Python examples run as an application writer would run them, against the stand-in
controller."""

import os
import subprocess
import sys
import unittest

from sim_process import SimProcess

EXAMPLES = os.environ["MAVO_EXAMPLES"]


class ExampleTest(unittest.TestCase):
    def setUp(self):
        self.sim = SimProcess("--time-scale", "50")  # the drive to a station takes a moment only
        self.addCleanup(self.sim.stop)

    def run_example(self, name, *args, port=None):
        port = self.sim.port if port is None else port
        done = subprocess.run([sys.executable, "-B", os.path.join(EXAMPLES, name), "127.0.0.1", str(port), *args],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done

    def test_session_drives_to_a_station(self):
        out = self.run_example("session.py", "S2").stdout
        self.assertIn("stations: S1, S2, S3, S4, CP1", out)
        self.assertIn("goal FINISHED at (4.50, 1.50)", out)

    @unittest.skipUnless(os.environ.get("MAVO_QUICKSTART"), "the C++ examples were not built")
    def test_cpp_quickstart_drives_to_a_station(self):
        done = subprocess.run([os.environ["MAVO_QUICKSTART"], "127.0.0.1", str(self.sim.port), "S2"],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"^mavo-agv-01 \(\S+\), battery [\d.]+ V\ngoal \"FINISHED\" at \(4\.5, 1\.5\)\n$")

    def test_log_records_reach_python_logging(self):
        err = self.run_example("log_to_logging.py").stderr
        self.assertIn("INFO mavo_sdk rpc_client.cpp:", err)
        self.assertIn(" SDK INTERFACE VERSION: 4000\n", err)
        self.assertNotIn("[Info]", err)  # nothing went through the library's default handler

    def test_stream_pose_prints_poses_then_commands_a_speed(self):
        out = self.run_example("stream_pose.py", "1", port=self.sim.rtde_port).stdout
        self.assertRegex(out, r"pose x=-?\d+\.\d{3} y=-?\d+\.\d{3} yaw=-?\d+\.\d{3}  battery \d+\.\d V\n")
        self.assertIn("pose samples: 10, dropped: 0\n", out)
        self.assertIn("speed command sent: v=0.2 w=0.0\n", out)

    def test_run_script_prints_updates_and_the_error(self):
        out = self.run_example("run_script.py", port=self.sim.script_port).stdout
        self.assertIn("variable steps = {1, 2.5, 3}\n", out)
        self.assertIn("variable done = true\n", out)
        self.assertRegex(out, r"error \".*a deliberate failure\"\n")


if __name__ == "__main__":
    unittest.main()

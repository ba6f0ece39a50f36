"""The mavo command-line tool as a person or a script runs it: the built program (path in
MAVO_CLI) as a subprocess, against its embedded controller and against a mavo_sim process."""

import json
import os
import re
import resource
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import unittest
import zlib

from sim_process import DEADLINE, SimProcess

CLI = os.environ.get("MAVO_CLI")


def mavo(*args, check=True):
    done = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120)
    if check and done.returncode != 0:
        raise AssertionError(f"mavo {' '.join(args)} exited {done.returncode}:\n{done.stdout}{done.stderr}")
    return done


def free_port():
    """A port nobody listens on: bound, then released."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def embedded(*args, check=True):
    """mavo with a stand-in of its own, even when a `mavo sim` runs on this machine."""
    return mavo("--embedded", *args, check=check)


class ClosedPort:
    """A loopback port bound but never listened on: connecting there is refused, and nobody else
    can take it while the test runs."""

    def __init__(self):
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self.port = self._socket.getsockname()[1]

    def close(self):
        self._socket.close()


class MavoSim:
    """`mavo sim` on free ports; `args` are the global options that make mavo find it."""

    def __init__(self, *options):
        self._proc = subprocess.Popen([CLI, "--json", "sim", "--rpc-port", "0", *options],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []
        for line in self._proc.stdout:  # one JSON document, printed once it listens
            lines.append(line)
            if line.startswith("}"):
                break
        ports = json.loads("".join(lines))
        self.args = ("--port", str(ports["rpc_port"]), "--rtde-port", str(ports["rtde_port"]),
                     "--script-port", str(ports["script_port"]))

    def stop(self):
        """Ends it with SIGINT, as Ctrl-C would; its exit status and standard error."""
        self._proc.send_signal(signal.SIGINT)
        _, err = self._proc.communicate(timeout=DEADLINE)
        return self._proc.returncode, err


@unittest.skipUnless(CLI, "MAVO_CLI is not set: the mavo tool was not built (MAVO_BUILD_TOOLS=OFF)")
class EmbeddedControllerTest(unittest.TestCase):
    """--embedded: every run starts its own stand-in controller inside mavo."""

    def test_version_is_the_sdk_version(self):
        self.assertRegex(embedded("--version").stdout, r"^mavo \(mavo_sdk\) \d+\.\d+\.\d+\n$")

    def test_info_as_text_and_as_json(self):
        done = embedded("info")
        self.assertEqual(done.stderr, "")  # the library's records only on request
        text = done.stdout
        self.assertRegex(text, r"(?m)^map +warehouse \(Warehouse\)$")
        self.assertRegex(text, r"(?m)^pose +x 1\.50 m +y 1\.50 m")
        doc = json.loads(embedded("info", "--json").stdout)  # global options may follow the subcommand
        self.assertEqual(doc["map"]["id"], "warehouse")
        self.assertEqual(doc["running_info"]["running_mode"], "NAVIGATE")
        self.assertEqual((doc["pose"]["x"], doc["pose"]["y"]), (1.5, 1.5))
        self.assertIn("[Info] [basic_connector.h:", embedded("-v", "info").stderr)

    def test_map_picture_is_a_png_and_json_holds_the_records(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "warehouse.png")
            doc = json.loads(embedded("--json", "map", "get", "warehouse", "--png", path).stdout)
            with open(path, "rb") as f:
                png = f.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        length, kind = struct.unpack(">I4s", png[8:16])
        self.assertEqual((length, kind), (13, b"IHDR"))
        self.assertEqual(zlib.crc32(png[12:29]), struct.unpack(">I", png[29:33])[0])
        width, height = struct.unpack(">II", png[16:24])
        # A 12 x 8 m room, drawn wider than high, large enough to read its labels.
        self.assertGreater(width, height)
        self.assertGreaterEqual(height, 400)
        self.assertEqual(doc["map"]["header"]["id"], "warehouse")
        for map_id, objects in (("warehouse", "5 stations, 3 paths, 1 virtual area"),
                                ("dock", "2 stations, 1 path, 0 virtual areas")):
            self.assertRegex(embedded("map", "get", map_id).stdout, rf"(?m)^objects +{objects}$")
        self.assertEqual(len(doc["map"]["data"]), doc["map"]["width"] * doc["map"]["height"])
        self.assertEqual([s["header"]["id"] for s in doc["stations"]], ["S1", "S2", "S3", "S4", "CP1"])

    def test_nav_to_a_station_finishes(self):
        done = embedded("--time-scale", "20", "nav", "S3")
        lines = done.stdout.splitlines()
        self.assertNotIn("\r", done.stdout)  # piped: plain lines, no in-place updates
        self.assertRegex(lines[-1], r"^FINISHED +to S3 +remaining +0\.00 m")
        # The speed in both parts: turning on the spot is 0 m/s, and not standing still.
        self.assertRegex(lines[0], r"^RUNNING +to S3 +remaining +\d+\.\d\d m +speed +\d+\.\d\d m/s +-?\d+\.\d\d rad/s$")

    def test_call_by_name_with_json_params(self):
        for method in ("getAllStationsOfTargetMap", "MavoInterface.getAllStationsOfTargetMap"):
            with self.subTest(method=method):
                stations = json.loads(embedded("call", method, '{"map_header": {"id": "dock"}}').stdout)
                self.assertEqual([s["header"]["id"] for s in stations], ["D1", "D2"])
        self.assertEqual(json.loads(embedded("call", "isObstacleAhead", "[2.5]").stdout), False)

    def test_status_probes_every_channel(self):
        doc = json.loads(embedded("--json", "status").stdout)
        rpc, rtde, script = doc["rpc"], doc["rtde"], doc["script"]
        self.assertEqual((rpc["reachable"], rpc["login"], rpc["round_trip_ms"]["calls"]), (True, True, 100))
        self.assertLessEqual(rpc["round_trip_ms"]["p50"], rpc["round_trip_ms"]["p99"])
        self.assertEqual((rtde["login"], rtde["pose_rate_hz"]["asked"]), (True, 50))
        self.assertGreater(rtde["pose_rate_hz"]["measured"], 0)
        self.assertEqual((script["reachable"], script["login"]), (True, True))

    def test_demo_tours_every_channel_and_draws_the_map(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "demo.png")
            out = embedded("demo", "--png", path, "--stream-seconds", "1").stdout
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        for title in ("1. Connect and log in", "4. Drive to DEMO-A", "5. Stream the pose", "6. Run a script",
                      "7. A picture of the map"):
            self.assertIn(title, out)
        self.assertRegex(out, r"(?m)^FINISHED +to DEMO-B")
        self.assertRegex(out, r"(?m)^   pose x ")
        self.assertIn('greeting = "hello from the controller"', out)
        self.assertNotIn("\033", out)  # piped: no terminal escapes

    def test_script_prints_updates_and_errors(self):
        self.assertEqual(embedded("script", "-e", "x = 6 * 7; y = 'a'").stdout, 'x = 42\ny = "a"\n')
        # Tables read as the script writes them, named keys as well as lists.
        self.assertEqual(embedded("script", "-e", "p = vehicle.pose(); a = {x = 1}; l = {1, 2}").stdout,
                         "p = {x = 1.5, y = 1.5, yaw = 0.0}\na = {x = 1}\nl = {1, 2}\n")
        failed = embedded("script", "-e", "z = 1\nerror('boom')", check=False)
        self.assertEqual(failed.returncode, 1)
        self.assertRegex(failed.stdout, r"^z = 1\nerror: script:2: boom\n  stack traceback:\n  \t\S")
        # A text that does not load never ran: the message alone, no heading over nothing.
        syntax = embedded("script", "-e", "x = = 1", check=False)
        self.assertEqual((syntax.returncode, syntax.stdout), (1, "error: script:1: unexpected symbol near '='\n"))
        lines = [json.loads(l) for l in embedded("--json", "script", "-e", "x = 1").stdout.splitlines()]
        self.assertEqual(lines, [{"update": {"name": "x", "value": "1"}}])

    def test_watch_prints_each_sample(self):
        lines = embedded("watch", "pose", "battery_voltage", "--count", "2", "--rate", "20").stdout.splitlines()
        self.assertEqual(len(lines), 2)
        # One precision for every number with a fraction, in a record as in a list.
        self.assertRegex(lines[0], r'^pose=\{"x": 1\.500, "y": 1\.500, "yaw": 0\.000\}  battery_voltage=\d+\.\d{3}$')
        samples = [json.loads(l) for l in embedded("--json", "watch", "speed", "--count", "1").stdout.splitlines()]
        self.assertEqual(samples, [{"speed": [0.0, 0.0]}])
        unknown = embedded("watch", "nothing", check=False)
        self.assertEqual(unknown.returncode, 1)
        self.assertIn('offers no real-time value "nothing"', unknown.stderr)
        self.assertIn("pose", unknown.stderr)

    def test_call_mistakes_are_named(self):
        cases = [
            (("call", "noSuchMethod"), "error -10: MavoInterface.noSuchMethod--32601: Method not found"),
            (("call", "Other.method", "[1]"), "error -10: Other.method--32601: Method not found"),
            (("call", "getAllStationsOfTargetMap", '{"map": {}}'), "unknown parameter 'map'"),
            (("call", "getAllStationsOfTargetMap", "{oops"), "error -14: the parameters are not JSON"),
            (("call", "isObstacleAhead", "[-1]"), "error -11: MavoInterface.isObstacleAhead--32602"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = embedded(*args, check=False)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertIn("hint: ", done.stderr)


@unittest.skipUnless(CLI, "MAVO_CLI is not set: the mavo tool was not built (MAVO_BUILD_TOOLS=OFF)")
class SimProcessTest(unittest.TestCase):
    """--host/--port: a controller that outlives each mavo run."""

    def setUp(self):
        self.sim = SimProcess()
        self.addCleanup(self.sim.stop)

    def mavo(self, *args, check=True):
        return mavo("--host", "127.0.0.1", "--port", str(self.sim.port), *args, check=check)

    def station_ids(self):
        return [s["header"]["id"] for s in json.loads(self.mavo("--json", "stations").stdout)]

    def test_station_add_list_delete(self):
        self.assertEqual(self.mavo("stations", "add", "T1", "2.5", "3.0", "1.57", "--type", "dock").stdout,
                         "added station T1\n")
        listed = self.mavo("stations", "list").stdout
        self.assertRegex(listed, r"(?m)^T1 +dock +2\.50 +3\.00 +1\.570$")
        self.assertIn("T1", self.station_ids())

        refused = self.mavo("stations", "add", "T1", "2.5", "3.0", "0", check=False)  # a duplicate
        self.assertEqual(refused.returncode, 1)
        # --host: mavo cannot know the controller is a stand-in, so the meaning is given as the
        # stand-in's, beside the controller's own.
        self.assertEqual(refused.stderr, "mavo: add station T1: the controller refused: -2\n"
                                         "  hint: the code is the controller's own "
                                         "(from the stand-in, -2 would mean: that id is taken already)\n")

        self.mavo("stations", "delete", "T1")
        self.assertNotIn("T1", self.station_ids())

    def test_ctrl_c_cancels_the_navigation(self):
        nav = subprocess.Popen([CLI, "--host", "127.0.0.1", "--port", str(self.sim.port), "nav", "S4"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertRegex(nav.stdout.readline(), r"^RUNNING +to S4")  # the goal is on its way
        nav.send_signal(signal.SIGINT)
        out, err = nav.communicate(timeout=DEADLINE)
        self.assertEqual(nav.returncode, 130, out + err)
        self.assertIn("navigation to S4 cancelled", err)
        self.assertEqual(json.loads(self.mavo("call", "getNavInfo").stdout)["status"], "CANCELED")



THROWAWAY = ("mavo: no controller at 127.0.0.1:{port}; this change is made on a stand-in that ends with this "
             "command (start one with `mavo sim`)\n")


@unittest.skipUnless(CLI, "MAVO_CLI is not set: the mavo tool was not built (MAVO_BUILD_TOOLS=OFF)")
class LocalControllerTest(unittest.TestCase):
    """No --host: mavo uses the `mavo sim` listening on this machine at --port (and the other
    channels' ports), and only when none answers a stand-in of its own that ends with it."""

    def test_changes_stay_on_a_running_mavo_sim(self):
        sim = MavoSim()
        self.addCleanup(sim.stop)

        def run(*args, check=True):
            return mavo(*sim.args, *args, check=check)

        # The README's sequence: a station, then a path to it, in two commands.
        added = run("stations", "add", "T1", "2.5", "3.0", "1.57", "--type", "work")
        self.assertEqual((added.stdout, added.stderr), ("added station T1\n", ""))
        added = run("paths", "add", "P9", "S1", "T1", "--shape", "bezier", "--control", "2,2.5", "--control", "2.2,3")
        self.assertEqual((added.stdout, added.stderr), ("added path P9\n", ""))
        self.assertIn("P9", [p["header"]["id"] for p in json.loads(run("--json", "paths").stdout)])
        # The other channels are found on their ports too, and see the same vehicle.
        self.assertEqual(run("script", "-e", "x = 1").stdout, "x = 1\n")
        self.assertRegex(run("watch", "pose", "--count", "1").stdout, r'^pose=\{"x": 1\.500')
        # Refused by the stand-in found here: its meaning, said as the stand-in's own.
        refused = run("stations", "delete", "T1", check=False)  # P9 ends there
        self.assertEqual((refused.returncode, refused.stderr),
                         (1, "mavo: delete stations: the controller refused: -4\n"
                             "  hint: the stand-in's -4: still in use (a station a path starts or ends at, "
                             "the current map)\n"))
        status, err = sim.stop()
        self.assertEqual((status, err), (0, ""))  # Ctrl-C stops it cleanly

    def test_without_one_changes_say_they_are_thrown_away(self):
        closed = ClosedPort()
        self.addCleanup(closed.close)
        port = ("--port", str(closed.port))
        cases = [
            # (arguments, a change?)
            (("stations", "add", "T1", "2.5", "3.0", "1.57"), True),
            (("areas", "delete", "A1"), True),
            (("--time-scale", "50", "nav", "S2"), True),
            (("call", "setAgvName", '{"agv_name": "x"}'), True),
            (("stations",), False),
            (("call", "getNavInfo"), False),
            (("info",), False),
        ]
        for args, change in cases:
            with self.subTest(args=args):
                done = mavo(*port, *args, check=False)
                notice = THROWAWAY.format(port=closed.port)
                self.assertEqual(done.stderr.startswith(notice), change, done.stderr)
                self.assertEqual(done.stderr.count("no controller at"), 1 if change else 0)
        # Asked for by name, the embedded controller is no surprise.
        self.assertEqual(mavo(*port, "--embedded", "stations", "add", "T1", "2.5", "3.0", "1.57").stderr, "")

    def test_the_embedded_stand_in_explains_its_codes(self):
        closed = ClosedPort()
        self.addCleanup(closed.close)
        cases = [
            (("stations", "add", "S1", "2", "2", "0"), "add station S1", -2, "that id is taken already"),
            (("stations", "add", "T1", "99", "2", "0"), "add station T1", -3,
             "outside the map, in a wall or in a keep-out area, or a record it does not take"),
            (("paths", "delete", "NOPE"), "delete paths", -1, "no station, path, area or map with that id"),
        ]
        for args, what, code, meaning in cases:
            with self.subTest(args=args):
                done = mavo("--port", str(closed.port), *args, check=False)
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stderr.endswith(f"mavo: {what}: the controller refused: {code}\n"
                                                     f"  hint: the stand-in's {code}: {meaning}\n"), done.stderr)
        # The same codes, listed where the stand-in is started.
        self.assertIn("-4  still in use", mavo("sim", "--help").stdout)


@unittest.skipUnless(CLI, "MAVO_CLI is not set: the mavo tool was not built (MAVO_BUILD_TOOLS=OFF)")
class UsageTest(unittest.TestCase):
    def test_usage_errors_exit_2_and_name_the_mistake(self):
        cases = [
            (("bogus",), "mavo: unknown subcommand 'bogus'\n  run `mavo --help` for the usage\n"),
            (("--port", "70000", "info"), "70000"),
            (("info", "--bogus"), "--bogus"),
            (("nav",), "give either a STATION or --pose X Y THETA"),
            (("stations", "add", "T1", "two", "1", "0"), "two"),
            (("stations", "add", "T1", "1", "1", "0", "--bogus"), "--bogus"),
            (("paths", "add", "P1", "S1", "S2", "--control", "2;3"), "'2;3' is not X,Y"),
            (("script",), "give either a FILE or -e TEXT"),
            (("--host", "h", "--uds", "info"), "--uds"),
        ]
        for args, says in cases:
            with self.subTest(args=args):
                done = mavo("--embedded", *args, check=False) if "--host" not in args else mavo(*args, check=False)
                self.assertEqual((done.returncode, done.stdout), (2, ""), done.stderr)
                self.assertTrue(done.stderr.startswith("mavo: "), done.stderr)
                self.assertIn(says, done.stderr)
                self.assertIn("--help` for the usage", done.stderr)


@unittest.skipUnless(CLI, "MAVO_CLI is not set: the mavo tool was not built (MAVO_BUILD_TOOLS=OFF)")
class FailureTest(unittest.TestCase):
    def test_refused_connection_gives_code_text_and_hint(self):
        port = free_port()
        for args in (("info",), ("status",)):
            with self.subTest(args=args):
                done = mavo("--host", "127.0.0.1", "--port", str(port), *args, check=False)
                self.assertEqual(done.returncode, 1)
                shown = done.stdout + done.stderr
                self.assertIn(f"error -8: Connect to 127.0.0.1:{port} FAILED: Connection refused", shown)
                self.assertIn("is the controller running? check --host/--port", shown)
                self.assertNotIn("[Info]", shown)  # nothing else, not even the client's logout

    def test_a_controller_code_of_its_own_stays_a_number(self):
        peer = HostileRpcPeer({"addStation": -42})
        self.addCleanup(peer.close)
        done = mavo("--host", "127.0.0.1", "--port", str(peer.port), "stations", "add", "T1", "1", "1", "0",
                    check=False)
        self.assertEqual((done.returncode, done.stderr),
                         (1, "mavo: add station T1: the controller refused: -42\n"
                             "  hint: the code is the controller's own; `mavo info` shows the vehicle's state\n"))

    def test_wrong_password_says_the_login_was_refused(self):
        sim = SimProcess()
        self.addCleanup(sim.stop)
        done = mavo("--host", "127.0.0.1", "--port", str(sim.port), "--password", "wrong", "--timeout", "300", "info",
                    check=False)
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertEqual(done.stderr, "mavo: login refused: wrong user or password?\n"
                                      "  hint: check --user/--password (the controller answered the login of admin "
                                      "with FAILED)\n")

    def test_slow_controller_hints_at_the_timeout(self):
        # `mavo sim` with a fault switch: every reply comes 500 ms late.
        sim = subprocess.Popen([CLI, "sim", "--rpc-port", "0", "--delay", "500"], stdout=subprocess.PIPE, text=True)
        try:
            port = re.search(r"rpc 127\.0\.0\.1:(\d+)", sim.stdout.readline()).group(1)
            done = mavo("--host", "127.0.0.1", "--port", port, "--timeout", "100", "info", check=False)
        finally:
            sim.send_signal(signal.SIGTERM)
            out, _ = sim.communicate(timeout=DEADLINE)
        self.assertEqual(sim.returncode, 0, out)  # stopped cleanly by the signal
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"^mavo: error -6: ")
        self.assertIn("hint: raise --timeout (now 100 ms)", done.stderr)


class HostileRpcPeer:
    """An RPC controller on a free port that lets any login in and answers each method (its name
    after "MavoInterface.") with the result `answers` holds for it; it serves one connection."""

    def __init__(self, answers):
        self._answers = answers
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(DEADLINE)
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def close(self):
        self._listener.close()
        self._thread.join(DEADLINE)

    def _serve(self):
        try:
            conn, _ = self._listener.accept()
        except OSError:
            return
        with conn:
            while True:
                head = self._take(conn, 4)
                if head is None or head[:3] != b"SOF":
                    return
                size = self._take(conn, 2 if head[3] == 0 else 4)
                payload = self._take(conn, int.from_bytes(size, "big"))
                if payload.startswith(b"__login__"):
                    reply = b"__login__\nSUCCEED"
                else:
                    request = json.loads(payload)
                    result = self._answers[request["method"].split(".", 1)[1]]
                    reply = json.dumps({"id": request["id"], "jsonrpc": "2.0", "result": result}).encode()
                conn.sendall(b"SOF\x01" + len(reply).to_bytes(4, "big") + reply)

    @staticmethod
    def _take(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data


def limited_memory():
    """For the child: a tool that believed a hostile size would fail here instead of taking the
    machine's memory."""
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))


@unittest.skipUnless(CLI, "MAVO_CLI is not set: the mavo tool was not built (MAVO_BUILD_TOOLS=OFF)")
class HostileControllerTest(unittest.TestCase):
    def test_map_whose_cells_do_not_fill_its_size_is_refused(self):
        header = {"id": "huge", "name": "huge", "stamp": 0, "map_id": "huge", "error_code": 0}
        # A 250-byte reply that announces a picture of 4 GiB, and one with a cell too many.
        cases = [("no cells", 32767, [], "has 0 cells, but its size 32767 x 32767 needs 1073676289"),
                 ("too many cells", 2, [0] * 5, "has 5 cells, but its size 2 x 2 needs 4")]
        for what, side, data, says in cases:
            with self.subTest(what):
                grid = {"header": header, "resolution": 0.05, "width": side, "height": side,
                        "origin": {"x": 0.0, "y": 0.0, "yaw": 0.0}, "format": "OCCUPANCY_GRID", "data": data}
                peer = HostileRpcPeer({
                    "getCurrentMapHeader": header,
                    "getAgvCurrentPose": {"x": 0.0, "y": 0.0, "yaw": 0.0},
                    "getGridMapAllInfo": {"map": grid, "stations": [], "paths": [], "virtual_areas": []},
                })
                self.addCleanup(peer.close)
                with tempfile.TemporaryDirectory() as folder:
                    path = os.path.join(folder, "huge.png")
                    done = subprocess.run([CLI, "--host", "127.0.0.1", "--port", str(peer.port), "map", "get",
                                           "--png", path], capture_output=True, text=True, timeout=DEADLINE,
                                          preexec_fn=limited_memory)
                    self.assertFalse(os.path.exists(path))
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(f"mavo: the map huge {says}", done.stderr)


if __name__ == "__main__":
    unittest.main()

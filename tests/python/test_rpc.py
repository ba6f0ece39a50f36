"""RpcClient of pykolu_mavo_sdk against the stand-in controller: what reaches the wire for each
name and keyword, failures, exception-free mode, event and log callbacks."""

import faulthandler
import logging
import re
import subprocess
import sys
import textwrap
import threading
import time
import unittest
import warnings

import pykolu_mavo_sdk as sdk
from sim_process import (DEADLINE, REQUEST_TIMEOUT_MS, SimProcess, SimTestCase, captured_stderr, connect,
                         quiet_client)

DEFAULT_HEADER = {"id": "99999", "name": "99999", "stamp": 1, "map_id": "99999", "error_code": -1}
CONNECTION_METHODS = {"setLogHandler", "connect", "disconnect", "hasConnected", "login", "logout",
                      "hasLogined", "setRequestTimeout", "setMaxReplySize", "setEventHandler", "setExceptionFree",
                      "errorCode"}
SUPERSEDED = {"checkPowerAndAutoCharge", "setLeaveBoardTargetStation", "getLeaveBoardTargetStation",
              "forcedAgvToChargingBoard"}
CALLBACK_ERROR = "Python callback threw an exception: "


def snake(camel):
    return re.sub(r"(?<=[a-z0-9])([A-Z])|(?<=[A-Z])([A-Z])(?=[a-z])", r"_\1\2", camel).lower()


def header(id):
    h = sdk.Header()
    h.id = id
    return h


def wire_header(id):
    return {"id": id, "name": "", "stamp": 0, "map_id": "", "error_code": -1}


def speed(v, w):
    s = sdk.Speed()
    s.v, s.w = v, w
    return s


def operations():
    """The primary names of the vehicle operations (camelCase, and `relocation`)."""
    return [name for name in vars(sdk.RpcClient)
            if not name.startswith("_") and name not in CONNECTION_METHODS
            and (name != snake(name) or name == "relocation")]


SPEED = {"speed": {"v": 0.2, "w": 0.1}}
LASER = sdk.CalibrationType.LASER_ODOM

# primary name, positional arguments, keyword arguments, the "params" that must arrive (None: no
# "params" member). Each row runs under the primary name and under its alias.
WIRE = [
    ("getAgvDetails", (), {}, None),
    ("changeRunningMode", (sdk.RunningMode.NAVIGATE,), {},
     {"running_mode": "NAVIGATE", "command_header": DEFAULT_HEADER}),
    ("changeRunningMode", (), {"running_mode": sdk.RunningMode.STOP, "command_header": header("c")},
     {"running_mode": "STOP", "command_header": wire_header("c")}),
    ("previewPngMapFromAgv", (header("m"),), {},
     {"map_header": wire_header("m"), "image_width_px": 0, "image_height_px": 0}),
    ("previewPngMapFromAgv", (header("m"), 640, 480), {},
     {"map_header": wire_header("m"), "image_width_px": 640, "image_height_px": 480}),
    ("addCPStationUseChargingBoard", (header("s"),), {},
     {"station_header": wire_header("s"), "dis_station_post": 1.5}),
    ("addCPStationUseChargingBoard", (), {"station_header": header("s"), "dis_station_board": 2.5},
     {"station_header": wire_header("s"), "dis_station_post": 2.5}),
    ("deleteStations", (), {"station_headers": [header("a")]}, {"stations_header": [wire_header("a")]}),
    ("deleteMaps", ((),), {}, {"map_headers": []}),
    ("isObstacleAhead", (), {}, {"detect_distance": 1.0}),
    ("getNearestStation", (), {}, {"detect_distance": 1.0}),
    ("getNearestStation", (), {"detect_distance": 3}, {"detect_distance": 3.0}),
    ("relocation", (sdk.Pose2d(),), {},
     {"init_pose": {"x": 0.0, "y": 0.0, "yaw": 0.0}, "command_header": DEFAULT_HEADER}),
    ("checkPowerAndAutoCharge", (), {},
     {"check_power_header": DEFAULT_HEADER, "nav_board_charge_station_id": "99999"}),
    ("checkPowerAndAutoCharge", (), {"cheader_power_header": header("p"), "nav_board_charge_station_id": "CP1"},
     {"check_power_header": wire_header("p"), "nav_board_charge_station_id": "CP1"}),
    ("forcedAgvToChargingBoard", (), {},
     {"forced_charge_header": DEFAULT_HEADER, "nav_board_charge_station_id": "99999"}),
    ("forcedAgvLeaveChargingBoard", (), {},
     {"forced_leave_header": DEFAULT_HEADER, "leave_board_target_station_id": "99999"}),
    ("forcedAgvLeaveChargingBoard", (),
     {"forced_leave_charge_header": header("f"), "leave_board_target_station_id": "S2"},
     {"forced_leave_header": wire_header("f"), "leave_board_target_station_id": "S2"}),
    ("startCollectCalibrationData", (LASER,), {}, {"type": "LASER_ODOM", "command_header": DEFAULT_HEADER}),
    ("cancelCollectCalibrationData", (LASER,), {}, {"type": "LASER_ODOM", "command_header": DEFAULT_HEADER}),
    ("startCalibration", (LASER,), {}, {"type": "LASER_ODOM", "command_header": DEFAULT_HEADER}),
    ("autoAlignRailway", (), {}, {"command_header": DEFAULT_HEADER}),
    ("setControlSpeed", (speed(0.2, 0.1),), {}, SPEED),
    ("setControlSpeed", (), {"speed": speed(0.2, 0.1)}, SPEED),
    ("setControlSpeed", (0.2, 0.1), {}, SPEED),
    ("setControlSpeed", (), {"v": 0.2, "w": 0.1}, SPEED),
    ("setSystemClock", ("1717236000",), {}, {"stamp": "1717236000"}),
    ("setScriptStatus", (sdk.ScriptRuntimeState.PAUSED,), {}, {"status": "PAUSED"}),
    ("errorCodeDecoder", (), {"error_code": 7}, {"error_code": 7}),
]

# Calls that must fail with TypeError before anything is sent.
REFUSED = [
    ("a plain int for an enumeration", lambda c: c.changeRunningMode(3)),
    ("another enumeration's member", lambda c: c.changeRunningMode(sdk.CalibrationType.NONE)),
    ("keyword of the primary setSystemClock", lambda c: c.setSystemClock(stamp="t")),
    ("missing argument", lambda c: c.getAllStationsOfTargetMap()),
    ("argument too many", lambda c: c.getAgvDetails(1)),
    ("unknown keyword", lambda c: c.isObstacleAhead(distance=2.0)),
    ("library keyword name", lambda c: c.deleteStations(stations_header=[])),
    ("list element of another type", lambda c: c.deleteStations([header("a"), "b"])),
    ("None for a record", lambda c: c.addStation(None)),
    ("one number for a speed", lambda c: c.setControlSpeed(0.2)),
    ("int out of range", lambda c: c.errorCodeDecoder(2**40)),
]


class OperationTableTest(unittest.TestCase):
    def test_every_operation_has_its_alias_and_notices(self):
        client, _ = quiet_client()
        ops = operations()
        self.assertEqual(len(ops), 86)  # the ninety, less the four network operations
        for camel in ops:
            with self.subTest(operation=camel):
                alias = getattr(client, snake(camel))
                notice = f"自 0.9.0 起废弃，请使用新的 {camel} 接口。"
                if camel in SUPERSEDED:
                    notice = "自 0.7.0 起废弃，请使用新的 sendAutoChargingCommand(const AutoChargingCommand&) 接口。"
                    self.assertIn(notice, getattr(client, camel).__doc__)
                elif camel != "relocation":
                    self.assertNotIn("废弃", getattr(client, camel).__doc__)
                self.assertIn(notice, alias.__doc__)
        for hidden in ("getWifiList", "connectWifi", "enableHotspot", "getIpAddressList"):
            self.assertFalse(hasattr(client, hidden))

    def test_constructor_takes_no_transport_mode(self):
        with self.assertRaises(TypeError):
            sdk.RpcClient(1)
        self.assertFalse(quiet_client()[0].hasConnected())


class WireTest(SimTestCase):
    def setUp(self):
        super().setUp()
        self.client.setExceptionFree(True)  # what the vehicle answers does not matter here

    def sent(self, name, *args, **kwargs):
        getattr(self.client, name)(*args, **kwargs)
        return self.sim.next_request()

    def test_defaults_and_keywords_reach_the_wire(self):
        for primary, args, kwargs, params in WIRE:
            for name in dict.fromkeys((primary, snake(primary))):
                with self.subTest(name=name, args=args, kwargs=kwargs):
                    request = self.sent(name, *args, **kwargs)
                    self.assertEqual(request["method"], "MavoInterface." + primary)
                    self.assertEqual(request.get("params"), params)

    def test_map_all_info_and_its_default_header(self):
        for name in ("setGridMapAllInfo", "set_png_map_all_info"):
            with self.subTest(name=name):
                params = self.sent(name, sdk.MapAllInfo())["params"]
                self.assertEqual(params["command_header"], DEFAULT_HEADER)
                self.assertEqual(sorted(params["map_all_info"]), ["map", "paths", "stations", "virtual_areas"])

    def test_system_clock_keyword_only_on_the_alias(self):
        self.assertEqual(self.sent("set_system_clock", stamp="t")["params"], {"stamp": "t"})
        with self.assertRaises(TypeError):
            self.client.setSystemClock(stamp="t")

    def test_refused_calls_send_nothing(self):
        for why, call in REFUSED:
            with self.subTest(why):
                with self.assertRaises(TypeError):
                    call(self.client)
        # The next request to arrive is the one made after all of them.
        self.assertEqual(self.sent("getRunningInfo")["method"], "MavoInterface.getRunningInfo")

    def test_alias_gives_the_same_result_without_a_warning(self):
        self.client.setExceptionFree(False)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            by_alias = self.client.get_agv_details()
        by_name = self.client.getAgvDetails()
        self.assertEqual((by_alias.name, by_alias.SN), (by_name.name, by_name.SN))
        self.assertTrue(by_alias.name)


class FailureTest(SimTestCase):
    def test_library_errors_surface_as_runtime_error(self):
        with self.assertRaisesRegex(RuntimeError, r"^RPC client has not connected$"):
            quiet_client()[0].getAgvDetails()
        with self.assertRaisesRegex(RuntimeError, r'^MavoInterface\.isObstacleAhead--32602: .*detect_distance'):
            self.client.isObstacleAhead(-1.0)
        self.client.logout()
        with self.assertRaisesRegex(RuntimeError, r"^RPC client has not logined$"):
            self.client.getNavInfo()

    def test_exception_free_mode_returns_placeholders(self):
        self.assertEqual(self.client.setExceptionFree(True), 0)
        self.assertIs(self.client.isObstacleAhead(-1.0), True)
        self.assertEqual(self.client.errorCode(), -11)
        self.client.logout()
        rows = [
            ("getAgvDetails", lambda r: r.name, ""),
            ("getSoftwareVersionList", lambda r: r, ['"str"'] * 6),
            ("getAgvLogMessage", lambda r: r, '"str"'),
            ("getScriptStatus", lambda r: r, sdk.ScriptRuntimeState.STOPPED),
            ("getCurrentMapHeader", lambda r: r.error_code, -1),
            ("restartAgv", lambda r: r, 0),
        ]
        for name, part, expected in rows:
            with self.subTest(name):
                self.assertEqual(part(getattr(self.client, name)()), expected)
                self.assertEqual(self.client.errorCode(), -2)

    def test_reply_that_is_not_utf8_still_gives_runtime_error(self):
        # A controller of a few lines that logs in anyone and answers with bytes that are not
        # UTF-8: the error text quotes them.
        fake = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
            import socket, struct, sys
            server = socket.create_server(("127.0.0.1", 0))
            print(server.getsockname()[1], flush=True)
            peer, _ = server.accept()
            def package():
                head = peer.recv(8, socket.MSG_WAITALL)
                return peer.recv(struct.unpack(">I", head[4:])[0], socket.MSG_WAITALL)
            def send(payload):
                peer.sendall(b"SOF\\x01" + struct.pack(">I", len(payload)) + payload)
            package(); send(b"__login__\\nSUCCEED")
            package(); send(b"\\xff\\xfe not JSON")
            peer.recv(1)
        """)], stdout=subprocess.PIPE, text=True)
        self.addCleanup(fake.stdout.close)
        self.addCleanup(fake.wait, DEADLINE)
        self.addCleanup(fake.kill)
        client, _ = quiet_client()
        connect(client, int(fake.stdout.readline()))
        with self.assertRaisesRegex(RuntimeError, r"^MavoInterface\.getAgvDetails--32700: .*\ufffd"):
            client.getAgvDetails()


class EventTest(SimTestCase):
    def setUp(self):
        super().setUp()
        self.events = []
        self.client.setEventHandler(self.events.append)

    def test_disconnect_raises_one_event(self):
        self.assertEqual(self.client.disconnect(), 0)
        self.assertEqual(self.events, [1])
        self.client.disconnect()
        self.assertEqual(self.events, [1])

    def test_dropping_a_connected_client_raises_one_event(self):
        del self.client
        self.assertEqual(self.events, [1])

    def test_lost_connection_is_found_by_the_probe(self):
        self.sim.stop()
        deadline = time.monotonic() + DEADLINE
        while self.client.hasConnected() and time.monotonic() < deadline:
            pass
        self.assertEqual(self.events, [1])

    def test_callback_exceptions_are_printed_not_raised(self):
        def fail(code):
            raise ValueError("x")
        for name, handler, description in [("raising", fail, "ValueError: x"),
                                           ("None", None, "TypeError: 'NoneType' object is not callable")]:
            with self.subTest(name):
                connect(self.client, self.sim.port)
                self.client.setEventHandler(handler)
                with captured_stderr() as err:
                    self.assertEqual(self.client.disconnect(), 0)
                self.assertEqual(err.text.count(CALLBACK_ERROR), 1, err.text)
                self.assertIn(CALLBACK_ERROR + description, err.text)
        self.assertEqual(self.events, [])  # the first handler was replaced

    def test_replaced_callback_is_released(self):
        first = self.events.append
        refs = sys.getrefcount(first)
        self.client.setEventHandler(first)
        self.assertEqual(sys.getrefcount(first), refs + 1)
        self.client.setEventHandler(lambda code: None)
        self.assertEqual(sys.getrefcount(first), refs)


class ThreadTest(unittest.TestCase):
    """Calls that wait run without the interpreter lock; handlers take it only to run."""

    def setUp(self):
        self.sim = SimProcess()
        self.addCleanup(self.sim.stop)
        # A hang fails the test with every thread's traceback instead of freezing the suite.
        faulthandler.dump_traceback_later(60, exit=True)
        self.addCleanup(faulthandler.cancel_dump_traceback_later)

    def test_log_forwarding_and_reconnecting_threads_finish(self):
        logger = logging.getLogger("mavo_sdk.threads")
        logger.propagate = False
        logger.setLevel(logging.DEBUG)
        forwarded = []

        class Keep(logging.Handler):
            def emit(self, record):
                forwarded.append(record.getMessage())
        logger.addHandler(Keep())
        # Switch threads as often as the interpreter can, so that the other thread gets the
        # interpreter lock while a handler runs under the connection's lock.
        interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-6)
        self.addCleanup(sys.setswitchinterval, interval)
        client = sdk.RpcClient()
        client.setLogHandler(lambda level, file, line, message: logger.log(logging.INFO, message))
        client.setRequestTimeout(REQUEST_TIMEOUT_MS)
        failures = []

        def cycle():
            try:
                for _ in range(100):
                    client.connect("127.0.0.1", self.sim.port)
                    client.disconnect()
            except Exception as e:  # noqa: BLE001 - reported below
                failures.append(e)

        def keep_connected():
            try:
                for _ in range(100):
                    if not client.hasConnected():
                        client.connect("127.0.0.1", self.sim.port)
            except Exception as e:  # noqa: BLE001
                failures.append(e)

        threads = [threading.Thread(target=cycle), threading.Thread(target=keep_connected)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(DEADLINE * 6)
        self.assertFalse(any(t.is_alive() for t in threads), "a thread hangs")
        self.assertEqual(failures, [])
        self.assertIn("RPC client disconnected.", forwarded)
        client.disconnect()

    def test_other_threads_run_while_a_call_waits(self):
        client, _ = quiet_client()
        connect(client, self.sim.port)
        client.setRequestTimeout(1500)
        in_call = threading.Event()
        done = threading.Event()
        ticks = []

        def count():
            while not done.is_set():
                if in_call.is_set():
                    ticks.append(1)
                time.sleep(0.001)
        counter = threading.Thread(target=count)
        counter.start()
        self.sim.freeze()
        try:
            in_call.set()
            with self.assertRaisesRegex(RuntimeError, "timeout"):
                client.getRunningInfo()
            in_call.clear()
        finally:
            done.set()
            counter.join()
            self.sim.thaw()
        # Held through the 1.5 s wait, the lock would have let the counter in a few times at most.
        self.assertGreater(len(ticks), 50)
        del client


class LogHandlerTest(SimTestCase):
    def test_records_reach_the_python_handler(self):
        levels = {level for level, _ in self.records}
        messages = [message for _, message in self.records]
        self.assertIn("SDK INTERFACE VERSION: 4000", messages)
        self.assertIn(3, levels)

    def test_records_carry_file_and_line(self):
        seen = []
        self.client.setLogHandler(lambda *record: seen.append(record))
        self.client.logout()
        level, file, line, message = seen[0]
        self.assertEqual((level, message), (3, "RPC Client logout"))
        self.assertRegex(file, r"^\w+\.(h|cpp)$")
        self.assertGreater(line, 0)

    def test_raising_handler_is_printed_and_the_call_completes(self):
        def fail(*record):
            raise KeyError("log")
        self.client.setLogHandler(fail)
        with captured_stderr() as err:
            self.assertEqual(self.client.logout(), 0)
        self.client.setLogHandler(lambda *record: None)
        self.assertIn(CALLBACK_ERROR + "KeyError: 'log'", err.text)

    def test_only_callables_are_taken(self):
        with self.assertRaises(TypeError):
            self.client.setLogHandler(None)
        with self.assertRaises(TypeError):
            self.client.setLogHandler("print")


if __name__ == "__main__":
    unittest.main()

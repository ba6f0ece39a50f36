"""pykolu_mavo_streams against the stand-in controller: real-time pops and pushes, the stream
readers, script callbacks, callback errors, the interpreter lock and client lifetimes."""

import asyncio
import faulthandler
import json
import os
import queue
import socket
import subprocess
import sys
import textwrap
import threading
import time
import unittest

import pykolu_mavo_sdk as sdk
import pykolu_mavo_streams as streams
from sim_process import DEADLINE, SimProcess, captured_stderr

CALLBACK_ERROR = "Python callback threw an exception: "
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


def run_python(code, *args):
    """`code` in an interpreter of its own, which can import this folder's modules: a fault
    that aborts the process fails one test instead of ending the suite."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *args], capture_output=True, text=True,
                          timeout=120, cwd=TESTS_DIR)


def wait_until(condition, what):
    deadline = time.monotonic() + DEADLINE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {DEADLINE} s")
        time.sleep(0.001)


class ChannelTestCase(unittest.TestCase):
    """A controller per test; a hang fails the test with every thread's traceback."""

    def setUp(self):
        faulthandler.dump_traceback_later(120, exit=True)
        self.addCleanup(faulthandler.cancel_dump_traceback_later)
        self.sim = SimProcess()
        self.addCleanup(self.sim.stop)
        self.records = []

    def connected(self, cls, port):
        client = cls()
        client.setLogHandler(lambda level, file, line, message: self.records.append(message))
        self.assertEqual(client.connect("127.0.0.1", port), 0)
        self.assertEqual(client.login("", ""), 0)
        return client

    def rtde(self):
        return self.connected(streams.RtdeClient, self.sim.rtde_port)

    def script(self):
        return self.connected(streams.ScriptClient, self.sim.script_port)


class RtdeTest(ChannelTestCase):
    def setUp(self):
        super().setUp()
        self.client = self.rtde()
        self.addCleanup(self.__dict__.pop, "client")  # the client goes before its controller

    def test_pops_values_and_a_lent_parser(self):
        channel = self.client.setTopic(to_server=False, names=["pose", "battery_voltage", "speed", "sample_index"],
                                       frequency=50, channel=3)
        self.assertEqual(channel, 3)
        got = queue.Queue()
        kept = []

        def on_message(parser):
            kept.append(parser)
            got.put((parser.popPose2d(), parser.popDouble(), parser.values(), parser.values()))
        self.assertEqual(self.client.subscribe(channel, on_message), 0)
        pose, volts, rest, nothing = got.get(timeout=DEADLINE)
        self.assertIs(type(pose), sdk.Pose2d)
        self.assertIsInstance(volts, float)
        self.assertEqual(len(rest), 2)
        self.assertEqual(len(rest[0]), 2)  # [v, w]
        self.assertIsInstance(rest[1], int)
        self.assertEqual(nothing, [])
        with self.assertRaisesRegex(ValueError, "InputParser used after its callback returned"):
            kept[0].popBool()
        recipe = self.client.getRegisteredOutputRecipe()[3]
        self.assertEqual((recipe.to_server, recipe.chanel, recipe.segments), (False, 3, ["pose", "battery_voltage",
                                                                                         "speed", "sample_index"]))

    def test_strict_pop_of_another_type_raises_type_error(self):
        channel = self.client.setTopic(False, ["pose"], 50, 0)
        got = queue.Queue()

        def on_message(parser):
            try:
                parser.popString()
            except TypeError as e:
                got.put(e)
        self.client.subscribe(channel, on_message)
        self.assertIsInstance(got.get(timeout=DEADLINE), TypeError)

    def test_pushed_speed_comes_back_from_the_controller(self):
        command = self.client.setTopic(True, ["speed_command"], 10, 0)
        self.assertGreaterEqual(command, 0)
        self.assertEqual(self.client.publish(command, lambda out: out.push([0.25, -0.5])), 0)
        deadline = time.monotonic() + DEADLINE
        with self.client.stream(["speed"], 50, timeout=DEADLINE) as samples:
            for sample in samples:
                if sample["speed"] == [0.25, -0.5]:
                    break
                self.assertLess(time.monotonic(), deadline, f"the speed stays {sample['speed']}")

    def test_a_subscriber_may_publish(self):
        command = self.client.setTopic(True, ["speed_command"], 10, 0)
        results = queue.Queue()
        self.client.subscribe(self.client.setTopic(False, ["sample_index"], 50, 0),
                              lambda parser: results.put(self.client.publish(command, lambda out: out.push([0.1, 0.0]))))
        self.assertEqual(results.get(timeout=DEADLINE), 0)
        self.client.disconnect()  # drops the subscriber, which holds the client through this test

    def test_push_picks_the_encoding_from_the_python_type(self):
        channel = self.client.setTopic(True, ["note"], 10, 0)
        recipe = streams.RtdeRecipe()
        recipe.segments = ["a"]
        self.records.clear()

        def fill(out):
            self.assertIs(out.push(7).push(2.5).push("s").push([1, 2]).push([1.5, 2]).push((4, True)).push(recipe), out)
        self.assertEqual(self.client.publish(channel, fill), 0)
        sent = [json.loads(m[len("publish "):]) for m in self.records if m.startswith("publish ")]
        self.assertEqual(sent, [[channel, 7, 2.5, "s", [1, 2], [1.5, 2.0], [4, True],
                                 {"chanel": 0, "frequency": 0.0, "segments": ["a"], "to_server": False,
                                  "trigger": 0}]])
        for value, error in [(True, TypeError), (None, TypeError), ([1, "a"], TypeError), ((1, 2), TypeError),
                             (2**31, ValueError), ([2**40], ValueError)]:
            with self.subTest(value=value):
                def refused(out):
                    with self.assertRaises(error):
                        out.push(value)
                self.client.publish(channel, refused)

    def test_callbacks_that_raise_are_printed_and_the_channel_goes_on(self):
        channel = self.client.setTopic(False, ["sample_index"], 100, 0)
        calls = []

        def fail(parser):
            calls.append(parser.popInt32())
            raise ValueError("x")
        with captured_stderr() as err:
            self.client.subscribe(channel, fail)
            wait_until(lambda: len(calls) >= 3, "three messages after a raise")
            self.client.removeTopic(False, channel)
        self.assertIn(CALLBACK_ERROR + "ValueError: x", err.text)
        # A publish callback that raises sends nothing: a half-built message is no message.
        command = self.client.setTopic(True, ["note"], 10, 0)
        self.records.clear()

        def half(out):
            out.push(1)
            raise KeyError("fill")
        with captured_stderr() as err:
            self.assertEqual(self.client.publish(command, half), -1)
        self.assertIn(CALLBACK_ERROR + "KeyError: 'fill'", err.text)
        self.assertFalse([m for m in self.records if m.startswith("publish ")])


class StreamTest(ChannelTestCase):
    def setUp(self):
        super().setUp()
        self.client = self.rtde()
        self.addCleanup(self.__dict__.pop, "client")

    def test_samples_arrive_at_the_rate_and_the_topic_goes_on_exit(self):
        frequency, count = 20, 20
        start = time.monotonic()
        with self.client.stream(["sample_index", "pose"], frequency, timeout=DEADLINE) as samples:
            channel = samples.channel
            self.assertIn(channel, self.client.getRegisteredOutputRecipe())
            first = next(samples)
            indices = [first["sample_index"]] + [next(samples)["sample_index"] for _ in range(count - 1)]
            elapsed = time.monotonic() - start
            self.assertEqual(set(first), {"sample_index", "pose"})
            self.assertEqual(set(first["pose"]), {"x", "y", "yaw"})
        self.assertEqual(indices, list(range(count)))  # every sample, in order
        self.assertEqual(samples.dropped, 0)
        # The controller sends sample k one period after sample k - 1 is due (a late one catches
        # up, none comes early): the k-th cannot be here before k periods have passed.
        self.assertGreater(elapsed, 0.95 * count / frequency)
        self.assertNotIn(channel, self.client.getRegisteredOutputRecipe())
        with self.assertRaises(StopIteration):
            next(samples)

    def test_a_full_queue_drops_the_oldest_and_counts_them(self):
        with self.client.stream("sample_index", 200, maxsize=2, timeout=DEADLINE) as samples:
            wait_until(lambda: samples.received >= 10, "ten samples")
            received = samples.received
            self.assertGreaterEqual(samples.dropped, received - 2)  # all but the newest two
            self.assertGreaterEqual(next(samples)["sample_index"], 8)

    def test_timeout_and_refused_topic(self):
        with self.client.stream("pose", 50, timeout=0.2) as samples:
            wait_until(lambda: samples.received, "a first sample")
            next(samples)
            self.sim.freeze()
            try:
                with self.assertRaisesRegex(TimeoutError, r"no sample of \['pose'\] within 0.2 s"):
                    while True:  # what was under way drains first
                        next(samples)
            finally:
                self.sim.thaw()
        with self.assertRaisesRegex(RuntimeError, "setTopic refused"):
            with self.client.stream("no_such_value", 10):
                pass

    def test_astream_delivers_on_the_event_loop(self):
        async def main():
            loop_thread = threading.get_ident()
            got = []
            async with self.client.astream(["sample_index"], 50, timeout=DEADLINE) as samples:
                channel = samples.channel
                async for sample in samples:
                    self.assertEqual(threading.get_ident(), loop_thread)
                    got.append(sample["sample_index"])
                    if len(got) == 5:
                        break
            return got, channel
        got, channel = asyncio.run(main())
        self.assertEqual(got, list(range(got[0], got[0] + 5)))
        self.assertNotIn(channel, self.client.getRegisteredOutputRecipe())

    def test_a_stream_ends_with_its_connection(self):
        # With a generous timeout, a stream left waiting raises TimeoutError; one that learns
        # of the end stops instead.
        def read(client, end):
            with client.stream("sample_index", 50, timeout=DEADLINE) as samples:
                next(samples)
                end()
                return [sample for sample in samples]

        async def aread(client, end):
            async with client.astream("sample_index", 50, timeout=DEADLINE) as samples:
                await samples.__anext__()
                await asyncio.to_thread(end)
                return [sample async for sample in samples]

        for reader in ["stream", "astream"]:
            for ending in ["disconnect", "controller goes"]:
                with self.subTest(reader=reader, ending=ending):
                    sim = self.sim
                    if ending == "controller goes":
                        sim = SimProcess()
                        self.addCleanup(sim.stop)
                    client = self.connected(streams.RtdeClient, sim.rtde_port)
                    end = client.disconnect if ending == "disconnect" else sim.stop
                    if reader == "stream":
                        rest = read(client, end)
                    else:
                        rest = asyncio.run(aread(client, end))
                    self.assertIsInstance(rest, list)  # ended, with what had arrived
                    self.assertFalse(client.hasConnected())

    def test_iterating_without_with_registers_for_the_loop(self):
        def collect(stream):
            got = []
            for sample in stream:
                got.append((stream.channel, sample["sample_index"]))
                if len(got) == 3:
                    break
            return got

        async def acollect(stream):
            got = []
            async for sample in stream:
                got.append((stream.channel, sample["sample_index"]))
                if len(got) == 3:
                    break
            return got

        for reader in ["stream", "astream"]:
            with self.subTest(reader):
                stream = getattr(self.client, reader)("sample_index", 50, timeout=DEADLINE)
                got = collect(stream) if reader == "stream" else asyncio.run(acollect(stream))
                channels = {channel for channel, _ in got}
                self.assertEqual(len(got), 3)
                self.assertEqual(len(channels), 1)
                self.assertIsNotNone(channels.pop())  # registered while the loop ran
                wait_until(lambda: not self.client.getRegisteredOutputRecipe(), "the topic removed after the loop")
        with self.assertRaisesRegex(RuntimeError, "the stream is not open"):
            next(self.client.stream("sample_index", 50))

    def test_cancelling_astream_while_it_registers_leaves_nothing(self):
        entered, proceed, registered = threading.Event(), threading.Event(), threading.Event()

        class SlowToRegister(streams.RtdeClient):
            def setTopic(self, *args, **kwargs):
                entered.set()
                proceed.wait(DEADLINE)
                try:
                    return super().setTopic(*args, **kwargs)
                finally:
                    registered.set()

        client = self.connected(SlowToRegister, self.sim.rtde_port)

        async def main():
            async def enter():
                async with client.astream("sample_index", 100):
                    self.fail("the block ran")
            task = asyncio.create_task(enter())
            self.assertTrue(await asyncio.to_thread(entered.wait, DEADLINE))
            task.cancel()
            with self.assertRaises(asyncio.CancelledError):
                await task
            proceed.set()
            self.assertTrue(await asyncio.to_thread(registered.wait, DEADLINE))
        asyncio.run(main())
        # Removing the topic drops its subscription, whose queue wakes the loop.
        wait_until(lambda: not client.getRegisteredOutputRecipe(), "the topic removed")


class ScriptTest(ChannelTestCase):
    def setUp(self):
        super().setUp()
        self.client = self.script()
        self.addCleanup(self.__dict__.pop, "client")

    def test_variable_updates_of_a_written_script(self):
        updates = queue.Queue()
        self.client.subscribeVariableUpdate(lambda name, value: updates.put((name, value)))
        kept = []

        def fill(writer):
            kept.append(writer)
            # Bytes continue the line: "b = 12", where a line end would be a syntax error.
            self.assertIs(writer.append("a = 1").append(b"b = 1").append("2").moveLine(), writer)
        self.assertEqual(self.client.send("prog", fill), 0)
        self.assertEqual([updates.get(timeout=DEADLINE) for _ in range(2)], [("a", "1"), ("b", "12")])
        with self.assertRaisesRegex(ValueError, "ScriptWriter used after its callback returned"):
            kept[0].end()

    def test_errors_with_and_without_traceback(self):
        for name, callback_args in [("one argument", 1), ("two arguments", 2)]:
            with self.subTest(name):
                errors = queue.Queue()
                if callback_args == 1:
                    self.client.subscribeScriptError(lambda data: errors.put((data,)))
                else:
                    self.client.subscribeScriptError(lambda data, traceback: errors.put((data, traceback)))
                self.assertEqual(self.client.sendString("error('boom')"), 0)
                got = errors.get(timeout=DEADLINE)
                self.assertEqual(len(got), callback_args)
                self.assertIn("boom", json.loads(got[0]))
                if callback_args == 2:
                    self.assertIn("traceback", json.loads(got[1]))

    def test_raising_callbacks_and_fills(self):
        updates = queue.Queue()

        def fail(name, value):
            updates.put(name)
            raise RuntimeError("update")
        self.client.subscribeVariableUpdate(fail)
        with captured_stderr() as err:
            self.assertEqual(self.client.sendString("a = 1\nb = 2"), 0)
            self.assertEqual([updates.get(timeout=DEADLINE) for _ in range(2)], ["a", "b"])

            def half(writer):
                writer.append("c = 3")
                raise ValueError("fill")
            self.assertEqual(self.client.send("prog", half), -1)
            self.assertEqual(self.client.sendString("d = 4"), 0)
            self.assertEqual(updates.get(timeout=DEADLINE), "d")  # "c" was never sent
        self.assertEqual(err.text.count(CALLBACK_ERROR + "RuntimeError: update"), 3, err.text)
        self.assertIn(CALLBACK_ERROR + "ValueError: fill", err.text)


class ThreadTest(ChannelTestCase):
    def test_other_threads_run_while_connect_waits(self):
        # A controller of our own that can only answer if connect() lets this thread run.
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        info = {"protocol": "rtde", "version": 1, "output": {"pose": 11}, "input": {"note": 3}}

        def answer():
            conn, _ = listener.accept()
            with conn:
                conn.sendall(json.dumps(info).encode() + b"\n\n")
                conn.recv(1)  # until the client goes
        helper = threading.Thread(target=answer)
        helper.start()
        client = streams.RtdeClient()
        client.setLogHandler(lambda *record: None)
        self.assertEqual(client.connect("127.0.0.1", listener.getsockname()[1]), 0)
        self.assertEqual(client.getOutputMaps(), {"pose": 11})
        del client
        helper.join(DEADLINE)
        self.assertFalse(helper.is_alive())


class DeepMessageTest(unittest.TestCase):
    """A controller that nests a value deeper than any real one. The reader runs in a child
    interpreter (a stack overflow there fails the test, not the suite); the stream is read on a
    thread with a 1 MB stack."""

    CHILD = """
        import json, queue, sys, threading
        import pykolu_mavo_streams as streams
        from peer import Peer, connect_info
        from sim_process import DEADLINE

        depth, reader = int(sys.argv[1]), sys.argv[2]
        peer = Peer(connect_info(["value"]))
        client = streams.RtdeClient()
        records = []
        client.setLogHandler(lambda level, file, line, message: records.append(message))
        assert client.connect("127.0.0.1", peer.port) == 0 and client.login("", "") == 0
        # [0, [[...]]]: the whole message is `depth` levels deep.
        messages = ["[0, 1]", "[0, " + "[" * (depth - 1) + "]" * (depth - 1) + "]", "[0, 2]"]

        def shape(value):  # an int as it is, nested lists as their depth (without recursing)
            levels = 0
            while isinstance(value, list):
                levels, value = levels + 1, value[0] if value else None
            return {"depth": levels} if levels else value

        got = []
        if reader == "values":
            values = queue.Queue()
            client.subscribe(0, lambda parser: values.put(shape(parser.values()[0])))
            peer.send(*messages)
            while not got or got[-1] != 2:
                got.append(values.get(timeout=DEADLINE))
        else:
            def read():
                with client.stream("value", 10, timeout=DEADLINE) as samples:
                    peer.send(*messages)
                    while not got or got[-1] != 2:
                        got.append(shape(next(samples)["value"]))
            threading.stack_size(1 << 20)
            thread = threading.Thread(target=read)
            thread.start()
            thread.join()
        client.disconnect()
        peer.close()
        print(json.dumps({"got": got, "refused": any("nested deeper than 512 levels" in r for r in records)}))
    """

    def test_nesting_at_and_beyond_the_limit(self):
        for depth, expected in [(512, {"got": [1, {"depth": 511}, 2], "refused": False}),
                                (15000, {"got": [1, 2], "refused": True})]:
            for reader in ["values", "stream"]:
                with self.subTest(depth=depth, reader=reader):
                    done = run_python(self.CHILD, str(depth), reader)
                    self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                    self.assertEqual(json.loads(done.stdout.splitlines()[-1]), expected)  # after the connect line


class LifetimeTest(ChannelTestCase):
    """Destroying a client joins its thread; never on that thread, never holding the lock a
    callback waits for."""

    def subscribed(self, callback):
        client = self.rtde()
        client.subscribe(client.setTopic(False, ["sample_index"], 100, 0), callback)
        return client

    def test_dropping_a_client_while_its_callback_runs(self):
        entered, proceed = threading.Event(), threading.Event()
        finished = []

        def slow(parser):
            entered.set()
            proceed.wait(DEADLINE)  # the destructor's join waits for this
            finished.append(parser.popInt32())
        client = self.subscribed(slow)
        events = []
        client.setEventHandler(events.append)
        self.assertTrue(entered.wait(DEADLINE))
        threading.Timer(0.05, proceed.set).start()
        del client
        self.assertTrue(finished)  # the callback under way ran to its end before the join returned
        self.assertEqual(events, [1])

    def test_callbacks_that_drop_their_own_client(self):
        for kind in ["rtde", "script"]:
            with self.subTest(kind):
                gone = threading.Event()
                holder = {}

                def drop(*args):
                    holder.pop("client", None)  # the last reference: the destruction is handed off

                client = self.rtde() if kind == "rtde" else self.script()
                closed_on = []

                def closed(event):
                    closed_on.append(threading.current_thread().name)
                    gone.set()
                client.setEventHandler(closed)
                if kind == "rtde":
                    client.subscribe(client.setTopic(False, ["sample_index"], 100, 0), drop)
                else:
                    client.subscribeVariableUpdate(drop)
                holder["client"] = client
                del client
                if kind == "script":
                    holder["client"].sendString("a = 1")
                self.assertTrue(gone.wait(DEADLINE), "the client was not destroyed")
                self.assertEqual(closed_on, ["mavo_reaper"])  # the destructor's disconnect ran there
                for t in threading.enumerate():
                    if t.name == "mavo_reaper":
                        t.join(DEADLINE)
                self.assertNotIn("mavo_reaper", [t.name for t in threading.enumerate()])

    def test_callbacks_that_hold_the_last_reference_to_their_client(self):
        # A fire-and-forget client: its own callback holds it, and the library drops that
        # callback on the client's thread, which the client's destruction joins.
        child = f"""
            import os, sys, time, weakref
            import pykolu_mavo_streams as streams
            from peer import Peer, connect_info
            from sim_process import DEADLINE

            case = sys.argv[1]
            rtde = case.startswith("rtde")
            peer = None
            if case.endswith("controller goes"):
                peer = Peer(connect_info(["sample_index"]) if rtde else b"")
                port = peer.port
            else:
                port = {self.sim.rtde_port} if rtde else {self.sim.script_port}

            def start():
                client = streams.RtdeClient() if rtde else streams.ScriptClient()
                client.setLogHandler(lambda *record: None)
                assert client.connect("127.0.0.1", port) == 0 and client.login("", "") == 0
                if case == "rtde subscriber disconnects":
                    client.subscribe(client.setTopic(False, ["sample_index"], 100, 0), lambda parser: client.disconnect())
                elif case == "rtde subscriber replaces itself":
                    channel = client.setTopic(False, ["sample_index"], 100, 0)
                    client.subscribe(channel, lambda parser: client.subscribe(channel, lambda parser: None))
                elif case == "script subscriber replaces itself":
                    client.subscribeVariableUpdate(
                        lambda name, value: client.subscribeVariableUpdate(lambda name, value: None))
                    assert client.sendString("a = 1") == 0
                else:
                    client.setEventHandler(lambda code: client.setEventHandler(lambda code: None))
                return weakref.ref(client)

            def library_threads():  # the client's thread ends with its destruction
                names = []
                for task in os.listdir("/proc/self/task"):
                    try:
                        with open(f"/proc/self/task/{{task}}/comm") as comm:
                            names.append(comm.read().strip())
                    except (FileNotFoundError, ProcessLookupError):  # a thread that just ended
                        pass
                return [name for name in names if name in ("rtde", "kolu_script_tcp")]

            client = start()
            if peer:
                peer.close()
            deadline = time.monotonic() + DEADLINE
            while client() is not None or library_threads():
                assert time.monotonic() < deadline, "the client was never destroyed"
                time.sleep(0.001)
            print("destroyed", flush=True)
        """
        for case in ["rtde subscriber disconnects", "rtde subscriber replaces itself",
                     "script subscriber replaces itself", "rtde handler replaces itself, controller goes",
                     "script handler replaces itself, controller goes"]:
            with self.subTest(case):
                done = run_python(child, case)
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                self.assertIn("destroyed\n", done.stdout)

    def test_interpreter_exits_while_a_daemon_thread_reads_a_stream(self):
        child = f"""
            import threading
            import pykolu_mavo_streams as streams
            rtde = streams.RtdeClient()
            rtde.setLogHandler(lambda *record: None)
            rtde.connect("127.0.0.1", {self.sim.rtde_port})
            rtde.login("", "")
            reading = threading.Event()

            def read():
                with rtde.stream("sample_index", 1000) as samples:
                    for sample in samples:
                        reading.set()
            threading.Thread(target=read, daemon=True).start()
            assert reading.wait({DEADLINE})
            print("leaving", flush=True)
        """
        for _ in range(3):
            done = run_python(child)
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
            self.assertIn("leaving\n", done.stdout)

    def test_interpreter_exits_with_clients_whose_callbacks_run(self):
        # Module-level clients outlive the interpreter's finalization; their threads must not
        # call into it then (a thread taking the lock then is ended mid-callback).
        child = textwrap.dedent(f"""
            import sys, time
            import pykolu_mavo_streams as streams
            seen = []
            rtde = streams.RtdeClient()
            rtde.setLogHandler(lambda *record: seen.append(1))
            rtde.connect("127.0.0.1", {self.sim.rtde_port})
            rtde.login("", "")
            rtde.subscribe(rtde.setTopic(False, ["sample_index"], 1000, 0), lambda parser: seen.append(parser.values()))
            script = streams.ScriptClient()
            script.setLogHandler(lambda *record: None)
            script.connect("127.0.0.1", {self.sim.script_port})
            script.login("", "")
            script.subscribeVariableUpdate(lambda name, value: seen.append(name))
            script.sendString("for i = 1, 100000 do x = i end")
            while len(seen) < 200:
                time.sleep(0.001)
            print("leaving", flush=True)
        """)
        for _ in range(3):
            done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
            self.assertIn("leaving\n", done.stdout)

    def test_dropping_clients_while_many_callbacks_run(self):
        interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-6)
        self.addCleanup(sys.setswitchinterval, interval)
        for _ in range(20):
            seen = threading.Event()
            client = self.subscribed(lambda parser: (seen.set(), parser.values()))
            self.assertTrue(seen.wait(DEADLINE))
            del client


if __name__ == "__main__":
    unittest.main()

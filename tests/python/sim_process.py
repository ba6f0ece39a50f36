"""Shared pieces of the Python suites: a stand-in controller per test and a connected client.

The controller is the mavo_sim program (path in MAVO_SIM) started on a free port. It echoes
every request it receives, so a test reads what actually went on the wire. It runs in a process
of its own, so that a crash or a sanitizer report in it is seen, and no test's timing depends on
how the interpreter lock is shared.
"""

import contextlib
import json
import os
import queue
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import pykolu_mavo_sdk as sdk

# Seconds. Generous, so that a loaded two-core machine makes a test slow, never wrong.
DEADLINE = 10.0
REQUEST_TIMEOUT_MS = 5000


class SimProcess:
    """mavo_sim on free ports (RPC `port`, real-time `rtde_port`, script `script_port`); stop()
    ends it with SIGTERM and waits for it."""

    def __init__(self, *args):
        self._proc = subprocess.Popen(
            [os.environ["MAVO_SIM"], "--rpc-port", "0", "--echo-requests", *args],
            stdout=subprocess.PIPE, text=True)
        first = self._proc.stdout.readline()  # printed once the sim listens
        if not first.startswith("mavo_sim rpc "):
            self.stop()
            raise RuntimeError(f"mavo_sim did not start: {first!r}")
        self.port = int(first.split()[2])
        # Then the real-time and script ports, free ones too since the RPC port is.
        self.rtde_port = self._port_line("rtde")
        self.script_port = self._port_line("script")
        self._requests = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _port_line(self, channel):
        line = self._proc.stdout.readline()
        if not line.startswith(f"mavo_sim {channel} "):
            self.stop()
            raise RuntimeError(f"mavo_sim printed no {channel} port: {line!r}")
        return int(line.split()[2])

    def _read(self):
        for line in self._proc.stdout:
            if line.startswith("request "):
                self._requests.put(json.loads(line[len("request "):]))

    def next_request(self):
        """The next request the sim received, as a dict; fails the test after DEADLINE."""
        try:
            return self._requests.get(timeout=DEADLINE)
        except queue.Empty:
            raise AssertionError(f"no request reached the sim within {DEADLINE} s") from None

    def freeze(self):
        """The controller stops answering, as a hung one would; its sockets stay open."""
        self._proc.send_signal(signal.SIGSTOP)
        # The signal takes effect some time after it is sent: wait until the kernel says so.
        deadline = time.monotonic() + DEADLINE
        while self._state() != "T":
            if time.monotonic() > deadline:
                raise AssertionError("mavo_sim did not stop on SIGSTOP")
            time.sleep(0.001)

    def _state(self):
        with open(f"/proc/{self._proc.pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]

    def thaw(self):
        self._proc.send_signal(signal.SIGCONT)

    def stop(self):
        if self._proc.poll() is None:
            self._proc.send_signal(signal.SIGCONT)
            self._proc.send_signal(signal.SIGTERM)
        code = self._proc.wait(timeout=60)
        self._reader.join(timeout=60)
        self._proc.stdout.close()
        if code != 0:  # a crash, or a sanitizer's report, in the sim
            raise AssertionError(f"mavo_sim exited with {code}")


def quiet_client():
    """A client, and the list its log records go to instead of standard error."""
    client = sdk.RpcClient()
    records = []
    client.setLogHandler(lambda level, file, line, message: records.append((level, message)))
    return client, records


def connect(client, port):
    assert client.connect("127.0.0.1", port) == 0
    client.setRequestTimeout(REQUEST_TIMEOUT_MS)
    assert client.login("admin", "admin") == 0


class SimTestCase(unittest.TestCase):
    """Each test gets its own sim and a client that is connected and logged in to it."""

    sim_args = ()

    def setUp(self):
        self.sim = SimProcess(*self.sim_args)
        self.addCleanup(self.sim.stop)
        self.client, self.records = quiet_client()
        self.addCleanup(self._drop_client)  # runs first: the client goes before its controller
        connect(self.client, self.sim.port)

    def _drop_client(self):
        self.__dict__.pop("client", None)


class Captured:
    text = ""


@contextlib.contextmanager
def captured_stderr():
    """What is written to file descriptor 2 inside the block, where the library and the
    callback adapter print (sys.stderr is not involved)."""
    captured = Captured()
    with tempfile.TemporaryFile() as sink:
        saved = os.dup(2)
        os.dup2(sink.fileno(), 2)
        try:
            yield captured
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            sink.seek(0)
            captured.text = sink.read().decode("utf-8", "replace")

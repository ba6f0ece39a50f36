"""The Python modules beside the C++ library, against one stand-in controller in the same run.

- A `getAgvDetails` round trip from pykolu_mavo_sdk, beside the same call from C++ (the rpc_peer
  program), in alternating blocks on connections to the same controller.
- The pykolu_mavo_streams stream iterator over a 1 kHz topic: every sample by its index.

Run through the bench_python launcher of the build, which names the interpreter, the modules'
folder (PYTHONPATH), the controller (MAVO_SIM) and the peer (MAVO_RPC_PEER). Takes the arguments
of a Google Benchmark program that bench_table.py passes and writes its rows in the same JSON
shape: counters "<row>.sdk" and "<row>.limit"."""

import json
import os
import signal
import statistics
import subprocess
import sys
import time

import pykolu_mavo_sdk as sdk
import pykolu_mavo_streams as streams

BLOCK = 500   # calls per block
ROUNDS = 6    # blocks on each side, alternating
STREAM_SECONDS = 5.0
STREAM_HZ = 1000.0
REQUEST_TIMEOUT_MS = 5000  # a loaded machine makes a call slow, never a failure


class Sim:
    """mavo_sim on free ports; stop() ends it with SIGTERM and waits for it."""

    def __init__(self):
        self.proc = subprocess.Popen([os.environ["MAVO_SIM"], "--rpc-port", "0"], stdout=subprocess.PIPE, text=True)
        self.ports = {}
        for channel in ("rpc", "rtde", "script"):
            line = self.proc.stdout.readline()
            if not line.startswith(f"mavo_sim {channel} "):
                self.stop()
                raise SystemExit(f"mavo_sim printed no {channel} port: {line!r}")
            self.ports[channel] = int(line.split()[2])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=60)
        self.proc.stdout.close()


def round_trip(sim):
    client = sdk.RpcClient()
    client.setLogHandler(lambda level, file, line, message: None)
    if client.connect("127.0.0.1", sim.ports["rpc"]) != 0 or client.login("admin", "admin") != 0:
        raise SystemExit("pykolu_mavo_sdk cannot connect and log in")
    client.setRequestTimeout(REQUEST_TIMEOUT_MS)
    peer = subprocess.Popen([os.environ["MAVO_RPC_PEER"], str(sim.ports["rpc"])], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    py, cpp = [], []
    try:
        clock = time.perf_counter_ns
        for r in range(ROUNDS + 1):  # the first round of each side warms up and is not counted
            peer.stdin.write(f"{BLOCK}\n")
            peer.stdin.flush()
            line = peer.stdout.readline()
            if not line:
                raise SystemExit("rpc_peer ended early")
            times = [int(t) for t in line.split()]
            block = []
            for _ in range(BLOCK):
                t0 = clock()
                details = client.getAgvDetails()
                block.append(clock() - t0)
            if not details.name:
                raise SystemExit("getAgvDetails from Python gave details without a name")
            if r > 0:
                cpp += times
                py += block
    finally:
        peer.stdin.close()
        peer.wait(timeout=60)
    p50 = lambda times: statistics.median(times) / 1000.0  # noqa: E731
    return {"name": "BM_PythonRoundTrip", "py_p50_us.sdk": p50(py), "py_p50_us.limit": p50(cpp)}


def stream(sim):
    client = streams.RtdeClient()
    client.setLogHandler(lambda level, file, line, message: None)
    if client.connect("127.0.0.1", sim.ports["rtde"]) != 0 or client.login("", "") != 0:
        raise SystemExit("pykolu_mavo_streams cannot connect and log in")
    indices = []
    with client.stream("sample_index", STREAM_HZ, timeout=10) as samples:
        start = time.monotonic()
        for sample in samples:
            indices.append(sample["sample_index"])
            if time.monotonic() - start >= STREAM_SECONDS:
                break
        elapsed = time.monotonic() - start
    client.disconnect()
    # A topic's indices count its samples from 0: every one from the first to the last seen was sent.
    expected = indices[-1] - indices[0] + 1
    # A sample the queue dropped (the reader fell behind) is a gap in the indices.
    return {"name": "BM_PythonStream", "py_stream_delivered.sdk": len(set(indices)),
            "py_stream_delivered.limit": expected,
            "py_stream_rate_hz.sdk": len(indices) / elapsed, "py_stream_rate_hz.limit": STREAM_HZ}


def main(argv):
    out = next((a.split("=", 1)[1] for a in argv if a.startswith("--benchmark_out=")), None)
    # This process, the controller and the C++ peer (both inherit it) share one processor: the
    # comparison is of the work per call, not of waking another processor, which on a virtual
    # machine alone takes 80-100 us and decides which side looks faster.
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    sim = Sim()
    try:
        rows = [round_trip(sim), stream(sim)]
    finally:
        sim.stop()
    for row in rows:
        print(row)
    if out:
        with open(out, "w") as f:
            json.dump({"benchmarks": rows}, f)


if __name__ == "__main__":
    main(sys.argv[1:])

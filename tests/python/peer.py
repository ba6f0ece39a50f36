"""A controller of a few lines, for what the stand-in controller never does: it accepts one
client, greets it (the real-time channel's connect information; the script channel sends
none), then writes whatever packages the test gives it, in the framing of the real-time and
script channels ("SOF", length type 0, a two-byte length). What the client sends is read and
thrown away, so that closing ends the stream cleanly."""

import json
import socket
import threading

from sim_process import DEADLINE


def package(payload):
    if len(payload) > 0xFFFF:
        raise ValueError(f"a two-byte length cannot carry {len(payload)} bytes")
    return b"SOF\x00" + len(payload).to_bytes(2, "big") + payload


def connect_info(outputs):
    """What a real-time controller sends first, offering the value names `outputs`."""
    info = {"protocol": "rtde", "version": 1, "input": {}, "output": {name: i + 1 for i, name in enumerate(outputs)}}
    return json.dumps(info).encode() + b"\n\n"


class Peer:
    def __init__(self, greeting=b""):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._greeting = greeting
        self._connection = None
        self._accepted = threading.Event()
        self._drain = threading.Thread(target=self._serve, daemon=True)
        self._drain.start()

    def _serve(self):
        self._listener.settimeout(DEADLINE)
        try:
            self._connection, _ = self._listener.accept()
        except OSError:
            return
        finally:
            self._accepted.set()
        try:
            self._connection.sendall(self._greeting)
            while self._connection.recv(65536):
                pass
        except OSError:
            pass

    def send(self, *payloads):
        """Each payload (bytes, or a text such as "[0, 1]") in a package of its own."""
        if not self._accepted.wait(DEADLINE) or self._connection is None:
            raise AssertionError("no client came to the peer")
        self._connection.sendall(b"".join(package(p.encode() if isinstance(p, str) else p) for p in payloads))

    def close(self):
        """The controller goes: the client reads the end of its stream."""
        self._listener.close()
        if self._connection is not None:
            self._connection.shutdown(socket.SHUT_RDWR)
        self._drain.join(DEADLINE)
        if self._connection is not None:
            self._connection.close()

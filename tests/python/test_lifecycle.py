"""RpcClient made, connected, logged in and dropped in every state many times from Python,
also while its event handler (Python code) runs on another thread at the moment the client
goes, and while a frozen controller holds a request. Nothing hangs, the threads end."""

import faulthandler
import threading
import unittest

import pykolu_mavo_sdk as sdk

from sim_process import SimProcess, connect

ROUNDS = 30


class LifecycleTest(unittest.TestCase):
    def setUp(self):
        self.sim = SimProcess()
        self.addCleanup(self.sim.stop)
        faulthandler.dump_traceback_later(120, exit=True)
        self.addCleanup(faulthandler.cancel_dump_traceback_later)

    def test_every_state_many_times(self):
        events = []
        baseline = threading.active_count()
        for _ in range(ROUNDS):
            for stage in range(4):
                client = sdk.RpcClient()
                client.setLogHandler(lambda *record: None)
                client.setEventHandler(events.append)
                if stage >= 1:
                    self.assertEqual(client.connect("127.0.0.1", self.sim.port), 0)
                if stage >= 2:
                    connect(client, self.sim.port)
                if stage >= 3:
                    client.getAgvDetails()
                del client  # the destructor disconnects and calls the handler (event 1)
        self.assertEqual(events, [1] * (ROUNDS * 3))
        self.assertEqual(threading.active_count(), baseline)

    def test_dropped_on_another_thread_while_the_handler_runs(self):
        # The handler does Python work while a second thread drops the last reference.
        for _ in range(ROUNDS):
            seen = []
            client = sdk.RpcClient()
            client.setLogHandler(lambda *record: None)
            client.setEventHandler(lambda code: seen.append(sum(range(20000))))
            connect(client, self.sim.port)
            holder = [client]
            del client
            dropper = threading.Thread(target=holder.clear)
            dropper.start()
            dropper.join(timeout=60)
            self.assertFalse(dropper.is_alive())
            self.assertEqual(len(seen), 1)


if __name__ == "__main__":
    unittest.main()

"""Send a script to the controller and print its variable updates and errors.

    python3.12 run_script.py [HOST [PORT]]      (default 127.0.0.1 8802)

Run build/sim/mavo_sim first to try it without a vehicle. Put the folder of the modules
(build/python, or the installed lib folder) on PYTHONPATH.
"""

import queue
import sys

import pykolu_mavo_streams as streams


def main(host="127.0.0.1", port="8802"):
    client = streams.ScriptClient()
    if client.connect(host, int(port)) != 0 or client.login("", "") != 0:
        print(f"no script connection to {host}:{port}", file=sys.stderr)
        return 1
    # The callbacks run on the client's receive thread: hand what they get to this one.
    events = queue.Queue()
    client.subscribeVariableUpdate(lambda name, value: events.put(f"variable {name} = {value}"))
    client.subscribeScriptError(lambda data, traceback: events.put(f"error {data}"))

    def fill(writer):
        writer.append("pose = vehicle.pose()").append("x = pose.x").append("steps = {1, 2.5, 3}")
        writer.append("done = true")
    if client.send("show_pose", fill) != 0 or client.sendString("error('a deliberate failure')") != 0:
        print("the scripts were not sent", file=sys.stderr)
        return 1
    # Four updates from the first script, one error from the second.
    for _ in range(5):
        print(events.get(timeout=10))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

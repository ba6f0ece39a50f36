"""Stream the vehicle's pose at 10 Hz for a few seconds, then publish a speed command.

    python3.12 stream_pose.py [HOST [PORT [SECONDS]]]      (default 127.0.0.1 8801 3)

Run build/sim/mavo_sim first to try it without a vehicle. Put the folder of the modules
(build/python, or the installed lib folder) on PYTHONPATH.
"""

import sys

import pykolu_mavo_streams as streams


def main(host="127.0.0.1", port="8801", seconds="3"):
    client = streams.RtdeClient()
    if client.connect(host, int(port)) != 0 or client.login("", "") != 0:
        print(f"no real-time connection to {host}:{port}", file=sys.stderr)
        return 1
    frequency = 10
    # Samples are dicts of value name to value; a controller silent for 2 s ends the loop.
    with client.stream(["pose", "battery_voltage"], frequency, timeout=2.0) as samples:
        for count, sample in zip(range(int(float(seconds) * frequency)), samples):
            pose = sample["pose"]
            print(f"pose x={pose['x']:.3f} y={pose['y']:.3f} yaw={pose['yaw']:.3f}"
                  f"  battery {sample['battery_voltage']:.1f} V")
        print(f"pose samples: {count + 1}, dropped: {samples.dropped}")

    # An input topic: the controller takes [v, w] in m/s and rad/s.
    command = client.setTopic(to_server=True, names=["speed_command"], frequency=10, channel=0)
    if command < 0 or client.publish(command, lambda out: out.push([0.2, 0.0])) != 0:
        print("the speed command was not sent", file=sys.stderr)
        return 1
    print("speed command sent: v=0.2 w=0.0")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

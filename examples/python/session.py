"""A session with a vehicle controller: connect, log in, read the vehicle, drive to a station.

    python3.12 session.py [HOST [PORT [STATION]]]      (default 127.0.0.1 8800)

Run build/sim/mavo_sim first to try it without a vehicle; its stations are S1 to S4 and CP1.
Put the folder of pykolu_mavo_sdk (build/python, or the installed lib folder) on PYTHONPATH.
"""

import sys
import time

import pykolu_mavo_sdk as sdk


def main(host="127.0.0.1", port="8800", station=None):
    client = sdk.RpcClient()
    client.setEventHandler(lambda event: print(f"connection closed (event {event})"))
    if client.connect(host, int(port)) != 0:
        print(f"no connection to {host}:{port}", file=sys.stderr)
        return 1
    client.setRequestTimeout(500)  # milliseconds; a real network needs more than the 10 ms default
    try:
        client.login("admin", "admin")
        details = client.getAgvDetails()
        info = client.getRunningInfo()
        print(f"{details.name} ({details.SN}), battery {info.battery_voltage:.1f} V, mode {info.running_mode.name}")
        stations = client.getAllStations()
        print("stations:", ", ".join(s.header.id for s in stations))
        if station:
            goal = sdk.NavGoalType()
            goal.type = sdk.NavType.FREE_TO_STATION
            goal.stations_id = [station]
            code = client.setNavGoal(goal)
            if code != 0:
                print(f"goal refused: {code}", file=sys.stderr)
                return 1
            nav = client.getNavInfo()
            while nav.status in (sdk.FeedbackStatus.RUNNING, sdk.FeedbackStatus.PAUSED):
                time.sleep(0.1)  # polling interval
                nav = client.getNavInfo()
            pose = client.getAgvCurrentPose()
            print(f"goal {nav.status.name} at ({pose.x:.2f}, {pose.y:.2f})")
    except RuntimeError as error:  # what the library raises: the controller's or the connection's failure
        print(f"failed: {error}", file=sys.stderr)
        return 1
    finally:
        client.disconnect()
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

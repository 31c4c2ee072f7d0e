#!/usr/bin/env python3
"""Hand-over time between two Tavelo programs that share one cloud folder.

Two programs run side by side, each with its own home, settings and private
session bus, and one synced cloud folder; both have "stopOtherDevicesOnPlay" on.
A plays a favorite from a loopback server that accepts and then stays silent, so
its playback stays active. Each run then asks B to play over D-Bus and measures
the time from that request until A logs that it stopped for B's claim. The
design's figure is 0.8 s (the claim's publication delay); the tool prints every
run, the median and the p99 and fails when the p99 exceeds --limit (1.3 s).

usage: handover.py --program PATH [--runs 20] [--limit 1.3]
"""

import argparse
import base64
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

STOPPED = "Stopping local playback due to remote owner"


def silent_server():
    """A loopback server that accepts connections and never answers."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    held = []

    def serve():
        while True:
            try:
                connection, _ = server.accept()
            except OSError:
                return
            held.append(connection)

    threading.Thread(target=serve, daemon=True).start()
    return server, server.getsockname()[1]


def start_bus():
    out = subprocess.check_output(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                                  text=True).split()
    return out[0], int(out[1])


def make_home(root, name, favorites, cloud):
    home = os.path.join(root, name)
    for sub in ("config/tavelo", "data", "cache", "state"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    settings = {
        "favorites_v1": {"$type": "data", "base64": base64.b64encode(json.dumps(favorites).encode()).decode()},
        "stopOtherDevicesOnPlay": True,
        "cloudStoreDirectory": cloud,
    }
    with open(os.path.join(home, "config/tavelo/settings.json"), "w") as f:
        json.dump(settings, f)
    return home


def start_program(program, home, bus, sink):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/config", "XDG_DATA_HOME": home + "/data",
                "XDG_CACHE_HOME": home + "/cache", "XDG_STATE_HOME": home + "/state",
                "DBUS_SESSION_BUS_ADDRESS": bus, "TAVELO_LOG": "stderr", "QT_QPA_PLATFORM": "offscreen",
                "TAVELO_AUDIO_SINK": "wav:" + sink})
    log = open(os.path.join(home, "program.log"), "w")
    return subprocess.Popen([program], env=env, stderr=log, stdout=subprocess.DEVNULL, start_new_session=True)


def log_text(home):
    with open(os.path.join(home, "program.log"), errors="replace") as f:
        return f.read()


def wait_for(predicate, bound):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.005)
    return False


def call(bus, method, *args):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus)
    return subprocess.Popen(["gdbus", "call", "--session", "--dest", "app.tavelo.Tavelo", "--object-path",
                             "/app/tavelo/Tavelo", "--method", "app.tavelo.Tavelo.Intents." + method, *args],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--limit", type=float, default=1.3)
    options = parser.parse_args()

    root = tempfile.mkdtemp(prefix="tavelo-handover-")
    server, port = silent_server()
    buses, programs = [], []
    try:
        favorites = [{"id": str(uuid.uuid4()).upper(), "name": "Silent %d" % i,
                      "streamURL": "http://127.0.0.1:%d/s%d" % (port, i)} for i in range(2)]
        cloud = os.path.join(root, "cloud")
        os.makedirs(cloud, mode=0o700)
        homes = [make_home(root, name, favorites, cloud) for name in ("a", "b")]
        for home in homes:
            address, pid = start_bus()
            buses.append((address, pid))
            programs.append(start_program(options.program, home, address, os.path.join(home, "capture.wav")))
        for home in homes:
            if not wait_for(lambda: "Registered player view model" in log_text(home), 30):
                sys.exit("handover: the program did not start; see " + home)
        (bus_a, _), (bus_b, _) = buses
        times = []
        for run in range(options.runs):
            favorite = favorites[run % 2]["id"]
            seen = log_text(homes[0]).count(STOPPED)
            call(bus_a, "PlayFavoriteStation", "'%s'" % favorite)
            time.sleep(3)  # past the claim spacing of A's own start
            start = time.monotonic()
            call(bus_b, "PlayFavoriteStation", "'%s'" % favorite)
            if not wait_for(lambda: log_text(homes[0]).count(STOPPED) > seen, 10):
                sys.exit("handover: run %d: A never stopped; see %s" % (run + 1, root))
            times.append(time.monotonic() - start)
            print("run %2d: %.3f s" % (run + 1, times[-1]))
        times.sort()
        p99 = times[min(len(times) - 1, int(round(0.99 * len(times) + 0.5)) - 1)]
        print("median %.3f s  p99 %.3f s  (limit %.2f s, design 0.8 s)" % (statistics.median(times), p99, options.limit))
        return 0 if p99 <= options.limit else 1
    finally:
        for p in programs:
            try:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait(10)
            except Exception:
                os.killpg(p.pid, signal.SIGKILL)
        for _, pid in buses:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        server.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

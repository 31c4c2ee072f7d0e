#!/usr/bin/env python3
"""Cost while playing: wake-ups per second, CPU time and tune-in time of the custom
engine next to mpv and GStreamer's playbin, all three playing one MP3 128k stream
from a private Icecast server on 127.0.0.1 to one private PulseAudio server (a null
sink), in the same run.

  wake-ups  context switches (voluntary + involuntary) of every thread of the
            player's process over a fixed window (--window seconds, after
            --warmup seconds of playback), per second; the busiest threads are
            listed too. Each wake-up is a switch into the process.
  CPU       user+system time of the process over the same window (from
            /proc/PID/stat), in seconds.
  tune-in   process start to first audio, median of --reps runs: engine_play
            (--sink pulse) its "first-rendered" line (the PulseAudio sink rendered
            its first frames); mpv (--ao=pulse) the verbose line "starting audio
            playback"; playbin (pulsesink) the state change to PLAYING.

The players run at once during the window, so the machine's drift lands on
all of them. The icecast and ffmpeg helpers are the tune-in benchmark's.

--compare PATH adds another engine_play (say, an earlier build) as the player
"before", measured in the same run.

It ends with the goal lines: tavelo's wake-ups per second against the lowest peer's,
its CPU against the lowest peer's, its tune-in against the best peer's.

usage: wakeups.py --engine-play PATH [--compare PATH] [--window 30] [--warmup 5] [--reps 3] [--logs DIR]
"""

import argparse
import atexit
import importlib.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("tune_in", os.path.join(HERE, "..", "tune-in", "tune-in.py"))
tune_in = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tune_in)

PLAYERS = ["tavelo", "mpv", "playbin"]
PEERS = ["mpv", "playbin"]
MARKS = {"tavelo": tune_in.ENGINE_MARK, "before": tune_in.ENGINE_MARK, "mpv": tune_in.MPV_MARK,
         "playbin": tune_in.PLAYBIN_MARK}
compare_engine_play = None
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def log(text):
    tune_in.log(text)


def engine(player):
    return player in ("tavelo", "before")


def player_argv(player, url, engine_play, seconds):
    if engine(player):
        return [engine_play if player == "tavelo" else compare_engine_play, "--engine", "custom", "--url", url, "--seconds", str(seconds),
                "--preset", "standard", "--sink", "pulse"]
    if player == "mpv":
        return ["mpv", "--no-config", "--no-video", "--ao=pulse", "--msg-level=all=v", url]
    return ["gst-launch-1.0", "-m", "playbin", f"uri={url}", "audio-sink=pulsesink", "video-sink=fakesink"]


def player_env(pulse_server):
    env = tune_in.player_env()
    env["PULSE_SERVER"] = pulse_server
    return env


def start_pulseaudio():
    """(process, server string) of a private PulseAudio daemon with one null sink."""
    return tune_in.start_pulseaudio()


def thread_switches(pid):
    """{tid: (name, switches)} of every thread of pid."""
    result = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return result
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        switches = int(fields.get("voluntary_ctxt_switches", 0)) + int(fields.get("nonvoluntary_ctxt_switches", 0))
        result[tid] = (fields.get("Name", "?").strip(), switches)
    return result


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def tune_in_run(player, url, engine_play, pulse_server, timeout, tag):
    """ms from process start to first audio, or None."""
    tune_in.check_budget(timeout + 5)
    started = time.monotonic()
    p = tune_in.spawn(player_argv(player, url, engine_play, timeout + 5), env=player_env(pulse_server))
    reader = tune_in.Reader(p, keep=bool(tune_in.logs_dir))
    reader.start = started
    result = None
    try:
        for now, line in reader.read(started + timeout):
            if MARKS[player].search(line):
                result = (now - started) * 1000
                break
    finally:
        reader.close()
        tune_in.end(p, first=signal.SIGTERM if engine(player) else signal.SIGINT)
        tune_in.save_log(f"tunein-{tag}.log", reader)
    return result


def cost_run(url, engine_play, pulse_server, warmup, window):
    """{player: (wake-ups/s, CPU s, played, [(name, wake-ups/s)] busiest threads)} of one shared window."""
    tune_in.check_budget(warmup + window + 30)
    runs = {}
    for player in PLAYERS:
        p = tune_in.spawn(player_argv(player, url, engine_play, warmup + window + 60), env=player_env(pulse_server))
        r = tune_in.Reader(p, keep=bool(tune_in.logs_dir))
        r.start = time.monotonic()
        runs[player] = {"p": p, "r": r, "played": False}

    def pump(until):
        while time.monotonic() < until:
            for player, run in runs.items():
                for _now, line in run["r"].read(min(until, time.monotonic() + 0.05)):
                    if MARKS[player].search(line):
                        run["played"] = True

    pump(time.monotonic() + warmup)
    for run in runs.values():
        run["t0"] = time.monotonic()
        run["switches0"] = thread_switches(run["p"].pid)
        run["cpu0"] = cpu_seconds(run["p"].pid)
    pump(time.monotonic() + window)
    result = {}
    for player, run in runs.items():
        switches1 = thread_switches(run["p"].pid)
        cpu1 = cpu_seconds(run["p"].pid)
        elapsed = time.monotonic() - run["t0"]
        alive = run["p"].poll() is None
        tune_in.end(run["p"], first=signal.SIGTERM if engine(player) else signal.SIGINT)
        run["r"].close()
        tune_in.save_log(f"cost-{player}.log", run["r"])
        if not alive or cpu1 is None or run["cpu0"] is None:
            result[player] = None
            continue
        per_thread = []
        total = 0
        for tid, (name, count) in switches1.items():
            delta = count - run["switches0"].get(tid, (name, 0))[1]
            total += delta
            per_thread.append((f"{name}[{tid}]", delta / elapsed))
        per_thread.sort(key=lambda t: -t[1])
        result[player] = (total / elapsed, cpu1 - run["cpu0"], run["played"], per_thread[:4])
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engine-play", required=True, help="path of the engine_play binary (Release build)")
    parser.add_argument("--compare", help="another engine_play to measure in the same run, as \"before\"")
    parser.add_argument("--window", type=float, default=30, help="seconds over which cost is measured (default 30)")
    parser.add_argument("--warmup", type=float, default=5, help="seconds of playback before the window (default 5)")
    parser.add_argument("--reps", type=int, default=3, help="tune-in runs per player (default 3)")
    parser.add_argument("--timeout", type=float, default=15, help="seconds one tune-in run may take (default 15)")
    parser.add_argument("--settle", type=float, default=8, help="seconds the feed runs before measuring (default 8)")
    parser.add_argument("--budget", type=float, default=8, help="minutes the whole run may take (default 8)")
    parser.add_argument("--logs", help="keep every player's output, with read times, in this folder")
    args = parser.parse_args()
    tune_in.budget_seconds = args.budget * 60
    engine_play = os.path.abspath(args.engine_play)
    if not os.access(engine_play, os.X_OK):
        sys.exit(f"wakeups: {engine_play} is not an executable")
    for tool in ("icecast2", "ffmpeg", "mpv", "gst-launch-1.0", "pulseaudio", "pactl"):
        if not shutil.which(tool):
            sys.exit(f"wakeups: {tool} is missing (scripts/install-deps installs it)")
    if args.compare:
        global compare_engine_play
        compare_engine_play = os.path.abspath(args.compare)
        PLAYERS.append("before")
    if args.logs:
        tune_in.logs_dir = os.path.abspath(args.logs)
        os.makedirs(tune_in.logs_dir, exist_ok=True)

    atexit.register(tune_in.cleanup)
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, tune_in.on_signal)
    tune_in.workdir = tempfile.mkdtemp(prefix="tavelo-wakeups-")
    os.makedirs(os.path.join(tune_in.workdir, "tmp"))
    os.chmod(os.path.join(tune_in.workdir, "tmp"), 0o1777)

    load_before = os.getloadavg()
    _daemon, pulse_server = start_pulseaudio()
    log(f"pulseaudio at {pulse_server}")
    port = tune_in.free_port()
    password = tune_in.secrets.token_hex(16)
    tune_in.start_icecast(port, password)
    feed = tune_in.start_feed(port, password, "/mp3")
    tune_in.wait_for_mount(port, "/mp3", feed)
    url = f"http://127.0.0.1:{port}/mp3"
    log(f"{url} live; letting the feed run {args.settle:.0f} s")
    time.sleep(args.settle)

    times = {p: [] for p in PLAYERS}
    for rep in range(args.reps):
        for player in PLAYERS:
            value = tune_in_run(player, url, engine_play, pulse_server, args.timeout, f"{player}-{rep + 1}")
            times[player].append(value)
            log(f"tune-in {rep + 1}/{args.reps} {player}: " + (f"{value:.0f} ms" if value is not None else "failed"))
            time.sleep(0.3)

    log(f"cost window: {args.warmup:.0f} s warm-up, then {args.window:.0f} s, all players at once")
    costs = cost_run(url, engine_play, pulse_server, args.warmup, args.window)
    load_after = os.getloadavg()

    print()
    print(f"MP3 128k from a loopback Icecast to a PulseAudio null sink; cost over {args.window:.0f} s "
          f"after {args.warmup:.0f} s of playback; tune-in median (min-max) of {args.reps} runs")
    print(f"{'':10}{'wake-ups/s':>12}{'CPU s':>9}{'tune-in ms':>24}   busiest threads (wake-ups/s)")
    for player in PLAYERS:
        c = costs.get(player)
        cells = "      failed         " if c is None else f"{c[0]:12.1f}{c[1]:9.2f}"
        threads = "" if c is None else ", ".join(f"{n} {w:.1f}" for n, w in c[3])
        if c is not None and not c[2]:
            threads += " (no audio!)"
        print(f"{player:10}{cells}{tune_in.fmt_ms(times[player]):>24}   {threads}")
    print()
    print(f"load average: {load_before[0]:.2f} at start, {load_after[0]:.2f} at end, on {os.cpu_count()} cores")
    ok = all(costs.get(p) for p in PLAYERS) and all(tune_in.median_or_none(times[p]) for p in PLAYERS)
    if not ok:
        print("goal: n/a (a player failed)")
        return 1
    peers = PEERS
    low_wake = min(peers, key=lambda p: costs[p][0])
    low_cpu = min(peers, key=lambda p: costs[p][1])
    best_tune = min(peers, key=lambda p: tune_in.median_or_none(times[p]))
    tavelo, tavelo_tune = costs["tavelo"], tune_in.median_or_none(times["tavelo"])
    print(f"wake-ups/s: tavelo {tavelo[0]:.1f} / lowest peer {low_wake} {costs[low_wake][0]:.1f}"
          + (" (goal met)" if tavelo[0] <= costs[low_wake][0] else " (goal missed)"))
    print(f"CPU s: tavelo {tavelo[1]:.2f} / lowest peer {low_cpu} {costs[low_cpu][1]:.2f}")
    print(f"tune-in ms: tavelo {tavelo_tune:.0f} / best peer {best_tune} {tune_in.median_or_none(times[best_tune]):.0f}")
    return 0


if __name__ == "__main__":
    try:
        code = main()
    except RuntimeError as error:
        print(f"wakeups: {error}", file=sys.stderr)
        code = 1
    sys.exit(code)

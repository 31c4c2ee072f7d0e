#!/usr/bin/env python3
"""Tune-in time, CPU time and peak memory of the custom engine next to mpv and
GStreamer's playbin, on a private Icecast server on 127.0.0.1.

The tool starts icecast2 on a free loopback port, feeds an MP3 128k mount, an
AAC 64k ADTS mount, an Ogg Vorbis 48k mount and an Ogg Opus 32k mount with ffmpeg
(a 440 Hz sine, real time), waits until all are live and their burst buffers are
full, and then measures, per mount:

  tune-in  time to the first audio, median of --reps runs (runs interleaved):
           tavelo fast / standard: engine_play (null sink) from play() to its
             "first-rendered" event, the moment the sink rendered its first frames
             (its "first-audio", the prebuffer gate opening, and the time from
             process start to that line, as the peers are timed, are shown too);
           mpv: from process start to the verbose line "starting audio playback"
             (the audio output has been fed its first decoded frames and started);
           playbin (audio-sink "fakesink sync=true", paced like a device): from
             process start to gst-launch's first message that playbin changed
             state to PLAYING (the sink prerolled on the first decoded buffer and
             the network buffering finished, so rendering starts).
  cost     user+system CPU time and peak RSS (the child's own rusage) over
           --cpu-seconds of playback: engine_play --preset standard --sink null
           --seconds N, and mpv / playbin stopped N seconds after they started.

It prints a table and ends with
  tune-in ratio (tavelo standard / best peer): X.XX
the standard preset's median over the best peer's median, the worst of the
mounts, and for each Ogg mount its tavelo standard tune-in over the MP3 mount's
(the goal is at most 1.3). Everything it starts runs in its own process group and is ended on exit,
on a signal, or when the tool's own process dies; the run is bounded (--budget).

usage: tune-in.py --engine-play PATH [--reps 5] [--cpu-seconds 60] [--logs DIR]
"""

import argparse
import atexit
import ctypes
import http.client
import os
import pwd
import grp
import re
import secrets
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

MOUNTS = [("/mp3", "MP3 128k"), ("/aac", "AAC 64k"), ("/ogg", "Ogg Vorbis 48k"), ("/opus", "Ogg Opus 32k")]
FEED_CODECS = {
    "/mp3": ["-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"],
    "/aac": ["-c:a", "aac", "-b:a", "64k", "-content_type", "audio/aac", "-f", "adts"],
    "/ogg": ["-c:a", "libvorbis", "-b:a", "48k", "-content_type", "application/ogg", "-f", "ogg"],
    "/opus": ["-c:a", "libopus", "-b:a", "32k", "-content_type", "audio/ogg", "-f", "ogg"],
}
PLAYERS = ["fast", "standard", "mpv", "playbin"]

ENGINE_MARK = re.compile(r"^t=(\d+) event=first-rendered\b")
ENGINE_GATE = re.compile(r"^t=(\d+) event=first-audio\b")
ENGINE_ERROR = re.compile(r"^t=\d+ event=error\b")
MPV_MARK = re.compile(r"starting audio playback")
PLAYBIN_MARK = re.compile(r'from element "playbin\d*" \(state-changed\).*new-state=\(GstState\)playing')

STARTED = time.monotonic()
children = []          # every Popen this tool started
workdir = None         # private folder: icecast config, logs, engine_play's temporary files
logs_dir = None
budget_seconds = 14 * 60


def log(text):
    print(f"[{time.monotonic() - STARTED:6.1f}s] {text}", file=sys.stderr, flush=True)


def die_with_parent():
    # The child is killed when this tool dies, even by SIGKILL.
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except Exception:
        pass


def spawn(argv, env=None, output=subprocess.PIPE):
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                         start_new_session=True, preexec_fn=die_with_parent, env=env)
    children.append(p)
    return p


def end(p, first=signal.SIGTERM, grace=3.0):
    """Ends the process group of p: `first`, a bounded wait, then SIGKILL. Returns rusage or None."""
    usage = None
    if p.returncode is None:
        try:
            os.killpg(p.pid, first)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            usage = reap(p, block=False)
            if p.returncode is not None:
                break
            time.sleep(0.02)
        if p.returncode is None:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            usage = reap(p, block=True)
    try:
        os.killpg(p.pid, signal.SIGKILL)  # stragglers of the group
    except (ProcessLookupError, PermissionError):
        pass
    if p.stdout:
        p.stdout.close()
    if p in children:
        children.remove(p)
    return usage


def reap(p, block):
    try:
        pid, status, usage = os.wait4(p.pid, 0 if block else os.WNOHANG)
    except ChildProcessError:
        p.returncode = p.returncode if p.returncode is not None else -1
        return None
    if pid == 0:
        return None
    p.returncode = os.waitstatus_to_exitcode(status)
    return usage


def cleanup():
    for p in list(children):
        end(p, grace=1.0)
    if workdir:
        shutil.rmtree(workdir, ignore_errors=True)


def on_signal(signum, _frame):
    log(f"signal {signum}: stopping everything")
    cleanup()
    os._exit(128 + signum)


def check_budget(need_seconds=0):
    if time.monotonic() - STARTED + need_seconds > budget_seconds:
        raise RuntimeError(f"the run would exceed its budget of {budget_seconds:.0f} s")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_get(port, path, limit=512, timeout=2.0):
    """(status, first bytes) of GET http://127.0.0.1:port/path, or (0, b"")."""
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        c.request("GET", path, headers={"User-Agent": "tune-in"})
        r = c.getresponse()
        body = r.read(limit) if r.status == 200 else b""
        c.close()
        return r.status, body
    except (OSError, http.client.HTTPException):
        return 0, b""


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def start_icecast(port, password):
    admin = secrets.token_hex(16)
    root = os.geteuid() == 0
    os.makedirs(os.path.join(workdir, "log"), exist_ok=True)
    config = os.path.join(workdir, "icecast.xml")
    d = xml_escape(workdir)
    with open(config, "w") as f:
        f.write(
            "<icecast>\n"
            "  <location>loopback</location><admin>bench@localhost</admin>\n"
            "  <limits><clients>50</clients><sources>4</sources><queue-size>524288</queue-size>"
            "<client-timeout>30</client-timeout><header-timeout>15</header-timeout>"
            "<source-timeout>10</source-timeout><burst-size>65535</burst-size></limits>\n"
            f"  <authentication><source-password>{password}</source-password>"
            f"<admin-user>admin</admin-user><admin-password>{admin}</admin-password></authentication>\n"
            "  <hostname>127.0.0.1</hostname>\n"
            f"  <listen-socket><port>{port}</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
            "  <fileserve>1</fileserve>\n"
            f"  <paths><basedir>{d}</basedir><logdir>{d}/log</logdir>"
            "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
            f"<pidfile>{d}/icecast.pid</pidfile></paths>\n"
            "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
            "<loglevel>2</loglevel></logging>\n"
            "  <security><chroot>0</chroot>"
            + ("<changeowner><user>nobody</user><group>nogroup</group></changeowner>" if root else "")
            + "</security>\n</icecast>\n")
    if root:
        # The server drops to nobody and must still write its log and pid file.
        uid, gid = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
        for path in (workdir, os.path.join(workdir, "log"), config):
            os.chown(path, uid, gid)
        os.chmod(workdir, 0o755)
    out = open(os.path.join(workdir, "icecast.out"), "wb")
    server = spawn(["icecast2", "-c", config], output=out)
    out.close()
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if server.poll() is not None:
            break
        if http_get(port, "/status-json.xsl")[0] == 200:
            return server
        time.sleep(0.1)
    with open(os.path.join(workdir, "icecast.out"), errors="replace") as f:
        raise RuntimeError("icecast2 did not come up on 127.0.0.1:%d\n%s" % (port, f.read()[-2000:]))


def start_feed(port, password, mount):
    codec = FEED_CODECS[mount]
    out = open(os.path.join(workdir, "feed%s.out" % mount.replace("/", "-")), "wb")
    p = spawn(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re",
               "-f", "lavfi", "-i", "sine=frequency=440", *codec,
               f"icecast://source:{password}@127.0.0.1:{port}{mount}"], output=out)
    out.close()
    return p


def wait_for_mount(port, mount, feed, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if feed.poll() is not None:
            raise RuntimeError(f"the ffmpeg feed of {mount} exited ({feed.returncode})")
        status, body = http_get(port, mount)
        if status == 200 and body:
            return
        time.sleep(0.2)
    raise RuntimeError(f"mount {mount} did not come live")


def player_argv(player, url, engine_play, seconds):
    if player in ("fast", "standard"):
        return [engine_play, "--engine", "custom", "--url", url, "--seconds", str(seconds),
                "--preset", player, "--sink", "null"]
    if player == "mpv":
        return ["mpv", "--no-config", "--no-video", "--ao=null", "--msg-level=all=v", url]
    return ["gst-launch-1.0", "-m", "playbin", f"uri={url}",
            "audio-sink=fakesink sync=true", "video-sink=fakesink"]


def player_env():
    env = dict(os.environ)
    # engine_play keeps its settings in a temporary folder; a killed run leaves it in ours.
    env["TMPDIR"] = os.path.join(workdir, "tmp")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


class Reader:
    """Lines of a child's output with the monotonic time each one was read."""

    def __init__(self, p, keep):
        self.p = p
        self.buffer = b""
        self.keep = keep
        self.lines = []
        os.set_blocking(p.stdout.fileno(), False)
        self.selector = selectors.DefaultSelector()
        self.selector.register(p.stdout, selectors.EVENT_READ)

    def read(self, until):
        """Yields (time, line) until `until` (monotonic) or the output ends."""
        while True:
            left = until - time.monotonic()
            if left <= 0:
                return
            if not self.selector.select(min(left, 0.5)):
                continue
            now = time.monotonic()
            try:
                chunk = os.read(self.p.stdout.fileno(), 65536)
            except BlockingIOError:
                continue
            if not chunk:
                return
            self.buffer += chunk
            *complete, self.buffer = self.buffer.split(b"\n")
            for raw in complete:
                line = raw.decode("utf-8", "replace").rstrip("\r")
                if self.keep:
                    self.lines.append(f"{now - self.start:9.3f} {line}")
                yield now, line

    def close(self):
        self.selector.close()


def save_log(name, reader):
    if logs_dir and reader.lines:
        with open(os.path.join(logs_dir, name), "w") as f:
            f.write("\n".join(reader.lines) + "\n")


def tune_in(player, url, engine_play, timeout, tag):
    """(ms to first audio, extra) or (None, why)."""
    check_budget(timeout + 5)
    started = time.monotonic()
    p = spawn(player_argv(player, url, engine_play, timeout + 5), env=player_env())
    reader = Reader(p, keep=bool(logs_dir))
    reader.start = started
    result, extra = None, {}
    try:
        for now, line in reader.read(started + timeout):
            if player in ("fast", "standard"):
                m = ENGINE_GATE.match(line)
                if m:
                    extra["gate"] = int(m.group(1))
                m = ENGINE_MARK.match(line)
                if m:
                    result = int(m.group(1))
                    extra["wall"] = (now - started) * 1000
                    break
                if ENGINE_ERROR.match(line):
                    extra["why"] = line
                    break
            elif (MPV_MARK if player == "mpv" else PLAYBIN_MARK).search(line):
                result = (now - started) * 1000
                break
    finally:
        reader.close()
        end(p, first=signal.SIGINT if player in ("mpv", "playbin") else signal.SIGTERM)
        save_log(f"tunein-{tag}.log", reader)
    if result is None and "why" not in extra:
        extra["why"] = f"no first audio within {timeout:.0f} s"
    return result, extra


def cost_runs(url, engine_play, seconds, tag):
    """{player: (cpu seconds, peak RSS KiB, played)} for standard, mpv and playbin at once."""
    check_budget(seconds + 20)
    runs = {}
    for player in ("standard", "mpv", "playbin"):
        started = time.monotonic()
        p = spawn(player_argv(player, url, engine_play, seconds), env=player_env())
        r = Reader(p, keep=bool(logs_dir))
        r.start = started
        runs[player] = [p, r, started, False, None]
    deadline = max(run[2] for run in runs.values()) + seconds
    marks = {"standard": ENGINE_MARK, "mpv": MPV_MARK, "playbin": PLAYBIN_MARK}
    while time.monotonic() < deadline + 15:
        open_runs = [(k, v) for k, v in runs.items() if v[4] is None]
        if not open_runs:
            break
        for player, run in open_runs:
            p, r, started = run[0], run[1], run[2]
            for _now, line in r.read(time.monotonic() + 0.05):
                if marks[player].search(line):
                    run[3] = True
            if player == "standard":
                # engine_play stops by itself after --seconds; collect it when it has.
                usage = reap(p, block=False)
                if p.returncode is not None:
                    run[4] = usage
                elif time.monotonic() > started + seconds + 15:
                    run[4] = end(p)
            elif time.monotonic() >= started + seconds:
                run[4] = end(p, first=signal.SIGINT)
    result = {}
    for player, (p, r, _s, played, usage) in runs.items():
        if usage is None:
            usage = end(p)
        r.close()
        save_log(f"cost-{tag}-{player}.log", r)
        if usage is None:
            result[player] = None
        else:
            result[player] = (usage.ru_utime + usage.ru_stime, usage.ru_maxrss, played)
    return result


def fmt_ms(values):
    ok = [v for v in values if v is not None]
    if not ok:
        return "failed"
    text = f"{statistics.median(ok):7.0f} ({min(ok):.0f}-{max(ok):.0f})"
    if len(ok) < len(values):
        text += f" {len(ok)}/{len(values)} ok"
    return text


def median_or_none(values):
    ok = [v for v in values if v is not None]
    return statistics.median(ok) if ok else None


def main():
    global workdir, logs_dir, budget_seconds
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engine-play", required=True, help="path of the engine_play binary (Release build)")
    parser.add_argument("--reps", type=int, default=5, help="tune-in runs per player and mount (default 5)")
    parser.add_argument("--timeout", type=float, default=15, help="seconds one tune-in run may take (default 15)")
    parser.add_argument("--cpu-seconds", type=float, default=60, help="playback seconds of the cost runs (default 60)")
    parser.add_argument("--settle", type=float, default=10,
                        help="seconds the feeds run before measuring, so the server's burst is full (default 10)")
    parser.add_argument("--budget", type=float, default=14, help="minutes the whole run may take (default 14)")
    parser.add_argument("--logs", help="keep every player's output, with read times, in this folder")
    args = parser.parse_args()
    budget_seconds = args.budget * 60
    engine_play = os.path.abspath(args.engine_play)
    if not os.access(engine_play, os.X_OK):
        sys.exit(f"tune-in: {engine_play} is not an executable")
    for tool in ("icecast2", "ffmpeg", "mpv", "gst-launch-1.0"):
        if not shutil.which(tool):
            sys.exit(f"tune-in: {tool} is missing (scripts/install-deps installs it)")
    if args.logs:
        logs_dir = os.path.abspath(args.logs)
        os.makedirs(logs_dir, exist_ok=True)

    atexit.register(cleanup)
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, on_signal)

    workdir = tempfile.mkdtemp(prefix="tavelo-tune-in-")
    os.makedirs(os.path.join(workdir, "tmp"))
    os.chmod(os.path.join(workdir, "tmp"), 0o1777)
    load_before = os.getloadavg()
    port = free_port()
    password = secrets.token_hex(16)
    start_icecast(port, password)
    log(f"icecast2 on 127.0.0.1:{port}")
    feeds = {mount: start_feed(port, password, mount) for mount, _ in MOUNTS}
    for mount, _ in MOUNTS:
        wait_for_mount(port, mount, feeds[mount])
    log(f"all mounts live; letting the feeds run {args.settle:.0f} s")
    time.sleep(args.settle)

    times = {(m, p): [] for m, _ in MOUNTS for p in PLAYERS}
    gates = {m: [] for m, _ in MOUNTS}
    walls = {m: [] for m, _ in MOUNTS}
    for rep in range(args.reps):
        for mount, _ in MOUNTS:
            url = f"http://127.0.0.1:{port}{mount}"
            for player in PLAYERS:
                if feeds[mount].poll() is not None:
                    raise RuntimeError(f"the ffmpeg feed of {mount} stopped")
                value, extra = tune_in(player, url, engine_play, args.timeout,
                                       f"{mount[1:]}-{player}-{rep + 1}")
                times[(mount, player)].append(value)
                if player == "standard":
                    gates[mount].append(extra.get("gate"))
                    walls[mount].append(extra.get("wall"))
                shown = f"{value:.0f} ms" if value is not None else extra.get("why")
                log(f"run {rep + 1}/{args.reps} {mount} {player}: {shown}")
                time.sleep(0.3)

    costs = {}
    for mount, _ in MOUNTS:
        log(f"cost runs on {mount} ({args.cpu_seconds:.0f} s, three players at once)")
        costs[mount] = cost_runs(f"http://127.0.0.1:{port}{mount}", engine_play, args.cpu_seconds, mount[1:])
    load_after = os.getloadavg()

    # --- report ---
    names = {"fast": "tavelo fast (first-rendered)", "standard": "tavelo standard (first-rendered)",
             "mpv": "mpv (\"starting audio playback\")", "playbin": "playbin (state PLAYING)"}
    width = 40
    print()
    print(f"Tune-in, ms: median (min-max) of {args.reps} runs")
    print(f"{'':{width}}" + "".join(f"{label:>28}" for _, label in MOUNTS))
    for player in PLAYERS:
        print(f"{names[player]:{width}}" + "".join(f"{fmt_ms(times[(m, player)]):>28}" for m, _ in MOUNTS))
        if player == "standard":
            print(f"{'  its first-audio (gate opened)':{width}}" + "".join(f"{fmt_ms(gates[m]):>28}" for m, _ in MOUNTS))
            print(f"{'  first-rendered from process start':{width}}"
                  + "".join(f"{fmt_ms(walls[m]):>28}" for m, _ in MOUNTS))
    ratios = {}
    for mount, label in MOUNTS:
        peers = {p: median_or_none(times[(mount, p)]) for p in ("mpv", "playbin")}
        peers = {p: v for p, v in peers.items() if v is not None}
        standard = median_or_none(times[(mount, "standard")])
        if peers and standard is not None:
            best = min(peers, key=peers.get)
            ratios[mount] = (standard / peers[best], best, peers[best], standard, median_or_none(walls[mount]))
    print()
    print(f"Cost over {args.cpu_seconds:.0f} s of playback (null output): CPU user+sys s / peak RSS MiB")
    print(f"{'':{width}}" + "".join(f"{label:>28}" for _, label in MOUNTS))
    for player, name in (("standard", "tavelo standard"), ("mpv", "mpv"), ("playbin", "playbin")):
        cells = []
        for mount, _ in MOUNTS:
            c = costs[mount].get(player)
            if c is None:
                cells.append("failed")
            else:
                cells.append(f"{c[0]:6.2f} s / {c[1] / 1024:6.1f} MiB" + ("" if c[2] else " (no audio!)"))
        print(f"{name:{width}}" + "".join(f"{cell:>28}" for cell in cells))
    print()
    print(f"load average: {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f} at start, "
          f"{load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f} at end, on {os.cpu_count()} cores")
    for mount, label in MOUNTS:
        if mount in ratios:
            r, best, peer, standard, wall = ratios[mount]
            print(f"{label}: tavelo standard {standard:.0f} ms / best peer {best} {peer:.0f} ms = {r:.2f}"
                  + (f" (from process start like the peers: {wall:.0f} ms = {wall / peer:.2f})" if wall else ""))
        else:
            print(f"{label}: no ratio (a player never played)")
    mp3_standard = median_or_none(times[("/mp3", "standard")])
    for mount, label in MOUNTS:
        if mount in ("/ogg", "/opus"):
            standard = median_or_none(times[(mount, "standard")])
            if standard is None or not mp3_standard:
                print(f"{label} / MP3 128k (tavelo standard): n/a")
            else:
                print(f"{label} / MP3 128k (tavelo standard): {standard:.0f} ms / {mp3_standard:.0f} ms = "
                      f"{standard / mp3_standard:.2f} (goal <= 1.30)")
    if len(ratios) != len(MOUNTS):
        print("tune-in ratio (tavelo standard / best peer): n/a")
        return 1
    print(f"tune-in ratio (tavelo standard / best peer): {max(r[0] for r in ratios.values()):.2f}")
    return 0


if __name__ == "__main__":
    try:
        code = main()
    except RuntimeError as error:
        print(f"tune-in: {error}", file=sys.stderr)
        code = 1
    sys.exit(code)

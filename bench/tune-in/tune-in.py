#!/usr/bin/env python3
"""Tune-in time of the whole Tavelo program next to mpv and GStreamer's playbin,
each timed the same way: from process start to the first audible sound on one
private PulseAudio server; and the memory and CPU each costs while it plays.

The tool starts icecast2 on a free loopback port, feeds an MP3 128k mount, an
AAC 64k ADTS mount, an Ogg Vorbis 48k mount and an Ogg Opus 32k mount with ffmpeg
(a 440 Hz sine, real time), writes a live HLS stream with ffmpeg's HLS muxer (AAC
64k in MPEG-TS, 2 s segments, a window of 5, old segments deleted) served by a
plain HTTP server on another loopback port, a private PulseAudio daemon with one null sink and
a private session bus, and records the null sink's monitor all along (parec,
10 ms fragments). Then, per mount:

  tune-in  process start to the first audible chunk on the sink's monitor (a
           sample above -30 dBFS, placed within its fragment), median of --reps
           runs, the players interleaved; before each run the monitor has been
           silent for 0.2 s:
             tavelo   the program (--program), headless, with a link
                      "tavelo://play?name=…&url=…" on its command line, its own
                      home (kept across runs, as a user's is) and the session bus;
                      with --system-engine that home's settings pick the
                      system player engine (GStreamer's playbin) instead
                      (--system-engine compare: only --compare's home);
             before   another build of the program (--compare), the same way;
             engine   engine_play --preset standard --sink pulse (the engine alone);
             mpv      mpv --no-config --no-video --ao=pulse;
             playbin  gst-launch-1.0 playbin with pulsesink.
           One untimed round comes first (caches, the program's first-run files).
           With --connect-times the Icecast mounts are reached through a loopback
           relay in this tool, which notes when each player connects; a table then
           shows the time from connecting to the audible sound (the part that does
           not depend on how fast a player starts).
  cost     each player alone on the MP3 mount, --rounds times interleaved: after
           --warmup seconds of playback, its PSS, USS (private memory) and RSS from
           /proc/PID/smaps_rollup (the median of five samples a second apart), and
           its user+system CPU seconds a second of playback; medians of the rounds.
           PSS shares each library page among the processes mapping it (other
           engineers' builds and tests included); USS does not depend on them.

It prints tables and ends with the goal lines:
  tune-in ratio (tavelo / best peer): X.XX        the worst of the mounts (goal <= 1.25)
  headless PSS (tavelo / mpv): X.XX                (goal <= 1.00)
and, for each Ogg mount, the engine's tune-in over its MP3 tune-in (goal <= 1.3).
Everything it starts runs in its own process group and is ended on exit, on a
signal, or when the tool's own process dies; the run is bounded (--budget).

usage: tune-in.py --program PATH [--compare PATH] [--engine-play PATH] [--system-engine [compare]] [--reps 5]
                  [--rounds 3] [--warmup 8] [--mounts mp3,aac,ogg,opus,hls] [--logs DIR]
                  [--connect-times]
"""

import argparse
import array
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
import threading
import time
import urllib.parse

MOUNTS = [("/mp3", "MP3 128k"), ("/aac", "AAC 64k"), ("/ogg", "Ogg Vorbis 48k"), ("/opus", "Ogg Opus 32k"),
          ("/hls", "HLS AAC 64k")]
HLS_SEGMENT_SECONDS = 2
FEED_CODECS = {
    "/mp3": ["-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"],
    "/aac": ["-c:a", "aac", "-b:a", "64k", "-content_type", "audio/aac", "-f", "adts"],
    "/ogg": ["-c:a", "libvorbis", "-b:a", "48k", "-content_type", "application/ogg", "-f", "ogg"],
    "/opus": ["-c:a", "libopus", "-b:a", "32k", "-content_type", "audio/ogg", "-f", "ogg"],
}
PEERS = ["mpv", "playbin"]

# Log lines other tools still key on (bench/wakeups): engine_play's reports, mpv's
# and playbin's own "started" messages. They come before the sound is audible.
ENGINE_MARK = re.compile(r"^t=(\d+) event=first-rendered\b")
ENGINE_GATE = re.compile(r"^t=(\d+) event=first-audio\b")
ENGINE_ERROR = re.compile(r"^t=\d+ event=error\b")
MPV_MARK = re.compile(r"starting audio playback")
PLAYBIN_MARK = re.compile(r'from element "playbin\d*" \(state-changed\).*new-state=\(GstState\)playing')

SINK = "bench"
MONITOR_RATE = 48000
AUDIBLE = 1036       # -30 dBFS in signed 16-bit samples; the feed's sine peaks near -18 dBFS
SILENCE_BEFORE = 0.2  # seconds of silence on the monitor before a run starts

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


def start_hls():
    """(feed, server, port) of a live HLS stream: ffmpeg writes the window into a
    folder, a plain HTTP server serves it on loopback."""
    folder = os.path.join(workdir, "hls")
    os.makedirs(folder)
    out = open(os.path.join(workdir, "feed-hls.out"), "wb")
    feed = spawn(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re",
                  "-f", "lavfi", "-i", "sine=frequency=440", "-c:a", "aac", "-b:a", "64k",
                  "-f", "hls", "-hls_time", str(HLS_SEGMENT_SECONDS), "-hls_list_size", "5",
                  "-hls_flags", "delete_segments", "-hls_segment_type", "mpegts",
                  "-hls_segment_filename", os.path.join(folder, "seg%d.ts"), os.path.join(folder, "index.m3u8")],
                 output=out)
    out.close()
    port = free_port()
    out = open(os.path.join(workdir, "hls-server.out"), "wb")
    server = spawn([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder, str(port)],
                   output=out)
    out.close()
    return feed, server, port


def wait_for_hls(port, feed, server, timeout=30):
    """Waits until the window lists three segments: every player then has its pick."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for p, what in ((feed, "the ffmpeg HLS feed"), (server, "the HLS server")):
            if p.poll() is not None:
                raise RuntimeError(f"{what} exited ({p.returncode})")
        status, body = http_get(port, "/index.m3u8", limit=8192)
        if status == 200 and body.count(b"#EXTINF") >= 3:
            return
        time.sleep(0.2)
    raise RuntimeError("the HLS window did not fill")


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


def player_argv(player, url, tools):
    if player in ("tavelo", "before"):
        link = "tavelo://play?" + urllib.parse.urlencode({"name": "Bench", "url": url}, quote_via=urllib.parse.quote)
        return [tools[player], link]
    if player == "engine":
        return [tools["engine"], "--engine", "custom", "--url", url, "--seconds", "3600",
                "--preset", "standard", "--sink", "pulse"]
    if player == "mpv":
        return ["mpv", "--no-config", "--no-video", "--ao=pulse", "--msg-level=all=v", url]
    return ["gst-launch-1.0", "-m", "playbin", f"uri={url}", "audio-sink=pulsesink", "video-sink=fakesink"]


def player_env(pulse_server=None, home=None, bus=None):
    env = dict(os.environ)
    # engine_play keeps its settings in a temporary folder; a killed run leaves it in ours.
    env["TMPDIR"] = os.path.join(workdir, "tmp")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    if pulse_server:
        env["PULSE_SERVER"] = pulse_server
    if bus:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus
    if home:
        # The program's own home: its settings, data and cache, kept across its runs.
        env["HOME"] = home
        for variable, folder in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                                 ("XDG_CACHE_HOME", ".cache")):
            env[variable] = os.path.join(home, folder)
        env["TAVELO_LOG"] = "stderr"
        env["XDG_RUNTIME_DIR"] = os.path.join(home, "runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def start_pulseaudio():
    """(process, server string) of a private PulseAudio daemon with one null sink."""
    runtime = os.path.join(workdir, "pulse-runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    env["XDG_RUNTIME_DIR"] = runtime
    env.pop("PULSE_SERVER", None)
    out = open(os.path.join(workdir, "pulseaudio.out"), "wb")
    daemon = spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                    "--use-pid-file=no", "--log-target=stderr",
                    "-L", f"module-null-sink sink_name={SINK}",
                    "-L", "module-native-protocol-unix auth-anonymous=1"], env=env, output=out)
    out.close()
    server = "unix:" + os.path.join(runtime, "pulse", "native")
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if daemon.poll() is not None:
            break
        if subprocess.run(["pactl", "-s", server, "set-default-sink", SINK], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=5).returncode == 0:
            return daemon, server
        time.sleep(0.2)
    with open(os.path.join(workdir, "pulseaudio.out"), errors="replace") as f:
        raise RuntimeError("pulseaudio did not come up\n" + f.read()[-2000:])


def start_session_bus():
    """The address of a private D-Bus session bus."""
    path = os.path.join(workdir, "bus")
    p = spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address=unix:path={path}"],
              output=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if p.poll() is not None:
            break
        if os.path.exists(path):
            return f"unix:path={path}"
        time.sleep(0.05)
    raise RuntimeError("dbus-daemon did not come up")


class Monitor:
    """The null sink's monitor, recorded all along: when sound became audible."""

    def __init__(self, server):
        self.p = spawn(["parec", "-s", server, "-d", f"{SINK}.monitor", "--raw", "--format=s16le",
                        f"--rate={MONITOR_RATE}", "--channels=1", "--latency-msec=10"])
        os.set_blocking(self.p.stdout.fileno(), False)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.p.stdout, selectors.EVENT_READ)
        self.odd = b""
        self.quiet_since = None
        if self.wait_silence(10) is None:
            raise RuntimeError("the sink's monitor gave no samples")

    def chunks(self, until):
        """Yields (time read, samples) until `until` (monotonic)."""
        while True:
            left = until - time.monotonic()
            if left <= 0:
                return
            if not self.selector.select(min(left, 0.2)):
                if self.p.poll() is not None:
                    raise RuntimeError("parec stopped recording the monitor")
                continue
            now = time.monotonic()
            try:
                data = os.read(self.p.stdout.fileno(), 1 << 16)
            except BlockingIOError:
                continue
            if not data:
                raise RuntimeError("parec stopped recording the monitor")
            data = self.odd + data
            cut = len(data) - len(data) % 2
            self.odd = data[cut:]
            yield now, array.array("h", data[:cut])

    def wait_silence(self, timeout):
        """Reads until the monitor has been silent SILENCE_BEFORE seconds; the time waited or None."""
        started = time.monotonic()
        quiet = 0
        for _now, samples in self.chunks(started + timeout):
            if any(abs(v) >= AUDIBLE for v in samples):
                quiet = 0
            else:
                quiet += len(samples)
            if quiet >= SILENCE_BEFORE * MONITOR_RATE:
                return time.monotonic() - started
        return None

    def first_audible(self, until, between=None):
        """The monotonic time of the first audible sample before `until`, or None;
        `between` runs after each fragment."""
        for now, samples in self.chunks(until):
            if between:
                between()
            for i, v in enumerate(samples):
                if v >= AUDIBLE or v <= -AUDIBLE:
                    # The chunk was read when its last sample arrived.
                    return now - (len(samples) - i) / MONITOR_RATE
        return None


class Relay:
    """A loopback relay to the Icecast server that notes when each client connected."""

    def __init__(self, target_port):
        self.target = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.accepted = []  # monotonic times
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            now = time.monotonic()
            with self.lock:
                self.accepted.append(now)
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target), timeout=5)
                upstream.settimeout(None)
            except OSError:
                client.close()
                continue
            for a, b in ((client, upstream), (upstream, client)):
                a.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                threading.Thread(target=self.pump, args=(a, b), daemon=True).start()

    @staticmethod
    def pump(source, sink):
        try:
            while True:
                data = source.recv(1 << 16)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def first_after(self, since):
        with self.lock:
            return next((t for t in self.accepted if t >= since), None)


relay = None  # the Relay when --connect-times is given


MARKS = {"engine": ENGINE_MARK, "mpv": MPV_MARK, "playbin": PLAYBIN_MARK,
         "tavelo": re.compile(r"engine play station="), "before": re.compile(r"engine play station=")}


class Output:
    """A player's output, read as it comes: into its log file, with the time its
    own "started" line was read."""

    def __init__(self, p, path, mark):
        self.p, self.mark, self.marked = p, mark, None
        self.file = open(path, "wb")
        self.buffer = b""
        os.set_blocking(p.stdout.fileno(), False)

    def poll(self):
        while True:
            try:
                data = os.read(self.p.stdout.fileno(), 1 << 16)
            except BlockingIOError:
                return
            if not data:
                return
            now = time.monotonic()
            self.file.write(data)
            if self.marked is None:
                self.buffer += data
                *lines, self.buffer = self.buffer.split(b"\n")
                if any(self.mark.search(line.decode("utf-8", "replace")) for line in lines):
                    self.marked = now

    def close(self):
        self.file.close()


def tune_in(player, url, tools, monitor, env, timeout, tag):
    """(ms from process start to audible sound, ms to the player's own "started" line, ms from its
    first connection through the relay to audible sound), None when not seen."""
    check_budget(timeout + 10)
    if monitor.wait_silence(10) is None:
        raise RuntimeError("the monitor never fell silent between runs")
    started = time.monotonic()
    p = spawn(player_argv(player, url, tools), env=env)
    output = Output(p, os.path.join(logs_dir or workdir, f"tunein-{tag}.log"), MARKS[player])
    try:
        heard = monitor.first_audible(started + timeout, output.poll)
    finally:
        output.poll()
        end(p, first=signal.SIGINT if player in PEERS else signal.SIGTERM, grace=10)
        output.close()
    ms = lambda t: None if t is None else (t - started) * 1000
    connected = relay.first_after(started) if relay and "/hls" not in url and heard is not None else None
    return ms(heard), ms(output.marked), None if connected is None else (heard - connected) * 1000


def rollup(pid):
    """{field: KiB} of /proc/PID/smaps_rollup."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 3 and parts[-1] == "kB":
                    fields[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        pass
    return fields


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime


def cost(player, url, tools, monitor, env, warmup, tag):
    """(PSS MiB, USS MiB, RSS MiB, CPU s a second, audible) of one player alone, or None."""
    check_budget(warmup + 20)
    monitor.wait_silence(10)
    started = time.monotonic()
    p = spawn(player_argv(player, url, tools), env=env)
    output = Output(p, os.path.join(logs_dir or workdir, f"cost-{tag}.log"), MARKS[player])
    try:
        audible = monitor.first_audible(started + 15, output.poll) is not None
        for _ in monitor.chunks(started + warmup):
            output.poll()
        cpu0, t0 = cpu_seconds(p.pid), time.monotonic()
        samples = []
        for _ in range(5):
            for _ in monitor.chunks(time.monotonic() + 1):
                output.poll()
            r = rollup(p.pid)
            if r:
                samples.append(r)
        cpu1, t1 = cpu_seconds(p.pid), time.monotonic()
        if p.poll() is not None or len(samples) < 5 or cpu0 is None or cpu1 is None:
            return None
        mib = lambda values: statistics.median(values) / 1024
        return (mib([s["Pss"] for s in samples]),
                mib([s.get("Private_Clean", 0) + s.get("Private_Dirty", 0) for s in samples]),
                mib([s["Rss"] for s in samples]), (cpu1 - cpu0) / (t1 - t0), audible)
    finally:
        output.poll()
        end(p, first=signal.SIGINT if player in PEERS else signal.SIGTERM, grace=10)
        output.close()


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
    global workdir, logs_dir, budget_seconds, relay
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="path of the Tavelo program (Release build)")
    parser.add_argument("--compare", help="another build of the program, measured in the same run as \"before\"")
    parser.add_argument("--engine-play", help="path of engine_play: the engine alone as a player too")
    parser.add_argument("--reps", type=int, default=5, help="tune-in runs per player and mount (default 5)")
    parser.add_argument("--rounds", type=int, default=3, help="cost runs per player (default 3)")
    parser.add_argument("--warmup", type=float, default=8, help="seconds of playback before a cost sample (default 8)")
    parser.add_argument("--mounts", default="mp3,aac,ogg,opus,hls",
                        help="mounts to time (default mp3,aac,ogg,opus,hls)")
    parser.add_argument("--timeout", type=float, default=15, help="seconds one tune-in run may take (default 15)")
    parser.add_argument("--settle", type=float, default=10,
                        help="seconds the feeds run before measuring, so the server's burst is full (default 10)")
    parser.add_argument("--budget", type=float, default=20, help="minutes the whole run may take (default 20)")
    parser.add_argument("--logs", help="keep every player's output in this folder")
    parser.add_argument("--system-engine", nargs="?", const="all", choices=["all", "compare"],
                        help="the program and --compare play through the system player engine; "
                             "with 'compare' only --compare does (both engines of one build in one run)")
    parser.add_argument("--connect-times", action="store_true",
                        help="reach the Icecast mounts through a relay that notes each connection")
    args = parser.parse_args()
    budget_seconds = args.budget * 60
    tools = {"tavelo": os.path.abspath(args.program)}
    if args.compare:
        tools["before"] = os.path.abspath(args.compare)
    if args.engine_play:
        tools["engine"] = os.path.abspath(args.engine_play)
    for name, path in tools.items():
        if not os.access(path, os.X_OK):
            sys.exit(f"tune-in: {path} is not an executable")
    for tool in ("icecast2", "ffmpeg", "mpv", "gst-launch-1.0", "pulseaudio", "pactl", "parec", "dbus-daemon"):
        if not shutil.which(tool):
            sys.exit(f"tune-in: {tool} is missing (scripts/install-deps installs it)")
    wanted = [m.strip() for m in args.mounts.split(",") if m.strip()]
    mounts = [(m, label) for m, label in MOUNTS if m[1:] in wanted]
    if not mounts:
        sys.exit(f"tune-in: no known mount in {args.mounts}")
    players = [p for p in ("tavelo", "before", "engine") if p in tools] + PEERS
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
    _daemon, pulse = start_pulseaudio()
    bus = start_session_bus()
    monitor = Monitor(pulse)
    envs = {p: player_env(pulse) for p in players}
    for program in ("tavelo", "before"):
        if program in tools:
            home = os.path.join(workdir, f"home-{program}")
            os.makedirs(home)
            envs[program] = player_env(pulse, home=home, bus=bus)
            if args.system_engine == "all" or (args.system_engine == "compare" and program == "before"):
                settings = os.path.join(envs[program]["XDG_CONFIG_HOME"], "tavelo", "settings.json")
                os.makedirs(os.path.dirname(settings), exist_ok=True)
                with open(settings, "w") as f:
                    f.write('{"useExperimentalEngine": false}\n')
    port = free_port()
    password = secrets.token_hex(16)
    start_icecast(port, password)
    log(f"icecast2 on 127.0.0.1:{port}, pulseaudio at {pulse}")
    feeds = {mount: start_feed(port, password, mount) for mount, _ in mounts if mount != "/hls"}
    if args.connect_times:
        relay = Relay(port)
    listen = relay.port if relay else port
    urls = {mount: f"http://127.0.0.1:{listen}{mount}" for mount, _ in mounts}
    if "/hls" in urls:
        feeds["/hls"], hls_server, hls_port = start_hls()
        urls["/hls"] = f"http://127.0.0.1:{hls_port}/index.m3u8"
    for mount, _ in mounts:
        if mount == "/hls":
            wait_for_hls(hls_port, feeds[mount], hls_server)
        else:
            wait_for_mount(port, mount, feeds[mount])
    log(f"mounts live; letting the feeds run {args.settle:.0f} s")
    time.sleep(args.settle)

    times = {(m, p): [] for m, _ in mounts for p in players}
    marks = {(m, p): [] for m, _ in mounts for p in players}
    after_connect = {(m, p): [] for m, _ in mounts for p in players}
    for rep in range(args.reps + 1):
        for mount, _ in mounts:
            url = urls[mount]
            for player in players:
                if feeds[mount].poll() is not None:
                    raise RuntimeError(f"the ffmpeg feed of {mount} stopped")
                value, mark, heard_after = tune_in(player, url, tools, monitor, envs[player], args.timeout,
                                                   f"{mount[1:]}-{player}-{rep}")
                if rep:
                    times[(mount, player)].append(value)
                    marks[(mount, player)].append(mark)
                    after_connect[(mount, player)].append(heard_after)
                shown = f"{value:.0f} ms" if value is not None else "no audible sound"
                shown += f" (its own line at {mark:.0f} ms)" if mark is not None else ""
                log(f"{'warm-up' if not rep else f'run {rep}/{args.reps}'} {mount} {player}: {shown}")

    costs = {p: [] for p in players}
    url = urls[mounts[0][0]]
    for rnd in range(args.rounds):
        for player in players:
            c = cost(player, url, tools, monitor, envs[player], args.warmup, f"{player}-{rnd + 1}")
            costs[player].append(c)
            log(f"cost {rnd + 1}/{args.rounds} {player}: "
                + ("failed" if c is None else f"PSS {c[0]:.1f} MiB, USS {c[1]:.1f} MiB, RSS {c[2]:.1f} MiB"))
    load_after = os.getloadavg()

    # --- report ---
    names = {"tavelo": "tavelo (the program)", "before": "before (--compare)", "engine": "engine_play standard",
             "mpv": "mpv", "playbin": "playbin"}
    width = 24
    print()
    print(f"Tune-in, process start to audible sound, ms: median (min-max) of {args.reps} runs")
    print(f"{'':{width}}" + "".join(f"{label:>24}" for _, label in mounts))
    for player in players:
        print(f"{names[player]:{width}}" + "".join(f"{fmt_ms(times[(m, player)]):>24}" for m, _ in mounts))
    print()
    print("Each player's own line, process start to the line, ms (not the measure: these come before the sound)")
    lines = {"tavelo": "engine asked to play", "before": "engine asked to play", "engine": "first-rendered",
             "mpv": "starting audio playback", "playbin": "state PLAYING"}
    for player in players:
        print(f"{names[player]:{width}}" + "".join(f"{fmt_ms(marks[(m, player)]):>24}" for m, _ in mounts)
              + f"   {lines[player]}")
    if relay:
        print()
        print("Connection to audible sound, ms (through the relay; not for HLS)")
        for player in players:
            print(f"{names[player]:{width}}"
                  + "".join(f"{fmt_ms(after_connect[(m, player)]) if m != '/hls' else '-':>24}" for m, _ in mounts))
    print()
    print(f"Cost playing {mounts[0][1]} alone, after {args.warmup:.0f} s: median of {args.rounds} rounds")
    print(f"{'':{width}}{'PSS MiB':>10}{'USS MiB':>10}{'RSS MiB':>10}{'CPU s/s':>10}")
    medians = {}
    for player in players:
        ok = [c for c in costs[player] if c is not None]
        if not ok:
            print(f"{names[player]:{width}}{'failed':>10}")
            continue
        medians[player] = [statistics.median(c[i] for c in ok) for i in range(4)]
        m = medians[player]
        note = "" if all(c[4] for c in ok) else "  (no audible sound!)"
        print(f"{names[player]:{width}}{m[0]:10.1f}{m[1]:10.1f}{m[2]:10.1f}{m[3]:10.3f}{note}")
    print()
    print(f"load average: {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f} at start, "
          f"{load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f} at end, on {os.cpu_count()} cores")
    worst = None
    for mount, label in mounts:
        peers = {p: median_or_none(times[(mount, p)]) for p in PEERS}
        peers = {p: v for p, v in peers.items() if v is not None}
        tavelo = median_or_none(times[(mount, "tavelo")])
        if not peers or tavelo is None:
            print(f"{label}: no ratio (a player was never heard)")
            worst = float("inf")
            continue
        best = min(peers, key=peers.get)
        ratio = tavelo / peers[best]
        worst = ratio if worst is None else max(worst, ratio)
        print(f"{label}: tavelo {tavelo:.0f} ms / best peer {best} {peers[best]:.0f} ms = {ratio:.2f}")
    if "engine" in tools and ("/mp3", "MP3 128k") in mounts:
        mp3 = median_or_none(times[("/mp3", "engine")])
        for mount, label in mounts:
            if mount in ("/ogg", "/opus"):
                engine = median_or_none(times[(mount, "engine")])
                if engine is not None and mp3:
                    print(f"{label} / MP3 128k (engine): {engine:.0f} ms / {mp3:.0f} ms = {engine / mp3:.2f} (goal <= 1.30)")
    print(f"tune-in ratio (tavelo / best peer): " + ("n/a" if worst in (None, float("inf")) else f"{worst:.2f}")
          + " (goal <= 1.25)")
    if "tavelo" in medians and "mpv" in medians:
        print(f"headless PSS (tavelo / mpv): {medians['tavelo'][0]:.1f} / {medians['mpv'][0]:.1f} MiB = "
              f"{medians['tavelo'][0] / medians['mpv'][0]:.2f} (goal <= 1.00)")
    return 0 if worst not in (None, float("inf")) else 1


if __name__ == "__main__":
    try:
        code = main()
    except RuntimeError as error:
        print(f"tune-in: {error}", file=sys.stderr)
        code = 1
    sys.exit(code)

#!/usr/bin/env python3
"""Time from a local Icecast's return to audio again, for the custom engine and for mpv.

Starts icecast2 on a free loopback port with an ffmpeg sine feed (MP3 128k), plays the mount,
kills the server for a few seconds, starts it again (same port, feed restarted), and measures
from the moment the mount serves data again to the player's audio again:
  tavelo: engine_play's first "buffering value=false" / "first-audio" line after it stalled;
  mpv:    after it stalled, its time-pos (observed over the JSON IPC socket) takes a new value
          and keeps advancing, i.e. decoded audio is flowing to the output again.

mpv runs as a user would set it up for a radio stream that may drop: ffmpeg's own http
reconnect, allowed to keep trying through an outage:
  --stream-lavf-o=reconnect=1,reconnect_streamed=1,reconnect_at_eof=1,
      reconnect_on_network_error=1,reconnect_on_http_error=[4xx,5xx],reconnect_delay_max=30
(plus --no-config --ytdl=no --cache=no --ao=null). mpv re-opening the URL itself does not help
here: with --loop-playlist=inf it quits once the re-open is refused, and with --loop-file=inf it
stays idle and never resumes. ffmpeg retries on a doubling schedule (0, 1, 3, 7, 15 s), so mpv's
figure depends on where the server's return falls in that schedule.

The engine's figure follows its own retry schedule (attempts 2, 7, 16 s after the drop) and
its prebuffer: a reconnect collects what the buffering setting asks for (--preset), and a
restarted mount's burst holds only the audio fed since its return, so the standard setting
waits for a few seconds of audio to arrive in real time where the fast one starts at once.

Every wait has a deadline; a failed run is reported and skipped; all processes are killed on exit.

usage: reconnect_bench.py [--engine-play PATH] [--down SECONDS] [--runs N] [--preset fast|standard|stable]
"""
import argparse, json, os, secrets, shutil, signal, socket, subprocess, sys, tempfile, threading, time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Icecast:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tavelo-reconnect-")
        os.makedirs(self.dir + "/log")
        self.port = free_port()
        self.password = secrets.token_hex(8)
        self.server = self.feed = None
        owner = "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" if os.geteuid() == 0 else ""
        if os.geteuid() == 0:
            shutil.chown(self.dir, "nobody", "nogroup")
            shutil.chown(self.dir + "/log", "nobody", "nogroup")
        with open(self.dir + "/icecast.xml", "w") as f:
            f.write(f"""<icecast><location>loopback</location><admin>bench@localhost</admin>
<limits><clients>20</clients><sources>4</sources><burst-size>65535</burst-size><source-timeout>10</source-timeout></limits>
<authentication><source-password>{self.password}</source-password><admin-user>admin</admin-user><admin-password>{self.password}</admin-password></authentication>
<hostname>127.0.0.1</hostname><listen-socket><port>{self.port}</port><bind-address>127.0.0.1</bind-address></listen-socket>
<paths><basedir>{self.dir}</basedir><logdir>{self.dir}/log</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>1</loglevel></logging>
<security><chroot>0</chroot>{owner}</security></icecast>
""")
        self.url = f"http://127.0.0.1:{self.port}/live.mp3"

    def start(self):
        self.server = subprocess.Popen(["icecast2", "-c", self.dir + "/icecast.xml"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        self.feed = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440",
             "-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3",
             f"icecast://source:{self.password}@127.0.0.1:{self.port}/live.mp3"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self.wait_mount()

    def wait_mount(self, seconds=15):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(self.url, timeout=1) as r:
                    if r.read(1024):
                        return time.monotonic()
            except Exception:
                pass
            time.sleep(0.05)
        raise RuntimeError("mount did not come up")

    def kill(self):
        for p in (self.feed, self.server):
            if p and p.poll() is None:
                p.kill()
                p.wait()

    def close(self):
        self.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def run_tavelo(engine_play, ice, down, preset):
    proc = subprocess.Popen([engine_play, "--engine", "custom", "--url", ice.url, "--sink", "null",
                             "--preset", preset, "--seconds", str(int(down + 140))],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    audio_times, stall_times = [], []
    ended = []
    cond = threading.Condition()

    def reader():
        for line in proc.stdout:
            now = time.monotonic()
            with cond:
                if "event=first-audio" in line or ("event=buffering" in line and "value=false" in line):
                    audio_times.append(now)
                elif "event=buffering" in line and "value=true" in line:
                    stall_times.append(now)
                cond.notify_all()
        with cond:
            ended.append(True)
            cond.notify_all()
    threading.Thread(target=reader, daemon=True).start()
    try:
        with cond:
            if not cond.wait_for(lambda: audio_times or ended, 20) or not audio_times:
                raise RuntimeError("engine_play: no audio at first")
        time.sleep(2)
        killed = time.monotonic()
        ice.kill()
        time.sleep(down)
        with cond:
            if not any(t > killed for t in stall_times):
                raise RuntimeError("engine_play: did not stall while the server was down")
            stalled = next(t for t in stall_times if t > killed)
        back = ice.start()

        def resumed():
            return [t for t in audio_times if t > stalled]
        with cond:
            if not cond.wait_for(lambda: resumed() or ended, 90) or not resumed():
                raise RuntimeError("engine_play: no audio after the server came back")
            return max(0.0, resumed()[0] - back)
    finally:
        proc.kill()
        proc.wait()


class MpvIpc:
    """One connection to mpv's JSON IPC socket.

    A reader thread splits the stream into lines: replies go to the command waiting on their
    request_id, events (with their arrival time) to `events`, so nothing interleaved is lost.
    """

    def __init__(self, sock_path, proc, seconds=10):
        deadline = time.monotonic() + seconds
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(sock_path)
                break
            except OSError:
                self.sock.close()
                if proc.poll() is not None:
                    raise RuntimeError("mpv: exited before its IPC socket came up")
                if time.monotonic() > deadline:
                    raise RuntimeError("mpv: IPC socket did not come up")
                time.sleep(0.05)
        self.cond = threading.Condition()
        self.replies = {}
        self.events = []  # (arrival time, message)
        self.closed = False
        self.next_id = 1
        threading.Thread(target=self._reader, daemon=True).start()

    def _reader(self):
        buf = b""
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                buf += data
                while b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    try:
                        msg = json.loads(line)
                    except ValueError:
                        continue
                    now = time.monotonic()
                    with self.cond:
                        if "event" in msg:
                            self.events.append((now, msg))
                        elif "request_id" in msg:
                            self.replies[msg["request_id"]] = msg
                        self.cond.notify_all()
        except OSError:
            pass
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def command(self, *args, timeout=2.0):
        with self.cond:
            rid = self.next_id
            self.next_id += 1
        try:
            self.sock.sendall((json.dumps({"command": list(args), "request_id": rid}) + "\n").encode())
        except OSError:
            return None
        with self.cond:
            self.cond.wait_for(lambda: rid in self.replies or self.closed, timeout)
            return self.replies.pop(rid, None)

    def get(self, prop):
        reply = self.command("get_property", prop)
        return reply.get("data") if reply and reply.get("error") == "success" else None

    def observe(self, prop):
        with self.cond:
            oid = self.next_id
        reply = self.command("observe_property", oid, prop)
        if not reply or reply.get("error") != "success":
            raise RuntimeError(f"mpv: cannot observe {prop}")

    def changes(self, prop, since=0.0):
        """(time, value) of every change of `prop` that arrived after `since` (caller holds cond)."""
        return [(t, m.get("data")) for t, m in self.events
                if t > since and m.get("event") == "property-change" and m.get("name") == prop]

    def wait(self, predicate, seconds):
        """Waits until predicate() (called with cond held) is true or mpv is gone; returns it."""
        with self.cond:
            self.cond.wait_for(lambda: predicate() or self.closed, seconds)
            return predicate()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


# ffmpeg's http protocol retries a dropped live stream itself, waiting 0, 1, 3, 7, 15 s between
# tries and giving up once the next wait would exceed reconnect_delay_max (so 2 gives up after
# about a second, before any real outage ends, and mpv then quits at EOF). 30 keeps it trying for
# about 26 s. The http-error retry covers the server answering 404 before the source is back.
MPV_RECONNECT = ("reconnect=1,reconnect_streamed=1,reconnect_at_eof=1,reconnect_on_network_error=1,"
                 "reconnect_on_http_error=[4xx,5xx],reconnect_delay_max=30")


def run_mpv(ice, down):
    sock_path = os.path.join(ice.dir, "mpv.sock")
    proc = subprocess.Popen(["mpv", "--no-config", "--no-video", "--ao=null", "--no-terminal", "--cache=no",
                             "--ytdl=no", f"--stream-lavf-o={MPV_RECONNECT}",
                             f"--input-ipc-server={sock_path}", ice.url],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ipc = None
    try:
        ipc = MpvIpc(sock_path, proc)
        ipc.observe("time-pos")
        ipc.observe("core-idle")

        def positions(since=0.0):
            return [(t, v) for t, v in ipc.changes("time-pos", since) if isinstance(v, (int, float))]
        if not ipc.wait(lambda: any(v >= 0.5 for _, v in positions()), 20):
            raise RuntimeError("mpv: no audio at first")
        time.sleep(2)
        killed = time.monotonic()
        ice.kill()
        time.sleep(down)

        # The outage must have stopped playback (core idle, or the position frozen for a while).
        with ipc.cond:
            if ipc.closed:
                raise RuntimeError("mpv: quit while the server was down")
            idle = [t for t, v in ipc.changes("core-idle", killed) if v is True]
            moved = positions(killed)
            last_move = moved[-1][0] if moved else killed
            stalled = idle[0] if idle else (last_move if time.monotonic() - last_move > 1.0 else None)
            if stalled is None:
                raise RuntimeError("mpv: still playing when the server came back (outage too short?)")
            before = [v for t, v in positions() if t <= stalled]
            stalled_pos = before[-1] if before else None
        back = ice.start()

        # Audio again: after the stall the position takes a new value and then advances past it
        # (a re-opened stream may restart near 0, so "past the old position" is not required).
        def resumed():
            moves = [(t, v) for t, v in positions(stalled) if v != stalled_pos]
            for i, (t, v) in enumerate(moves):
                if any(w > v for _, w in moves[i + 1:]):
                    return t
            return None
        if not ipc.wait(lambda: resumed() is not None, 90):
            raise RuntimeError("mpv: no audio after the server came back"
                               + (" (mpv quit)" if proc.poll() is not None else ""))
        with ipc.cond:
            return max(0.0, resumed() - back)
    finally:
        if ipc:
            ipc.close()
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def median(values):
    values = sorted(values)
    n = len(values)
    return (values[n // 2] + values[(n - 1) // 2]) / 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine-play", default=os.environ.get("ENGINE_PLAY", "build/bench/engine_play/engine_play"))
    parser.add_argument("--down", type=float, default=5.0)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--preset", default="standard",
                        help="the engine's buffering setting: fast, standard or stable (default standard)")
    args = parser.parse_args()
    # A SIGTERM unwinds like Ctrl-C, so the players and servers are killed on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    results = {"tavelo": [], "mpv": []}
    for run in range(args.runs):
        for name in ("tavelo", "mpv"):
            ice = Icecast()
            try:
                ice.start()
                t = run_tavelo(args.engine_play, ice, args.down, args.preset) if name == "tavelo" else run_mpv(ice, args.down)
                results[name].append(t)
                print(f"run={run + 1} player={name} audio-again-after-server-back={t:.2f}s", flush=True)
            except (RuntimeError, OSError) as e:
                print(f"run={run + 1} player={name} failed: {e}", flush=True)
            finally:
                ice.close()
    for name in ("tavelo", "mpv"):
        figure = f"{median(results[name]):.2f}s" if results[name] else "none"
        print(f"{name} median: {figure} ({len(results[name])}/{args.runs} runs)")
    if not results["tavelo"] or not results["mpv"]:
        print("reconnect ratio (tavelo / mpv): n/a")
        return 1
    tavelo, mpv = median(results["tavelo"]), median(results["mpv"])
    print(f"reconnect ratio (tavelo / mpv): {tavelo / mpv:.2f}" if mpv > 0 else "reconnect ratio (tavelo / mpv): inf")
    return 0


if __name__ == "__main__":
    sys.exit(main())

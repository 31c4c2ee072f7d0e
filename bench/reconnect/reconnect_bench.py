#!/usr/bin/env python3
"""Time from a local Icecast's return to audio again, for the custom engine and for mpv.

Starts icecast2 on a free loopback port with an ffmpeg sine feed, plays the mount,
kills the server for a few seconds, starts it again (same port, feed restarted),
and measures from the moment the mount is back to the player's audio again:
  tavelo: engine_play's next "buffering value=false" / "first-audio" line;
  mpv:    its playback position moving again (polled over its IPC socket).

usage: reconnect_bench.py [--engine-play PATH] [--down SECONDS] [--runs N]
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


def run_tavelo(engine_play, ice, down):
    proc = subprocess.Popen([engine_play, "--engine", "custom", "--url", ice.url, "--sink", "null",
                             "--seconds", str(int(down + 90))],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    audio_times = []
    cond = threading.Condition()

    def reader():
        for line in proc.stdout:
            if "event=first-audio" in line or ("event=buffering" in line and "value=false" in line):
                with cond:
                    audio_times.append(time.monotonic())
                    cond.notify_all()
    threading.Thread(target=reader, daemon=True).start()
    try:
        with cond:
            if not cond.wait_for(lambda: audio_times, 20):
                raise RuntimeError("engine_play: no audio at first")
        time.sleep(2)
        ice.kill()
        time.sleep(down)
        back = ice.start()
        with cond:
            if not cond.wait_for(lambda: audio_times and audio_times[-1] > back, 90):
                raise RuntimeError("engine_play: no audio after the server came back")
            return [t for t in audio_times if t > back][0] - back
    finally:
        proc.kill()
        proc.wait()


def mpv_query(sock_path, prop):
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(0.5)
            s.connect(sock_path)
            s.sendall((json.dumps({"command": ["get_property", prop]}) + "\n").encode())
            data = s.recv(4096).decode().splitlines()
            for line in data:
                msg = json.loads(line)
                if "error" in msg:
                    return msg.get("data")
    except (OSError, ValueError):
        return None
    return None


def run_mpv(ice, down):
    sock_path = os.path.join(ice.dir, "mpv.sock")
    proc = subprocess.Popen(["mpv", "--no-video", "--ao=null", "--no-terminal", "--cache=no",
                             "--stream-lavf-o=reconnect=1,reconnect_streamed=1,reconnect_delay_max=2",
                             f"--input-ipc-server={sock_path}", ice.url],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def position():
        v = mpv_query(sock_path, "time-pos")
        return v if isinstance(v, (int, float)) else None
    try:
        deadline = time.monotonic() + 20
        while (position() or 0) < 0.5:
            if time.monotonic() > deadline:
                raise RuntimeError("mpv: no audio at first")
            time.sleep(0.05)
        time.sleep(2)
        ice.kill()
        time.sleep(down)
        stalled_at = position()
        back = ice.start()
        # Audio again: the position moves past where it stood when the server came back.
        base = position() if position() is not None else stalled_at
        deadline = back + 90
        last = base
        while time.monotonic() < deadline:
            p = position()
            if p is not None and last is not None and p > last + 0.2:
                return time.monotonic() - back
            if p is not None and last is None:
                last = p
            time.sleep(0.02)
        raise RuntimeError("mpv: no audio after the server came back")
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--engine-play", default=os.environ.get("ENGINE_PLAY", "build/bench/engine_play/engine_play"))
    parser.add_argument("--down", type=float, default=5.0)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    results = {"tavelo": [], "mpv": []}
    for run in range(args.runs):
        for name in ("tavelo", "mpv"):
            ice = Icecast()
            try:
                ice.start()
                t = run_tavelo(args.engine_play, ice, args.down) if name == "tavelo" else run_mpv(ice, args.down)
                results[name].append(t)
                print(f"run={run + 1} player={name} audio-again-after-server-back={t:.2f}s", flush=True)
            finally:
                ice.close()
    tavelo = sorted(results["tavelo"])[len(results["tavelo"]) // 2]
    mpv = sorted(results["mpv"])[len(results["mpv"]) // 2]
    print(f"tavelo median: {tavelo:.2f}s")
    print(f"mpv median: {mpv:.2f}s")
    print(f"reconnect ratio (tavelo / mpv): {tavelo / mpv:.2f}" if mpv > 0 else "reconnect ratio (tavelo / mpv): inf")


if __name__ == "__main__":
    sys.exit(main())

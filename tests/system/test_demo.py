# SPDX-License-Identifier: MIT
"""The main job as a newcomer sees it: the simulated board's one capture,
shared by vshare, streams MJPEG over HTTP, behind a login the demo makes and
prints, to any number of clients and to pages in a real browser."""

import contextlib
import os
import re
import signal
import socket
import subprocess
import time
from base64 import b64encode
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import http_site
from cdp import Browser
from pictures import ffmpeg_gray, picture_size, sequences_in_gray
from test_liveview_page import FRAME_NUMBER

SERVE = Path(__file__).resolve().parents[2] / "demo" / "serve.sh"
# A part of the body, byte for byte as vcapture's own -mjpeg-http frame.
PART = re.compile(rb"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: (\d+)\r\n"
                  rb"X-Timestamp: \d+\.\d+\r\n\r\n")
CLOSING = b"--frame--\r\n\r\n"
SNAPSHOT_NAME = re.compile(r'inline; filename="camboard-\d{8}-\d{6}\.jpg"')


class Demo:
    """demo/serve.sh, the part of tools/demo.sh after the build, with this
    build's programs, in a session of its own."""

    def __init__(self, programs, work, settings=None, cwd=None):
        self.programs, self.work = programs, work
        self.sim = work / "sim"
        self.port = http_site.free_port()
        paths = [SERVE, work, programs.path("vcapture"), programs.path("vshare"), self.preload]
        if cwd is not None:
            # As a user types it: every path relative to where they are.
            paths = [os.path.relpath(p, cwd) for p in paths]
        script, work_dir, *files = (str(p) for p in paths)
        self.output = work.parent / f"serve-{self.port}.out"
        with open(self.output, "wb") as output:
            self.proc = subprocess.Popen(
                ["bash", script, str(self.port), work_dir, *files, "127.0.0.1",
                 *programs.emulator],
                cwd=cwd, stdout=output, stderr=subprocess.STDOUT,
                start_new_session=True,
                # Simulator settings reach vcapture through vshare.
                env={**os.environ, **(settings or {})},
                # As from a terminal, even where this test runs with SIGINT
                # ignored (started in the background), which the script
                # could not undo.
                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        deadline = time.time() + 60
        while "Ctrl-C stops the server" not in self.printed():
            assert self.proc.poll() is None and time.time() < deadline, self.printed()
            time.sleep(0.1)
        self.login = (work / "login").read_text().strip()
        self.url = f"http://{self.login}@127.0.0.1:{self.port}/"

    def printed(self):
        return self.output.read_text(errors="replace")

    def request(self, path, login=True):
        """The request for `path`, with the demo's login or none."""
        field = f"Authorization: Basic {b64encode(self.login.encode()).decode()}\r\n"
        return f"GET {path} HTTP/1.0\r\n{field if login else ''}\r\n".encode()

    @property
    def preload(self):
        return str(self.programs.libdir / "libboardsim.so")

    def accepts(self):
        return http_site.accepts(self.port)

    def get(self, path, login=True):
        """One whole response: status line, head fields and body."""
        return http_site.get(self.port, path, request=self.request(path, login))

    def processes(self):
        """Every process that serves this demo's site or streams from its board:
        the script, vshare and vcapture."""
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                environ = (entry / "environ").read_bytes().split(b"\0")
                cmdline = (entry / "cmdline").read_bytes().split(b"\0")
            except OSError:
                continue  # gone meanwhile, or not ours to read
            if (f"BOARDSIM_DIR={self.sim}".encode() in environ
                    or any(a.startswith(str(self.work).encode()) for a in cmdline)):
                found.append((int(entry.name), b" ".join(cmdline).decode(errors="replace")))
        return found

    def vcaptures(self):
        """The vcapture processes: vshare runs its one with -pipe."""
        return [c for _, c in self.processes() if "-pipe" in c.split()]

    def streamons(self):
        trace = self.sim / "trace"
        lines = trace.read_text().splitlines() if trace.exists() else []
        return sum(l.startswith("VIDIOC_STREAMON") for l in lines)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=10)
        # A process may end by itself between the look and the kill.
        for pid, _ in self.processes():
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)


class Viewer:
    """A client of the stream that reads the body part by part."""

    def __init__(self, demo):
        self.sock = socket.create_connection(("127.0.0.1", demo.port), timeout=60)
        self.sock.sendall(demo.request("/stream"))
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self._more()
        self.head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)

    def _more(self):
        chunk = self.sock.recv(65536)
        assert chunk, self.buffer[:200]
        self.buffer += chunk

    def parts(self, count):
        """The next `count` pictures of the body."""
        pictures = []
        while len(pictures) < count:
            match = PART.match(self.buffer)
            if match is None:
                assert len(self.buffer) < 200 and b"--frame\r\n".startswith(self.buffer[:9]), \
                    self.buffer[:200]
                self._more()
                continue
            end = match.end() + int(match.group(1))
            if len(self.buffer) < end + 2:
                self._more()
                continue
            assert self.buffer[end:end + 2] == b"\r\n"
            pictures.append(self.buffer[match.end():end])
            self.buffer = self.buffer[end + 2:]
        return pictures

    def read_to(self, picture, limit=100):
        """Reads on up to this picture; whether it came within `limit` parts."""
        return any(self.parts(1)[0] == picture for _ in range(limit))

    def rest(self):
        """The body's whole pictures until the server closes the connection,
        and what follows the last of them."""
        self.sock.settimeout(60)
        while chunk := self.sock.recv(65536):
            self.buffer += chunk
        pictures = []
        while match := PART.match(self.buffer):
            end = match.end() + int(match.group(1))
            if len(self.buffer) < end + 2:
                break
            pictures.append(self.buffer[match.end():end])
            self.buffer = self.buffer[end + 2:]
        return pictures, self.buffer

    def close(self):
        self.sock.close()


def sequence_numbers(pictures, tmp_path):
    """The frame numbers the simulator drew into 640x480 JPEG pictures."""
    path = tmp_path / "pictures.mjpeg"
    path.write_bytes(b"".join(pictures))
    return sequences_in_gray(ffmpeg_gray(["-f", "mjpeg"], path), 640, 480)


def wait_for(condition, seconds=60):
    deadline = time.time() + seconds
    while not condition() and time.time() < deadline:
        time.sleep(0.2)
    return condition()


@pytest.fixture
def demo(programs, tmp_path):
    demo = Demo(programs, tmp_path / "work")
    yield demo
    demo.stop()


@pytest.fixture
def server(demo):
    return demo.url, demo.sim


# --- the server script ---------------------------------------------------------------------

def test_server_script_takes_paths_relative_to_where_it_runs(programs, tmp_path):
    # As tools/demo.sh runs it, from the top of the clone.
    demo = Demo(programs, tmp_path / "work", cwd=SERVE.parents[1])
    try:
        status, _, body = demo.get("/snapshot")
        assert status.split()[1] == "200" and body[:2] == b"\xff\xd8"
    finally:
        demo.stop()


def test_server_script_ends_everything_when_vshare_dies(demo):
    viewer = Viewer(demo)
    viewer.parts(1)
    sharers = [pid for pid, c in demo.processes() if "-vcapture" in c.split()]
    assert len(sharers) == 1, demo.processes()
    os.kill(sharers[0], signal.SIGKILL)
    # Not a site that answers 503 to everyone: the script says so and ends.
    assert demo.proc.wait(timeout=60) == 1
    assert wait_for(lambda: demo.processes() == [], 10), demo.processes()
    assert not demo.accepts()
    viewer.rest()  # the stream ends instead of hanging
    viewer.close()


def test_server_script_prints_the_url_with_a_login_of_its_own(programs, tmp_path):
    demo = Demo(programs, tmp_path / "work")
    try:
        user, password = demo.login.split(":")
        assert user == "admin" and re.fullmatch(r"[a-z2-9]{16}", password), demo.login
        assert (f"open http://127.0.0.1:{demo.port}/ in a browser, in as many tabs as you "
                f"like,\nand log in as admin with the password {password}\n"
                f"(or open http://admin:{password}@127.0.0.1:{demo.port}/).") in demo.printed()
        # Nothing without it; a second demo gets a password of its own.
        assert demo.get("/snapshot", login=False)[0].split()[1] == "401"
        assert demo.get("/", login=False)[0].split()[1] == "401"
        other = Demo(programs, tmp_path / "other")
        other.stop()
        assert other.login != demo.login
    finally:
        demo.stop()


# --- the snapshot ---------------------------------------------------------------------------

def test_snapshot_is_one_whole_jpeg_picture(demo, tmp_path):
    status, fields, body = demo.get("/snapshot")
    assert status.split()[1] == "200"
    assert fields["Content-Type"] == "image/jpeg"
    assert int(fields["Content-Length"]) == len(body)
    assert SNAPSHOT_NAME.fullmatch(fields["Content-Disposition"]), fields
    assert body[:2] == b"\xff\xd8" and body[-2:] == b"\xff\xd9"
    assert picture_size(body, tmp_path) == "640,480"
    # The snapshot started a capture of its own, which stops after it.
    assert demo.streamons() == 1
    assert wait_for(lambda: demo.vcaptures() == []), demo.vcaptures()


def test_snapshot_while_a_stream_runs_is_a_frame_of_the_same_capture(demo, tmp_path):
    viewer = Viewer(demo)
    seen = viewer.parts(2)
    with ThreadPoolExecutor(1) as pool:
        snapshot = pool.submit(demo.get, "/snapshot")
        # The viewer reads on meanwhile, so that it takes every frame.
        while not snapshot.done():
            seen += viewer.parts(1)
        seen += viewer.parts(3)
        status, fields, body = snapshot.result()
    viewer.close()
    assert status.split()[1] == "200" and fields["Content-Type"] == "image/jpeg"
    assert int(fields["Content-Length"]) == len(body)
    # The very picture the stream's viewer got: one capture serves both.
    assert body in seen[2:]
    assert demo.streamons() == 1


def test_snapshot_without_a_camera_is_an_error_not_an_empty_picture(programs, tmp_path):
    demo = Demo(programs, tmp_path / "work", {"BOARDSIM_OPEN_ERRNO": "ENODEV"})
    try:
        status, fields, body = demo.get("/snapshot")
    finally:
        demo.stop()
    assert status.split()[1:3] == ["503", "Service"]
    assert fields["Content-Type"].startswith("text/plain") and b"\xff\xd8" not in body


def test_camera_held_by_another_streamer_is_an_error_status_not_a_hang(demo):
    # The camera serves one streamer at a time: another program holds it.
    cmd, executable = demo.programs.command(
        "vcapture", ["640", "480", "-format", "jpeg", "-out", "/dev/null", "-quiet"],
        preload=demo.preload)
    env = {**os.environ, "BOARDSIM_DIR": str(demo.sim)}
    if not demo.programs.emulator:
        env["LD_PRELOAD"] = demo.preload
    holder = subprocess.Popen(cmd, executable=executable, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        assert wait_for(lambda: demo.streamons() == 1), "the other streamer did not start"
        status, fields, body = demo.get("/snapshot")
        assert status.split()[1:3] == ["503", "Service"]
        assert fields["Content-Type"].startswith("text/plain") and b"\xff\xd8" not in body
    finally:
        holder.terminate()
        holder.wait(timeout=60)
    # Once the camera is free again, the live view plays.
    viewer = Viewer(demo)
    assert len(viewer.parts(2)) == 2
    viewer.close()


# --- the stream ---------------------------------------------------------------------------------

def test_stream_is_a_multipart_body_of_whole_pictures(demo):
    viewer = Viewer(demo)
    assert viewer.head.startswith(b"HTTP/1.1 200 ")
    assert b"\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n" in viewer.head
    for picture in viewer.parts(3):
        assert picture[:2] == b"\xff\xd8" and picture[-2:] == b"\xff\xd9"
    viewer.close()


def test_viewers_at_once_get_the_same_frames_of_one_capture(demo, tmp_path):
    first = Viewer(demo)
    first.parts(2)
    second = Viewer(demo)
    joined = second.parts(2)[-1]
    # The first viewer's socket kept the frames it was sent meanwhile: it
    # reads them up to the picture at which the second one is.
    assert first.read_to(joined)
    # Both read at once, as two browsers do.
    with ThreadPoolExecutor(2) as pool:
        a, b = pool.map(lambda viewer: viewer.parts(8), (first, second))
    assert len(demo.vcaptures()) == 1 and demo.streamons() == 1
    seqs_a, seqs_b = sequence_numbers(a, tmp_path), sequence_numbers(b, tmp_path)
    for seqs in (seqs_a, seqs_b):
        assert seqs == sorted(seqs) and len(set(seqs)) == len(seqs), seqs
    common = set(seqs_a) & set(seqs_b)
    assert len(common) >= 4, (seqs_a, seqs_b)
    # The same frame is the same picture, byte for byte, for every viewer.
    for seq in common:
        assert a[seqs_a.index(seq)] == b[seqs_b.index(seq)]
    first.close()
    # One viewer gone, the other plays on; with the last gone, the capture stops.
    assert len(second.parts(3)) == 3
    second.close()
    assert wait_for(lambda: demo.vcaptures() == []), demo.vcaptures()
    assert demo.streamons() == 1


@pytest.mark.parametrize("sig, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_a_stop_signal_ends_the_server_and_every_stream(demo, sig, status):
    # Two clients stream, another holds a connection whose request the server
    # is still waiting for.
    viewers = [Viewer(demo), Viewer(demo)]
    for viewer in viewers:
        viewer.parts(2)
    idle = socket.create_connection(("127.0.0.1", demo.port), timeout=60)
    assert len(demo.vcaptures()) == 1, demo.processes()
    with ThreadPoolExecutor(2) as pool:
        # The viewers read on while the server stops, as browsers do.
        ends = pool.map(Viewer.rest, viewers)
        demo.proc.send_signal(sig)  # to the script alone, as kill(1) would
        ended = demo.proc.wait(timeout=60)
        ends = list(ends)
    for pictures, after in ends:
        # Every body ends with the closing boundary, after whole parts.
        assert after == CLOSING, after[:200]
        assert all(p[:2] == b"\xff\xd8" and p[-2:] == b"\xff\xd9" for p in pictures)
    assert wait_for(lambda: demo.processes() == [], 10), demo.processes()
    assert ended == status
    assert not demo.accepts()
    with idle:
        idle.settimeout(30)
        try:
            while idle.recv(65536):
                pass  # the connection ends instead of hanging
        except ConnectionResetError:
            pass  # still queued, not yet taken, when the server stopped listening


def test_browser_tabs_show_frames_that_change(server):
    url, sim = server
    browser = Browser(port=http_site.free_port())
    try:
        browser.call("Page.navigate", url=url)
        tabs = [browser.tab, browser.open_tab(url)]
        frames = [[], []]
        deadline = time.time() + 90
        while time.time() < deadline and min(len(f) for f in frames) < 3:
            time.sleep(0.5)
            for i, tab in enumerate(tabs):
                shown = tab.evaluate(FRAME_NUMBER)
                if shown is not None and shown >= 0 and (not frames[i] or shown != frames[i][-1]):
                    frames[i].append(shown)
        for shown in frames:
            assert len(shown) >= 3, frames
            assert shown == sorted(shown) and len(set(shown)) == len(shown)
        shot = browser.call("Page.captureScreenshot", format="png")
        assert len(shot["data"]) > 1000
    finally:
        browser.close()
    trace = (sim / "trace").read_text().splitlines()
    assert sum(l.startswith("VIDIOC_DQBUF index") for l in trace) >= 3
    # Both tabs played from one capture.
    assert sum(l.startswith("VIDIOC_STREAMON") for l in trace) == 1

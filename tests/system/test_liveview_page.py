# SPDX-License-Identifier: MIT
"""The live view's page in real browsers, headless Chromium and Firefox ESR,
served by vshare with logins on: it plays the stream in its plain <img>,
fits a phone's screen and a desktop's, says when the camera is busy and
plays again once it is back, and its button saves a named picture; without
scripts the picture still plays."""

import json
import re
import socket
import subprocess
import time
from base64 import b64encode
from pathlib import Path

import pytest

import http_site
from bidi import Firefox
from cdp import Browser
from test_vcapture_stream import board_command, vcapture_for_peer

WWW = Path(__file__).resolve().parents[2] / "liveview" / "www"
USER, PASSWORD = "viewer", "pw-4711"

# The number the simulator draws into the top band of each picture, read
# from what the page's <img> shows now: 32 blocks, light (in any colour
# channel) for 1, most significant first; -1 while it shows nothing. A new
# canvas each time: Firefox's keeps drawing the first part it drew.
FRAME_NUMBER = """(() => {
  const view = document.getElementById("view");
  if (!view || !view.complete || view.naturalWidth === 0) return -1;
  const canvas = document.createElement("canvas");
  canvas.width = view.naturalWidth;
  canvas.height = view.naturalHeight;
  const context = canvas.getContext("2d");
  context.drawImage(view, 0, 0);
  const row = context.getImageData(0, 8, canvas.width, 1).data;
  const block = Math.floor(canvas.width / 32);
  let number = 0;
  for (let bit = 0; bit < 32; bit++) {
    const at = (bit * block + (block >> 1)) * 4;
    number = number * 2 + (Math.max(row[at], row[at + 1], row[at + 2]) > 128 ? 1 : 0);
  }
  return number;
})()"""
STATE = """JSON.stringify(document.body ? [document.body.dataset.state,
  document.getElementById("state").textContent] : ["", ""])"""
LAYOUT = """JSON.stringify((() => {
  const box = (id) => document.getElementById(id).getBoundingClientRect();
  return {scroll: document.documentElement.scrollWidth, width: innerWidth,
          height: innerHeight, view: [box("view").left, box("view").right],
          button: box("snapshot").bottom};
})())"""


def bound(programs, seconds):
    """A time limit with room for the sanitizers and the emulator."""
    return seconds * (4 if programs.emulator else 2 if programs.sanitized else 1)


class LiveView:
    """vshare serving the page from liveview/www on loopback, with one login."""

    def __init__(self, board, tmp_path):
        self.board = board
        users = tmp_path / "users"
        made = board.programs.run("vshare", "-passwd", USER, "-users", users,
                                  input=f"{PASSWORD}\n".encode())
        assert made.returncode == 0, made.stderr
        self.port = http_site.free_port()
        self.url = f"http://{USER}:{PASSWORD}@127.0.0.1:{self.port}/"
        run = tmp_path / "run"
        run.mkdir()
        self.errors = tmp_path / "vshare.err"
        cmd, kwargs = board_command(board, "vshare", "-listen", f"127.0.0.1:{self.port}",
                                    "-www", str(WWW), "-users", str(users),
                                    "-socket", str(run / "vshare.sock"),
                                    "-vcapture", self.vcapture(tmp_path))
        with open(self.errors, "wb") as err:
            self.proc = subprocess.Popen(*cmd, **kwargs, stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.time() + bound(board.programs, 30)
        while not http_site.accepts(self.port):
            assert self.proc.poll() is None and time.time() < deadline, self.errors.read_text()
            time.sleep(0.1)

    def vcapture(self, tmp_path):
        return vcapture_for_peer(self.board, tmp_path)

    def page(self, path="/"):
        """The page's HTML (or another answer's body) as the server sends
        it, with the login."""
        login = b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            s.sendall(f"GET {path} HTTP/1.0\r\nAuthorization: Basic {login}\r\n\r\n".encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        return data.split(b"\r\n\r\n", 1)[1].decode()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=bound(self.board.programs, 30))


class Chromium:
    def __init__(self, downloads):
        self.browser = Browser(port=http_site.free_port())
        self.browser.call("Browser.setDownloadBehavior", behavior="allow",
                          downloadPath=str(downloads))

    def disable_scripts(self):
        self.browser.call("Emulation.setScriptExecutionDisabled", value=True)

    def open(self, url, width, height):
        self.browser.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                          deviceScaleFactor=1, mobile=width < 600)
        self.browser.call("Page.navigate", url=url)

    def evaluate(self, expression):
        return self.browser.evaluate(expression)

    def close(self):
        self.browser.close()


class FirefoxEsr:
    def __init__(self, downloads):
        self.browser = Firefox(port=http_site.free_port(), downloads=downloads)

    def open(self, url, width, height):
        self.browser.set_viewport(width, height)
        self.browser.navigate(url)

    def evaluate(self, expression):
        return self.browser.evaluate(expression)

    def close(self):
        self.browser.close()


@pytest.fixture
def live_view(board, tmp_path):
    view = LiveView(board, tmp_path)
    yield view
    view.close()


@pytest.fixture(params=[Chromium, FirefoxEsr], ids=["chromium", "firefox"])
def browser(request, tmp_path):
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    opened = request.param(downloads)
    opened.downloads = downloads
    yield opened
    opened.close()


def wait_for(check, seconds, what):
    """Polls `check` until it gives something true; that value."""
    deadline = time.time() + seconds
    while True:
        value = check()
        if value:
            return value
        assert time.time() < deadline, what
        time.sleep(0.25)


def state_of(browser):
    return tuple(json.loads(browser.evaluate(STATE) or '["", ""]'))


def plays(browser, seconds):
    """Whether the picture shows ever newer frames: three in a row."""
    seen = []

    def newer():
        number = browser.evaluate(FRAME_NUMBER)
        if number is not None and number >= 0 and (not seen or number > seen[-1]):
            seen.append(number)
        return len(seen) >= 3
    return wait_for(newer, seconds, f"the picture does not play: {seen}")


LIVE = re.compile(r"Live( · \d+\.\d fps)? · 1 viewer")


@pytest.mark.parametrize("width, height", [(390, 844), (1280, 800)], ids=["phone", "desktop"])
def test_the_page_plays_and_fits_the_screen(browser, live_view, width, height):
    # The stream in the HTML itself, so that it plays without scripts too.
    assert '<img id="view" src="/stream?advance_headers=1"' in live_view.page()
    browser.open(live_view.url, width, height)
    limit = bound(live_view.board.programs, 60)
    state = wait_for(lambda: state_of(browser)[0] == "live" and state_of(browser), limit,
                     "the page does not say live")
    assert LIVE.fullmatch(state[1]), state
    plays(browser, limit)
    layout = json.loads(browser.evaluate(LAYOUT))
    # Nothing wider than the screen; the picture takes its width, and the
    # button is on the first screen.
    assert layout["scroll"] <= layout["width"], layout
    assert 0 <= layout["view"][0] and layout["view"][1] <= layout["width"], layout
    assert layout["view"][1] - layout["view"][0] >= 0.9 * min(layout["width"], 1280), layout
    assert layout["button"] <= layout["height"], layout


def test_the_page_says_the_camera_is_busy_and_plays_once_it_is_back(browser, live_view):
    board = live_view.board
    cmd, kwargs = board_command(board, "vcapture", "64", "48", "-quiet")
    holder = subprocess.Popen(*cmd, **kwargs, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    limit = bound(board.programs, 60)
    try:
        wait_for(lambda: "VIDIOC_STREAMON = 0" in board.trace(), limit, "no other streamer")
        browser.open(live_view.url, 390, 844)
        # The stream stays while the camera is unavailable: the page says
        # why, in the server's words, and does not reconnect.
        state = wait_for(lambda: state_of(browser)[0] == "unavailable" and state_of(browser),
                         limit, "the page does not say the camera is unavailable")
        reason = json.loads(live_view.page("/state"))["capture"]["reason"]
        assert "Device or resource busy" in reason
        assert state[1] == f"Camera unavailable: {reason}", state
    finally:
        holder.terminate()
        holder.wait(timeout=limit)
    plays(browser, limit)
    wait_for(lambda: state_of(browser)[0] == "live", limit, "the page does not say live")


def test_the_snapshot_button_saves_a_named_picture(browser, live_view):
    browser.open(live_view.url, 1280, 800)
    limit = bound(live_view.board.programs, 60)
    wait_for(lambda: state_of(browser)[0] == "live", limit, "the page does not say live")
    browser.evaluate('document.getElementById("snapshot").click()')
    # Firefox makes the file before its bytes arrive: it counts once whole.
    def saved():
        for path in browser.downloads.iterdir():
            if re.fullmatch(r"camboard-\d{8}-\d{6}\.jpg", path.name):
                picture = path.read_bytes()
                if picture[-2:] == b"\xff\xd9":
                    return picture
        return None
    picture = wait_for(saved, limit, f"no picture saved: {list(browser.downloads.iterdir())}")
    assert picture[:2] == b"\xff\xd8"


def test_without_scripts_the_picture_plays(live_view, tmp_path):
    # Chromium alone: WebDriver BiDi has no switch for a page's scripts.
    browser = Chromium(tmp_path)
    try:
        browser.disable_scripts()
        browser.open(live_view.url, 390, 844)
        plays(browser, bound(live_view.board.programs, 60))
        # The page's script never ran: the state line stands as written.
        assert state_of(browser) == ("connecting", "Live view")
    finally:
        browser.close()

// SPDX-License-Identifier: MIT
// Keeps the live picture going and says what the camera does. The picture
// is the <img>'s own stream, so the page plays without this script too;
// the script restarts that stream with back-off when it fails or stalls, and
// shows the state that /state reports.
"use strict";

const view = document.getElementById("view");
const stateLine = document.getElementById("state");
const streamPath = view.getAttribute("src");

const kStatePollMs = 2000;
const kStaleMs = 6000;  // a picture unchanged this long: the stream has died
const kBackoffMs = [1000, 2000, 4000, 8000, 10000];

let failures = 0;       // stream attempts in a row that gave no picture
let retryTimer = 0;
let lastChangeMs = Date.now();
let lastSample = "";
let cameraState = "";   // from the last /state; "" while the server does not answer

function show(kind, text) {
  document.body.dataset.state = kind;
  if (stateLine.textContent !== text) {
    stateLine.textContent = text;
  }
}

function restartStream() {
  if (retryTimer) {
    return;
  }
  const delay = kBackoffMs[Math.min(failures, kBackoffMs.length - 1)];
  failures += 1;
  show("reconnecting", `Reconnecting in ${Math.ceil(delay / 1000)} s…`);
  retryTimer = setTimeout(() => {
    retryTimer = 0;
    lastChangeMs = Date.now();
    view.src = `${streamPath}&attempt=${failures}`;
  }, delay);
}

function pictureArrived() {
  failures = 0;
  lastChangeMs = Date.now();
}

// A few pixels of the picture shown now: Chromium fires "load" only for the
// first part of a stream, so a change of the picture is what tells it plays.
const probe = document.createElement("canvas");
probe.width = 16;
probe.height = 12;
const probeContext = probe.getContext("2d", { willReadFrequently: true });

function pictureChanged() {
  if (!view.complete || view.naturalWidth === 0) {
    return false;
  }
  probeContext.drawImage(view, 0, 0, probe.width, probe.height);
  const sample = probeContext.getImageData(0, 0, probe.width, probe.height).data.join(",");
  const changed = sample !== lastSample;
  lastSample = sample;
  return changed;
}

function describe(state) {
  const viewers = state.viewers.length;
  const c = state.capture;
  switch (c.state) {
    case "live":
      return ["live", ["Live", ...(c.fps > 0 ? [`${c.fps.toFixed(1)} fps`] : []),
                       `${viewers} ${viewers === 1 ? "viewer" : "viewers"}`].join(" · ")];
    case "unavailable":
      return ["unavailable", c.reason ? `Camera unavailable: ${c.reason}` : "Camera unavailable"];
    case "stopping":
      return ["starting", "The camera is stopping…"];
    default:
      return ["starting", "Starting the camera…"];
  }
}

async function pollState() {
  try {
    // From the origin: a page opened as http://user:password@host/ would
    // otherwise give fetch a URL with a login in it, which it refuses.
    const response = await fetch(new URL("/state", location.origin), { cache: "no-store" });
    if (!response.ok) {
      throw new Error(`status ${response.status}`);
    }
    const state = await response.json();
    cameraState = state.capture.state;
    // While the stream waits to start again, what the camera does is the
    // news only when it is unavailable.
    if (!retryTimer || state.capture.state === "unavailable") {
      show(...describe(state));
    }
  } catch (failure) {
    cameraState = "";
    if (!retryTimer) {
      show("reconnecting", "The server does not answer; reconnecting…");
    }
  }
  watch();
}

// A stream whose picture stands still is started again: it has ended, or
// the server has gone (a still scene costs a reconnection now and then).
// While the camera is unavailable the server repeats one picture that says
// so, and the stream stays.
function watch() {
  if (pictureChanged()) {
    pictureArrived();
  }
  if (Date.now() - lastChangeMs > kStaleMs && cameraState !== "unavailable") {
    restartStream();
  }
}

view.addEventListener("load", pictureArrived);
view.addEventListener("error", restartStream);
pollState();
setInterval(pollState, kStatePollMs);

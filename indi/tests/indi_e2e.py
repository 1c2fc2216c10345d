#!/usr/bin/env python3
"""End-to-end checks of indi_tqr_ccd over indiserver, against virtual cameras.

Usage: indi_e2e.py BUILD_DIR CASE

Each case starts its own indiserver on a free loopback port with its own -u
socket path (inside a private network namespace where `unshare -n` works),
sets properties with indi_setprop, watches the server's traffic with a small
INDI client of its own (for BLOBs and property changes), and stops the server
by its process ID. A server never outlives its time bound. Exit status 77
means skipped, with the reason printed.
"""

import base64
import io
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

SKIP = 77
SERVER_BOUND_S = 90

IMX224 = "Virtual IMX224"   # 0x2242: colour, guide port, 1304 x 976
IMX585 = "Virtual IMX585"   # 0x5854: colour, cooled, 3856 x 2180
IMX533 = "Virtual IMX533"   # 0x5330: large format with readout modes, 3008 x 3008


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Client:
    """Reads the server's messages and keeps the latest state of every property."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.settimeout(None)
        self.lock = threading.Condition()
        self.props = {}      # (device, name) -> {"state": s, "values": {element: text}}
        self.events = []     # (monotonic time, device, name, state, values)
        self.messages = []   # (device, text)
        self.blobs = []      # (monotonic time, device, bytes, format)
        self.closed = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        self.send("<getProperties version='1.7'/>")

    def send(self, text):
        self.sock.sendall(text.encode())

    def enable_blobs(self, device):
        self.send(f"<enableBLOB device='{device}'>Also</enableBLOB>")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def _read(self):
        parser = ET.XMLPullParser(events=("start", "end"))
        parser.feed("<stream>")
        depth = 0
        try:
            while True:
                data = self.sock.recv(1 << 20)
                if not data:
                    break
                parser.feed(data)
                for event, element in parser.read_events():
                    if event == "start":
                        depth += 1
                        continue
                    depth -= 1
                    if depth == 1:
                        self._handle(element)
                        element.clear()
        except (OSError, ET.ParseError):
            pass
        with self.lock:
            self.closed = True
            self.lock.notify_all()

    def _handle(self, element):
        now = time.monotonic()
        device = element.get("device", "")
        name = element.get("name", "")
        text = element.get("message")
        with self.lock:
            if text:
                self.messages.append((device, text))
            if element.tag in ("setBLOBVector",):
                for one in element:
                    if one.tag == "oneBLOB" and one.get("size", "0") != "0":
                        payload = base64.b64decode("".join((one.text or "").split()))
                        self.blobs.append((now, device, payload, one.get("format")))
            if element.tag.startswith(("def", "set")) and element.tag.endswith("Vector"):
                entry = self.props.setdefault((device, name), {"state": None, "values": {}})
                if element.get("state"):
                    entry["state"] = element.get("state")
                for one in element:
                    if one.get("name") and not one.tag.endswith("BLOB"):
                        entry["values"][one.get("name")] = (one.text or "").strip()
                self.events.append((now, device, name, entry["state"], dict(entry["values"])))
            elif element.tag == "delProperty":
                if name:
                    self.props.pop((device, name), None)
                else:
                    for key in [k for k in self.props if k[0] == device]:
                        self.props.pop(key)
            self.lock.notify_all()

    def wait(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                result = predicate()
                if result:
                    return result
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    raise Failure(f"timed out after {timeout} s waiting for {what}")
                self.lock.wait(min(left, 0.1))  # also polls predicates on files

    def prop(self, device, name):
        return self.props.get((device, name))

    def state(self, device, name):
        entry = self.prop(device, name)
        return entry["state"] if entry else None

    def value(self, device, name, element):
        entry = self.prop(device, name)
        return entry["values"].get(element) if entry else None

    def number(self, device, name, element):
        text = self.value(device, name, element)
        return float(text) if text not in (None, "") else None

    def message_since(self, count, device, fragment):
        return any(fragment in text for dev, text in self.messages[count:] if dev == device)


class Server:
    """One indiserver with the driver, on its own port and socket path."""

    def __init__(self, build, sims, work):
        self.port = free_port()
        env = dict(os.environ, TQR_SIM=sims, HOME=work)
        if "TSAN_OPTIONS" in env:
            supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan.supp")
            env["TSAN_OPTIONS"] += ":suppressions=" + supp
        driver = os.path.abspath(os.path.join(build, "bin", "indi_tqr_ccd"))
        self.log = open(os.path.join(work, "indiserver.log"), "w")
        self.process = subprocess.Popen(
            ["indiserver", "-p", str(self.port), "-u", os.path.join(work, "indi.sock"), driver],
            stdout=self.log, stderr=subprocess.STDOUT, env=env, cwd=work,
            start_new_session=True)
        # The bound: whatever happens to the test, the server ends.
        self.watchdog = threading.Timer(SERVER_BOUND_S, self.stop)
        self.watchdog.daemon = True
        self.watchdog.start()
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise Failure("indiserver did not start: " + read(self.log.name))
                time.sleep(0.05)

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        # By process ID: the server, then the driver it started (same session).
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.watchdog.cancel()


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Session:
    def __init__(self, build, sims, work):
        self.server = Server(build, sims, work)
        self.client = Client(self.server.port)
        self.work = work

    def set(self, kind, device, prop, assignments):
        assignment = f"{device}.{prop}." + ";".join(f"{k}={v}" for k, v in assignments.items())
        subprocess.run(["indi_setprop", "-h", "127.0.0.1", "-p", str(self.server.port),
                        "-" + kind, assignment], check=True, timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def connect(self, device):
        c = self.client
        c.wait(lambda: c.prop(device, "CONNECTION"), 10, f"{device} to appear")
        c.enable_blobs(device)
        self.set("s", device, "CONNECTION", {"CONNECT": "On"})
        c.wait(lambda: c.value(device, "CONNECTION", "CONNECT") == "On"
               and c.prop(device, "CCD_EXPOSURE"), 15, f"{device} to connect")
        c.wait(lambda: c.number(device, "CCD_INFO", "CCD_MAX_X"), 5, "CCD_INFO")

    def expose(self, device, seconds, timeout):
        """Starts an exposure and returns (FITS bytes, seconds from request to BLOB)."""
        c = self.client
        before = len(c.blobs)
        started = time.monotonic()
        self.set("n", device, "CCD_EXPOSURE", {"CCD_EXPOSURE_VALUE": seconds})
        c.wait(lambda: len(c.blobs) > before, timeout, f"the FITS BLOB of {device}")
        arrived, _, payload, fmt = c.blobs[before]
        check(fmt == ".fits", f"BLOB format {fmt}, expected .fits")
        return payload, arrived - started

    def close(self):
        self.client.close()
        self.server.stop()
        # A sanitizer build reports faults of the driver on its standard error.
        log = read(os.path.join(self.work, "indiserver.log"))
        for marker in ("AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"):
            at = log.find(marker)
            check(at < 0, f"the driver's log reports {marker}:\n{log[max(0, at - 200):at + 4000]}")


def fits_header(payload):
    from astropy.io import fits
    with fits.open(io.BytesIO(payload)) as hdul:
        return hdul[0].header.copy(), hdul[0].data.shape


# ---- cases ----------------------------------------------------------------

def case_exposure(s):
    """A 1 s exposure: the BLOB on time, remaining time reported, FITS keywords."""
    s.connect(IMX224)
    c = s.client
    # indi_getprop -m saves the BLOB it sees as DEVICE.PROPERTY.ELEMENT.FORMAT.
    saved = os.path.join(s.work, f"{IMX224}.CCD1.CCD1.fits")
    getprop = subprocess.Popen(["indi_getprop", "-h", "127.0.0.1", "-p", str(s.server.port),
                                "-m", "-t", "10", f"{IMX224}.CCD1.CCD1"], cwd=s.work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.3)  # its getProperties and enableBLOB go out first
        payload, took = s.expose(IMX224, 1.0, 10)
        c.wait(lambda: os.path.exists(saved) and os.path.getsize(saved) == len(payload), 5,
               "indi_getprop to save the BLOB")
    finally:
        getprop.kill()
        getprop.wait()
    with open(saved, "rb") as f:
        check(f.read() == payload, "indi_getprop saved other bytes than the BLOB")
    check(0.95 <= took < 4.0, f"the 1 s exposure took {took:.2f} s")
    print(f"1 s exposure: BLOB {took:.3f} s after the request, {len(payload)} bytes")
    lefts = [float(v["CCD_EXPOSURE_VALUE"]) for _, dev, name, state, v in c.events
             if dev == IMX224 and name == "CCD_EXPOSURE" and state == "Busy"]
    check(any(0.0 < x < 1.0 for x in lefts), f"no remaining time between 0 and 1 s: {lefts}")
    header, shape = fits_header(payload)
    check(shape == (976, 1304), f"image shape {shape}, expected (976, 1304)")
    expected = {"EXPTIME": 1.0, "XBINNING": 1, "YBINNING": 1, "BITPIX": 16, "BZERO": 32768,
                "IMAGETYP": "LIGHT", "BAYERPAT": "RGGB", "XBAYROFF": 0, "YBAYROFF": 0,
                "ROWORDER": "TOP-DOWN", "INSTRUME": IMX224, "XPIXSZ": 3.75, "YPIXSZ": 3.75,
                "FRAME": 1, "XORGSUBF": 0, "YORGSUBF": 0}
    for key, value in expected.items():
        check(header.get(key) == value, f"FITS {key} = {header.get(key)!r}, expected {value!r}")
    for key in ("DATE-OBS", "DATE-END", "GAIN", "OFFSET", "CCD-TEMP"):
        check(key in header, f"FITS header has no {key}")
    check("SET-TEMP" not in header, "SET-TEMP written without cooling")
    print(repr(header))


def case_subframe(s):
    """Bin 2 and a subframe give a frame of the binned subframe's size; RAW8 is 8-bit."""
    s.connect(IMX224)
    c = s.client
    s.set("n", IMX224, "CCD_BINNING", {"HOR_BIN": 2, "VER_BIN": 2})
    c.wait(lambda: c.state(IMX224, "CCD_BINNING") == "Ok"
           and c.number(IMX224, "CCD_BINNING", "HOR_BIN") == 2, 5, "bin 2")
    s.set("n", IMX224, "CCD_FRAME", {"X": 100, "Y": 60, "WIDTH": 400, "HEIGHT": 300})
    c.wait(lambda: c.state(IMX224, "CCD_FRAME") == "Ok"
           and c.number(IMX224, "CCD_FRAME", "WIDTH") == 400, 5, "the subframe")
    s.set("s", IMX224, "CCD_CAPTURE_FORMAT", {"TQR_RAW8": "On"})
    c.wait(lambda: c.value(IMX224, "CCD_CAPTURE_FORMAT", "TQR_RAW8") == "On"
           and c.state(IMX224, "CCD_CAPTURE_FORMAT") == "Ok", 5, "RAW8")
    # Configuration items as properties: their values reach the camera and the header.
    s.set("n", IMX224, "CCD_GAIN", {"GAIN": 120})
    s.set("n", IMX224, "CCD_OFFSET", {"OFFSET": 33})
    c.wait(lambda: c.number(IMX224, "CCD_GAIN", "GAIN") == 120
           and c.number(IMX224, "CCD_OFFSET", "OFFSET") == 33
           and c.state(IMX224, "CCD_OFFSET") == "Ok", 5, "gain and offset")
    payload, _ = s.expose(IMX224, 0.05, 10)
    header, shape = fits_header(payload)
    check(header.get("GAIN") == 120 and header.get("OFFSET") == 33,
          f"FITS GAIN {header.get('GAIN')!r}, OFFSET {header.get('OFFSET')!r}")
    check(shape == (150, 200), f"image shape {shape}, expected (150, 200)")
    for key, value in {"XBINNING": 2, "YBINNING": 2, "BITPIX": 8, "XORGSUBF": 50,
                       "YORGSUBF": 30, "XPIXSZ": 7.5, "BAYERPAT": "RGGB"}.items():
        check(header.get(key) == value, f"FITS {key} = {header.get(key)!r}, expected {value!r}")
    # A horizontal flip stores the window's last column first: GRBG from an RGGB sensor.
    s.set("s", IMX224, "TQR_FLIP", {"FLIP_HORIZONTAL": "On"})
    c.wait(lambda: c.value(IMX224, "TQR_FLIP", "FLIP_HORIZONTAL") == "On"
           and c.state(IMX224, "TQR_FLIP") == "Ok", 5, "the flip")
    header, _ = fits_header(s.expose(IMX224, 0.05, 10)[0])
    check(header.get("BAYERPAT") == "GRBG", f"flipped BAYERPAT = {header.get('BAYERPAT')!r}")
    # Monochrome output has no mosaic.
    s.set("s", IMX224, "CCD_CAPTURE_FORMAT", {"TQR_MONO8": "On"})
    c.wait(lambda: c.value(IMX224, "CCD_CAPTURE_FORMAT", "TQR_MONO8") == "On", 5, "MONO8")
    header, _ = fits_header(s.expose(IMX224, 0.05, 10)[0])
    check("BAYERPAT" not in header, "a MONO8 frame has BAYERPAT")


def case_cooling(s):
    """A target below ambient: the cooler goes on and the temperature falls toward it."""
    s.connect(IMX585)
    c = s.client
    start = c.wait(lambda: c.number(IMX585, "CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE"), 5,
                   "a temperature")
    s.set("n", IMX585, "CCD_TEMPERATURE", {"CCD_TEMPERATURE_VALUE": -10})
    c.wait(lambda: c.value(IMX585, "CCD_COOLER", "COOLER_ON") == "On", 5, "the cooler on")
    c.wait(lambda: c.state(IMX585, "CCD_TEMPERATURE") == "Busy", 5, "cooling under way")
    began = time.monotonic()
    c.wait(lambda: c.number(IMX585, "CCD_TEMPERATURE", "CCD_TEMPERATURE_VALUE") <= start - 0.3,
           40, f"the temperature to fall from {start} toward -10")
    print(f"cooling to -10 C: {start} C fell to "
          f"{c.number(IMX585, 'CCD_TEMPERATURE', 'CCD_TEMPERATURE_VALUE'):.1f} C "
          f"in {time.monotonic() - began:.1f} s")
    c.wait(lambda: (c.number(IMX585, "CCD_COOLER_POWER", "CCD_COOLER_VALUE") or 0) > 0, 10,
           "cooler power above 0")
    payload, _ = s.expose(IMX585, 0.01, 15)
    header, _ = fits_header(payload)
    check(header.get("SET-TEMP") == -10, f"FITS SET-TEMP = {header.get('SET-TEMP')!r}")


def line_interval(c, element):
    """Arrival times of the first On and the next Off of a virtual guide line."""
    on = off = None
    for when, dev, name, _, values in c.events:
        if dev != IMX224 or name != "TQR_SIM_GUIDE_LINES":
            continue
        if on is None and values.get(element) == "Busy":
            on = when
        elif on is not None and values.get(element) == "Idle":
            off = when
            break
    return (on, off) if off is not None else None


def case_guide(s):
    """Timed pulses: the virtual camera's line is on for about the pulse length."""
    s.connect(IMX224)
    c = s.client
    for prop, element, line in (("TELESCOPE_TIMED_GUIDE_NS", "TIMED_GUIDE_N", "NORTH"),
                                ("TELESCOPE_TIMED_GUIDE_WE", "TIMED_GUIDE_E", "EAST")):
        mark = len(c.events)
        s.set("n", IMX224, prop, {element: 400})
        interval = c.wait(lambda: line_interval_since(c, mark, line), 5, f"the {line} line")
        length = interval[1] - interval[0]
        check(0.3 <= length <= 0.6, f"{line} line on for {length:.3f} s, pulse 400 ms")
        print(f"400 ms pulse: the {line} line was on for {length * 1000:.0f} ms")
        check(any(dev == IMX224 and name == prop and state == "Busy"
                  for _, dev, name, state, _ in c.events[mark:]), f"{prop} was never busy")
        c.wait(lambda: c.state(IMX224, prop) != "Busy", 2, f"{prop} to end")


def line_interval_since(c, mark, element):
    saved = c.events
    c.events = saved[mark:]
    try:
        return line_interval(c, element)
    finally:
        c.events = saved


def case_abort(s):
    """A long exposure aborted ends within a second; the camera exposes again after."""
    s.connect(IMX224)
    c = s.client
    s.set("n", IMX224, "CCD_EXPOSURE", {"CCD_EXPOSURE_VALUE": 30})
    c.wait(lambda: c.state(IMX224, "CCD_EXPOSURE") == "Busy", 5, "the exposure to start")
    time.sleep(1.0)
    asked = time.monotonic()
    s.set("s", IMX224, "CCD_ABORT_EXPOSURE", {"ABORT": "On"})
    c.wait(lambda: c.state(IMX224, "CCD_EXPOSURE") != "Busy", 5, "the exposure to end")
    ended = time.monotonic() - asked
    check(ended < 1.0, f"the abort took {ended:.2f} s")
    print(f"abort of a 30 s exposure: ended {ended:.3f} s after the request")
    check(not c.blobs, "an aborted exposure delivered an image")
    payload, took = s.expose(IMX224, 0.1, 10)
    check(took < 5, f"the exposure after the abort took {took:.2f} s")


def case_unplug(s):
    """Unplugging while connected and exposing disconnects cleanly; the server stays up."""
    s.connect(IMX224)
    c = s.client
    s.set("n", IMX224, "CCD_EXPOSURE", {"CCD_EXPOSURE_VALUE": 5})
    c.wait(lambda: c.state(IMX224, "CCD_EXPOSURE") == "Busy", 5, "the exposure to start")
    mark = len(c.messages)
    s.set("s", IMX224, "TQR_SIM_PLUG", {"UNPLUG": "On"})
    c.wait(lambda: c.value(IMX224, "CONNECTION", "DISCONNECT") == "On", 5, "a disconnection")
    check(c.state(IMX224, "CONNECTION") == "Alert", "the disconnection is not an alert")
    c.wait(lambda: c.message_since(mark, IMX224, "is gone"), 5, "the message of the unplug")
    time.sleep(0.5)
    check(s.server.alive(), "indiserver ended after the unplug")
    # The device stays; the camera plugged in again takes it back.
    s.set("s", IMX224, "TQR_SIM_PLUG", {"REPLUG": "On"})
    c.wait(lambda: c.message_since(mark, IMX224, "is plugged in"), 5, "the re-plug")
    s.connect(IMX224)
    s.expose(IMX224, 0.05, 10)
    check(s.server.alive(), "indiserver ended")


def case_bad_input(s):
    """Values out of range get the alert state and a message; the camera keeps working."""
    s.connect(IMX224)
    c = s.client
    refused = [
        ("n", "CCD_FRAME", {"X": 1000, "Y": 0, "WIDTH": 400, "HEIGHT": 300}),
        ("n", "CCD_BINNING", {"HOR_BIN": 2, "VER_BIN": 1}),
        ("n", "CCD_GAIN", {"GAIN": 100000}),
        ("n", "CCD_GAIN", {"GAIN": "nan"}),
        ("n", "CCD_GAIN", {"GAIN": 10.5}),
        ("n", "CCD_EXPOSURE", {"CCD_EXPOSURE_VALUE": 100000}),
        ("s", "CCD_CAPTURE_FORMAT", {"TQR_RAW12": "On"}),
        ("n", "TELESCOPE_TIMED_GUIDE_NS", {"TIMED_GUIDE_N": 100000}),
    ]
    for kind, prop, values in refused:
        mark_events = len(c.events)
        mark_messages = len(c.messages)
        s.set(kind, IMX224, prop, values)
        c.wait(lambda: any(dev == IMX224 and name == prop and state == "Alert"
                           for _, dev, name, state, _ in c.events[mark_events:]),
               5, f"the alert for {prop} {values}")
        c.wait(lambda: any(dev == IMX224 for dev, _ in c.messages[mark_messages:]), 5,
               f"a message for {prop} {values}")
    check(c.number(IMX224, "CCD_FRAME", "WIDTH") == 1304, "a refused subframe changed the frame")
    check(c.number(IMX224, "CCD_BINNING", "HOR_BIN") == 1, "a refused bin changed the binning")
    payload, _ = s.expose(IMX224, 0.05, 10)
    header, shape = fits_header(payload)
    check(shape == (976, 1304), f"image shape {shape} after refused values")


def case_fast(s):
    """libindi's fast exposure: the next frame starts as the last one is published."""
    s.connect(IMX224)
    c = s.client
    s.set("s", IMX224, "CCD_FAST_TOGGLE", {"INDI_ENABLED": "On"})
    s.set("n", IMX224, "CCD_FAST_COUNT", {"FRAMES": 3})
    c.wait(lambda: c.number(IMX224, "CCD_FAST_COUNT", "FRAMES") == 3, 5, "the frame count")
    # libindi refuses fast exposures shorter than its upload time (slow under sanitizers).
    s.set("n", IMX224, "CCD_EXPOSURE", {"CCD_EXPOSURE_VALUE": 0.8})
    c.wait(lambda: len(c.blobs) >= 3, 15, "three frames")
    numbers = [fits_header(b[2])[0].get("FRAME") for b in c.blobs[:3]]
    check(numbers == [1, 2, 3], f"FRAME numbers {numbers}")


def case_modes(s):
    """A large-format camera's readout modes as a switch; a frame in the low-noise mode."""
    s.connect(IMX533)
    c = s.client
    c.wait(lambda: c.value(IMX533, "TQR_SENSOR_MODE", "MODE_0") == "On", 5, "the first mode")
    s.set("s", IMX533, "TQR_SENSOR_MODE", {"MODE_1": "On"})
    c.wait(lambda: c.value(IMX533, "TQR_SENSOR_MODE", "MODE_1") == "On"
           and c.state(IMX533, "TQR_SENSOR_MODE") == "Ok", 5, "the second mode")
    s.set("s", IMX533, "TQR_SENSOR_MODE", {"MODE_2": "On"})
    c.wait(lambda: c.state(IMX533, "TQR_SENSOR_MODE") == "Alert", 5, "the refusal of MODE_2")
    s.set("n", IMX533, "CCD_FRAME", {"X": 1000, "Y": 1000, "WIDTH": 256, "HEIGHT": 128})
    c.wait(lambda: c.number(IMX533, "CCD_FRAME", "WIDTH") == 256, 5, "the subframe")
    header, shape = fits_header(s.expose(IMX533, 0.01, 15)[0])
    check(shape == (128, 256), f"image shape {shape}, expected (128, 256)")
    check(c.value(IMX533, "TQR_SENSOR_MODE", "MODE_1") == "On", "the mode changed")


def case_video(s):
    """Video streaming sends frames until it is switched off."""
    s.connect(IMX224)
    c = s.client
    s.set("n", IMX224, "STREAMING_EXPOSURE", {"STREAMING_EXPOSURE_VALUE": 0.01})
    s.set("s", IMX224, "CCD_VIDEO_STREAM", {"STREAM_ON": "On"})
    c.wait(lambda: len([b for b in c.blobs if b[3].startswith(".stream")]) >= 3, 10,
           "three video frames")
    check(c.state(IMX224, "CCD_VIDEO_STREAM") == "Busy", "streaming is not busy")
    s.set("s", IMX224, "CCD_VIDEO_STREAM", {"STREAM_OFF": "On"})
    c.wait(lambda: c.state(IMX224, "CCD_VIDEO_STREAM") != "Busy", 5, "the stream to stop")
    payload, _ = s.expose(IMX224, 0.05, 10)
    check(fits_header(payload)[1] == (976, 1304), "the exposure after the stream")


CASES = {
    "exposure": (case_exposure, "0x2242"),
    "subframe": (case_subframe, "0x2242"),
    "cooling": (case_cooling, "0x5854"),
    "guide": (case_guide, "0x2242"),
    "abort": (case_abort, "0x2242"),
    "unplug": (case_unplug, "0x2242"),
    "bad_input": (case_bad_input, "0x2242"),
    "video": (case_video, "0x2242"),
    "fast": (case_fast, "0x2242"),
    "modes": (case_modes, "0x5330"),
}


def in_private_network():
    """Re-runs this script in a private network namespace where that works."""
    if os.environ.get("TQR_INDI_NETNS") is not None:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return None
    if shutil.which("unshare") and shutil.which("ip") and subprocess.run(
            ["unshare", "-n", "ip", "link", "set", "lo", "up"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
        env = dict(os.environ, TQR_INDI_NETNS="1")
        return subprocess.run(["unshare", "-n", sys.executable] + sys.argv, env=env).returncode
    return None


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print(f"usage: {sys.argv[0]} BUILD_DIR {{{','.join(CASES)}}}", file=sys.stderr)
        return 2
    for tool in ("indiserver", "indi_setprop"):
        if shutil.which(tool) is None:
            print(f"SKIPPED: {tool} is not installed (Debian package indi-bin)")
            return SKIP
    try:
        import astropy.io.fits  # noqa: F401
    except ImportError:
        print("SKIPPED: astropy is not installed (Debian package python3-astropy)")
        return SKIP
    status = in_private_network()
    if status is not None:
        return status
    build, name = sys.argv[1], sys.argv[2]
    case, sims = CASES[name]
    with tempfile.TemporaryDirectory(prefix="indi_e2e_") as work:
        session = Session(build, sims, work)
        try:
            case(session)
        except (Failure, subprocess.SubprocessError) as error:
            print(f"FAIL {name}: {error}")
            print("--- last messages:")
            for device, text in session.client.messages[-10:]:
                print(f"  {device}: {text}")
            print("--- indiserver log:\n" + read(os.path.join(work, "indiserver.log"))[-3000:])
            return 1
        finally:
            session.close()
    print(f"indi {name}: OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())

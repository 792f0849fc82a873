#!/usr/bin/env python3
"""Soak test of the simulated camera through the Python module.

Streams depth frames from the simulated evaluation kit with dropped sub-frames,
capture time-outs and short frames injected (the scene's [faults] section)
while the application holds and releases frames at random, sometimes all
three so the capture pauses. Reports the frames delivered, the captures lost
(holes in the sensor timestamps), the longest wait between deliveries and the
resident memory at start, after the warm-up and at the end.

Exits with 1 on a stall (a wait longer than --max-gap seconds while the
application could receive a frame) or a leak (resident memory growing more
than --max-growth-mb after the warm-up), with 2 on bad arguments or when the
camera does not open or start.

    PYTHONPATH=build/python /usr/bin/python3 tools/veltor_soak.py --frames 100000
"""
import argparse
import json
import os
import random
import sys
import tempfile
import time

import VeltorDepthCamera as vdc

OK = vdc.TofErrorCode.VeltorSuccess
POOL = 3  # frames in the camera's pool


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def write_scene(path, args):
    rate = args.fault_rate
    text = "\n".join([
        "[camera]",
        "family = hqvga",
        "frame_rate = %d" % args.fps,
        "realtime = %d" % (1 if args.realtime else 0),
        "[scene]",
        "type = plane",
        "distance_mm = 1500",
        "noise = %g" % args.noise,
        "seed = %d" % args.seed,
        "[faults]",
        "drop_rate = %g" % rate,
        "timeout_rate = %g" % rate,
        "wrong_size_rate = %g" % rate,
        "timeout_ms = %d" % args.timeout_ms,
        "seed = %d" % (args.seed + 1),
        "",
    ])
    with open(path, "w") as f:
        f.write(text)


class Soak:
    def __init__(self, cam, args):
        self.cam = cam
        self.args = args
        self.rng = random.Random(args.seed)
        self.held = []
        self.delivered = 0
        self.lost = 0
        self.empty_requests = 0   # requests that gave nothing while a frame could come
        self.pauses = 0           # times the application held all three frames
        self.longest_gap = 0.0
        self.longest_gap_at = 0
        self.last_stamp = None
        self.period_ms = 1000.0 / args.fps

    def release_one(self):
        frame = self.held.pop(self.rng.randrange(len(self.held)))
        if self.cam.releaseFrame(frame) != OK:
            raise RuntimeError("releaseFrame refused a held frame")

    def run(self, count, on_frame=None):
        """Streams until count more frames were delivered."""
        target = self.delivered + count
        since = time.monotonic()  # last delivery, or when the application came back
        while self.delivered < target:
            if len(self.held) == POOL:
                # Everything is out: the capture pauses and nothing can come.
                self.pauses += 1
                if self.cam.requestFrame(2) is not None:
                    raise RuntimeError("a frame arrived while the application held the whole pool")
                self.release_one()
                since = time.monotonic()
                continue
            frame = self.cam.requestFrame(self.args.request_ms)
            now = time.monotonic()
            gap = now - since
            if gap > self.longest_gap:
                self.longest_gap, self.longest_gap_at = gap, self.delivered
            if frame is None:
                self.empty_requests += 1
                if gap > self.args.max_gap:
                    return False
                continue
            since = now
            self.delivered += 1
            stamp = frame.format.timestamp
            if self.last_stamp is not None:
                if stamp <= self.last_stamp:
                    raise RuntimeError("timestamps went back: %d after %d" % (stamp, self.last_stamp))
                self.lost += max(0, int(round((stamp - self.last_stamp) / self.period_ms)) - 1)
            self.last_stamp = stamp
            if self.rng.random() < self.args.read_rate:
                depth = frame.depth_data  # a copy: stays valid after the release
                if depth.shape != (self.height, self.width):
                    raise RuntimeError("depth of shape %s" % (depth.shape,))
            if self.rng.random() < self.args.hold_rate:
                self.held.append(frame)
            elif self.cam.releaseFrame(frame) != OK:
                raise RuntimeError("releaseFrame refused a delivered frame")
            while self.held and self.rng.random() < self.args.release_rate:
                self.release_one()
            if on_frame is not None:
                on_frame(self)
        return True


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--frames", type=int, default=100000, help="frames to deliver after the warm-up")
    p.add_argument("--warmup", type=int, default=2000, help="frames delivered before memory is measured")
    p.add_argument("--fault-rate", type=float, default=0.05,
                   help="probability per sub-frame of each fault: drop, time-out, short frame (0..0.33)")
    p.add_argument("--fps", type=int, default=50, help="sensor frame rate, 1..50")
    p.add_argument("--realtime", action="store_true",
                   help="pace captures at the frame rate (default: as fast as the kit renders)")
    p.add_argument("--timeout-ms", type=int, default=20, help="how long a timed-out capture blocks (real time)")
    p.add_argument("--noise", type=float, default=0.0, help="scene noise scale")
    p.add_argument("--hold-rate", type=float, default=0.3, help="probability to keep a delivered frame")
    p.add_argument("--release-rate", type=float, default=0.4, help="probability to give back a held frame")
    p.add_argument("--read-rate", type=float, default=0.2, help="probability to copy a frame's depth")
    p.add_argument("--request-ms", type=int, default=250, help="time-out of each requestFrame")
    p.add_argument("--max-gap", type=float, default=1.0, help="longest allowed wait for a frame, seconds")
    p.add_argument("--max-growth-mb", type=float, default=1.0,
                   help="largest allowed growth of resident memory after the warm-up, MiB")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--progress", type=int, default=0, help="print a line every N frames (0: never)")
    p.add_argument("--json", action="store_true", help="print the report as one JSON line")
    args = p.parse_args(argv)
    if args.frames < 1 or args.warmup < 0:
        p.error("--frames must be positive and --warmup not negative")
    if not 0.0 <= args.fault_rate <= 1.0 / 3.0:
        p.error("--fault-rate must lie in 0..0.33")
    if not 1 <= args.fps <= 50:
        p.error("--fps must lie in 1..50")
    if not 1 <= args.request_ms <= 32767:
        p.error("--request-ms must lie in 1..32767")
    return args


def main(argv):
    args = parse_args(argv)
    rss_start = resident_bytes()
    with tempfile.TemporaryDirectory(prefix="veltor_soak_") as tmp:
        scene = os.path.join(tmp, "soak.ini")
        write_scene(scene, args)
        cam = vdc.VeltorCamera()
        if cam.openWithFile(scene) != OK:
            print("veltor_soak: the camera does not open", file=sys.stderr)
            return 2
        info = cam.getCameraInfo()
        if cam.start(vdc.FrameType.DEPTH) != OK:
            print("veltor_soak: the camera does not start", file=sys.stderr)
            cam.close()
            return 2
        soak = Soak(cam, args)
        soak.width, soak.height = info.width, info.height
        t0 = time.monotonic()

        def progress(s):
            if args.progress and s.delivered % args.progress == 0:
                print("%d frames, %d lost, longest gap %.3f s, rss %.1f MiB, %.0f s" % (
                    s.delivered, s.lost, s.longest_gap, resident_bytes() / 2**20, time.monotonic() - t0),
                    flush=True)

        error = None
        rss_warm = rss_end = None
        ok = True
        try:
            ok = soak.run(args.warmup, progress)
            rss_warm = resident_bytes()
            if ok:
                ok = soak.run(args.frames, progress)
            rss_end = resident_bytes()
        except RuntimeError as e:
            error = str(e)
        elapsed = time.monotonic() - t0
        while soak.held:
            soak.release_one()
        rc_stop, rc_close = cam.stop(), cam.close()

    growth = (rss_end - rss_warm) if rss_end is not None and rss_warm is not None else None
    report = {
        "frames_delivered": soak.delivered,
        "captures_lost": soak.lost,
        "empty_requests": soak.empty_requests,
        "pauses": soak.pauses,
        "longest_gap_s": round(soak.longest_gap, 4),
        "longest_gap_at_frame": soak.longest_gap_at,
        "rss_start_mib": round(rss_start / 2**20, 2),
        "rss_after_warmup_mib": None if rss_warm is None else round(rss_warm / 2**20, 2),
        "rss_end_mib": None if rss_end is None else round(rss_end / 2**20, 2),
        "rss_growth_kib": None if growth is None else growth // 1024,
        "seconds": round(elapsed, 1),
        "frames_per_second": round(soak.delivered / elapsed, 1) if elapsed > 0 else None,
        "fault_rate": args.fault_rate,
        "stop": int(rc_stop),
        "close": int(rc_close),
    }
    failures = []
    if error is not None:
        failures.append(error)
    if not ok or soak.longest_gap > args.max_gap:
        failures.append("stall: no frame for %.3f s (after frame %d)" % (soak.longest_gap, soak.longest_gap_at))
    if growth is not None and growth > args.max_growth_mb * 2**20:
        failures.append("leak: resident memory grew by %.2f MiB after the warm-up" % (growth / 2**20))
    if rc_stop != OK or rc_close != OK:
        failures.append("stop/close returned %s/%s" % (rc_stop, rc_close))
    report["failures"] = failures
    if args.json:
        print(json.dumps(report))
    else:
        for key, value in report.items():
            if key != "failures":
                print("%-22s %s" % (key, value))
        for f in failures:
            print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""Speed of the 640 x 480 camera through the Python module.

Renders a few noisy captures of the streaming example's scene once (the
recorder, at the sensor's pace), then replays them in a loop through the
simulated kit and the whole chain (USB back-end, VGA model, processing
library, Python frame objects) into NumPy arrays:

1. throughput: the kit replays without pacing (realtime = 0); frames per
   second, the time between deliveries (mean, percentiles, maximum) and the
   resident memory of the process at the start, after the warm-up, every
   --rss-every frames, after the last timed frame (still streaming; the
   growth is this minus the value after the warm-up) and after close;
2. latency: the kit replays at the recording's rate (20 captures per second)
   on the wall clock, which stamps each capture with its start on the
   monotonic clock; latency is the time from that stamp to the moment its
   depth, amplitude and confidence are NumPy arrays in this process.

  PYTHONPATH=build/python /usr/bin/python3 bench/vga_python_bench.py \\
      [--frames N] [--warmup N] [--latency-frames N] [--captures N] \\
      [--recording FILE] [--json]

or `bash tools/dev pybench [options]` (builds the module first). The figure
in the README is from --frames 10000.
"""
import argparse
import json
import os
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))

PAGE = os.sysconf("SC_PAGE_SIZE")


def rss_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE / (1024.0 * 1024.0)


def percentiles(values):
    v = np.asarray(values, dtype=np.float64)
    if v.size == 0:
        return {}
    p = np.percentile(v, [50, 95, 99])
    return {"mean": float(v.mean()), "p50": float(p[0]), "p95": float(p[1]), "p99": float(p[2]),
            "max": float(v.max())}


def make_recording(vdc, path, captures):
    import veltor_record_raw

    cam = vdc.VeltorCamera()
    scene = os.path.join(ROOT, "examples", "scenes", "boxes.ini")
    rc = cam.openWithFile(scene)
    if rc != vdc.TofErrorCode.VeltorSuccess:
        raise RuntimeError("cannot open %s: %s" % (scene, rc.str()))
    try:
        return veltor_record_raw.record(cam, path, captures)
    finally:
        cam.close()


def replay_camera(vdc, directory, recording, realtime):
    scene = os.path.join(directory, "replay%d.ini" % realtime)
    with open(scene, "w") as f:
        f.write("[camera]\nfamily = vga\nrealtime = %d\n[playback]\nfile = %s\n" % (
            realtime, os.path.abspath(recording)))
    cam = vdc.VeltorCamera()
    rc = cam.openWithFile(scene)
    if rc != vdc.TofErrorCode.VeltorSuccess:
        raise RuntimeError("cannot open the replay: %s" % rc.str())
    rc = cam.start(vdc.FrameType.DEPTH)
    if rc != vdc.TofErrorCode.VeltorSuccess:
        cam.close()
        raise RuntimeError("start failed: %s" % rc.str())
    return cam


def take(cam, timeout_ms=5000):
    """One frame's arrays (copies) and its stamp."""
    frame = cam.requestFrame(timeout_ms)
    if frame is None:
        raise RuntimeError("no frame within %d ms" % timeout_ms)
    try:
        arrays = (frame.depth_data, frame.amplitude_data, frame.confidence_data)
        stamp = frame.format.timestamp
    finally:
        cam.releaseFrame(frame)
    return arrays, stamp


def throughput(vdc, directory, recording, frames, warmup, rss_every, progress):
    cam = replay_camera(vdc, directory, recording, realtime=0)
    report = {"rss_start_mib": rss_mib()}
    rss_samples = []
    try:
        # The timed loop holds the last frame's arrays while it takes the
        # next one; the warm-up does the same, so both memory figures count
        # one held frame (3 x 1.2 MB) and the growth is the chain's own.
        arrays = None
        for _ in range(warmup):
            arrays, _ = take(cam)
        report["rss_after_warmup_mib"] = rss_mib()
        # Preallocated, so the benchmark's own bookkeeping does not grow the
        # resident memory it reports.
        intervals = np.empty(frames)
        checksum = 0.0
        cpu0, own0 = time.process_time(), time.thread_time()
        t0 = last = time.perf_counter()
        for n in range(1, frames + 1):
            arrays, _ = take(cam)
            now = time.perf_counter()
            intervals[n - 1] = (now - last) * 1e3
            last = now
            checksum += float(arrays[0][240, 320])
            if n % rss_every == 0:
                rss_samples.append([n, rss_mib()])
                if progress:
                    print("  %d frames, %.1f fps, RSS %.1f MiB" % (n, n / (now - t0), rss_samples[-1][1]),
                          file=sys.stderr)
        elapsed = time.perf_counter() - t0
        cpu, own = time.process_time() - cpu0, time.thread_time() - own0
        report["rss_end_mib"] = rss_mib()  # still streaming
    finally:
        cam.stop()
        cam.close()
    report["rss_after_close_mib"] = rss_mib()
    # Processor time per frame, all threads of the process and this (the
    # Python) thread alone: the work a frame costs, which other tenants'
    # load does not change the way it changes the wall time.
    report.update(frames=frames, seconds=elapsed, fps=frames / elapsed, interval_ms=percentiles(intervals),
                  cpu_ms_per_frame=cpu * 1e3 / frames, python_thread_cpu_ms_per_frame=own * 1e3 / frames,
                  rss_samples_mib=rss_samples,
                  rss_growth_after_warmup_mib=report["rss_end_mib"] - report["rss_after_warmup_mib"],
                  mean_centre_depth_mm=checksum / frames)
    return report


def latency(vdc, directory, recording, frames):
    cam = replay_camera(vdc, directory, recording, realtime=1)
    values = []
    try:
        take(cam)  # the first capture waits for the stream to start
        for _ in range(frames):
            _, stamp = take(cam)
            values.append(time.monotonic() * 1e3 - stamp)
    finally:
        cam.stop()
        cam.close()
    return {"frames": frames, "latency_ms": percentiles(values)}


def main(argv=None):
    parser = argparse.ArgumentParser(description="Frames per second, latency and memory of the 640 x 480 "
                                     "camera through the Python module, replaying rendered captures.")
    parser.add_argument("--frames", type=int, default=2000, help="frames timed for throughput (default 2000)")
    parser.add_argument("--warmup", type=int, default=1000, help="frames before timing starts and the "
                        "memory baseline is taken (default 1000)")
    parser.add_argument("--latency-frames", type=int, default=100,
                        help="frames for the latency phase at the sensor's pace (default 100; 0 skips it)")
    parser.add_argument("--captures", type=int, default=10, help="captures rendered into the replayed "
                        "recording (default 10)")
    parser.add_argument("--recording", help="replay this VGA recording instead of rendering one")
    parser.add_argument("--rss-every", type=int, default=1000, help="sample the resident memory every N "
                        "frames (default 1000)")
    parser.add_argument("--progress", action="store_true", help="print progress at each memory sample")
    parser.add_argument("--json", action="store_true", help="print the report as one JSON line")
    args = parser.parse_args(argv)
    for name in ("frames", "captures", "rss_every"):
        if getattr(args, name) <= 0:
            parser.error("--%s must be positive" % name.replace("_", "-"))
    if args.warmup < 0 or args.latency_frames < 0:
        parser.error("--warmup and --latency-frames must not be negative")

    try:
        import VeltorDepthCamera as vdc
    except ImportError as err:
        print("cannot import VeltorDepthCamera (%s); run with PYTHONPATH=build/python" % err, file=sys.stderr)
        return 1

    report = {"cpus": os.cpu_count()}
    with tempfile.TemporaryDirectory(prefix="veltor_vga_bench_") as tmp:
        try:
            recording = args.recording
            if recording is None:
                recording = os.path.join(tmp, "captures.bin")
                make_recording(vdc, recording, args.captures)
            report["throughput"] = throughput(vdc, tmp, recording, args.frames, args.warmup, args.rss_every,
                                              args.progress)
            if args.latency_frames:
                report["latency"] = latency(vdc, tmp, recording, args.latency_frames)
        except (RuntimeError, OSError) as err:
            print(err, file=sys.stderr)
            return 1

    if args.json:
        print(json.dumps(report))
        return 0
    t = report["throughput"]
    iv = t["interval_ms"]
    print("640 x 480 depth through the Python module, replay without pacing, %d CPUs" % report["cpus"])
    print("  %d frames in %.2f s: %.1f frames per second" % (t["frames"], t["seconds"], t["fps"]))
    print("  time between frames (ms): mean %.2f  p50 %.2f  p95 %.2f  p99 %.2f  max %.2f" % (
        iv["mean"], iv["p50"], iv["p95"], iv["p99"], iv["max"]))
    print("  processor time per frame (ms): %.2f in all threads, %.2f in the Python thread" % (
        t["cpu_ms_per_frame"], t["python_thread_cpu_ms_per_frame"]))
    print("  resident memory (MiB): start %.1f, after %d warm-up frames %.1f, after the timed frames %.1f "
          "(growth %+.2f), after close %.1f" % (
              t["rss_start_mib"], args.warmup, t["rss_after_warmup_mib"], t["rss_end_mib"],
              t["rss_growth_after_warmup_mib"], t["rss_after_close_mib"]))
    if "latency" in report:
        la = report["latency"]["latency_ms"]
        print("  latency capture -> NumPy at the sensor's pace (ms, %d frames): mean %.1f  p50 %.1f  p95 %.1f  "
              "max %.1f" % (report["latency"]["frames"], la["mean"], la["p50"], la["p95"], la["max"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

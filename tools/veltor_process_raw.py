#!/usr/bin/python3
"""Run a raw recording offline through the whole pipeline, as fast as the
machine allows, and save depth, amplitude and confidence of every capture.

A recording made on a board (tools/veltor_record_raw.py or
build/bin/veltor_record_raw) is replayed by the simulated kit without pacing
(realtime = 0), so the camera, the device model and, for the 640 x 480
family, the processing library run on it exactly as they do live. Each
capture of the recording is written once, as OUT_DIR/frame_NNNNN.npz with
the arrays "depth" (mm), "amplitude" and "confidence" (float32, height x
width) and "timestamp" (the kit's virtual clock, ms).

  PYTHONPATH=build/python /usr/bin/python3 tools/veltor_process_raw.py \\
      take1.bin OUT_DIR [--frames N] [--passes P]

Which capture a frame is comes from its timestamp: the kit's virtual clock
starts at the first capture and advances one frame period per capture, so a
capture the camera overwrote before it was asked for shows as a gap and is
picked up on a later pass of the looping replay (at most --passes, default 3;
on a later pass the library's temporal filters have seen other captures
before it). Exit status 0 when every capture was written, 1 otherwise (or
when the camera does not open or start), 2 on bad arguments.
"""
import argparse
import os
import struct
import sys
import tempfile
import time

import numpy as np

MAGIC = b"VLTRAW01"
HEADER = struct.Struct("<8s6I")
FIELDS = ("width", "height", "bit_width", "sub_frames", "frame_rate", "captures")

# Raw heights of one 640 x 480 (or 320 x 240) capture with one frequency:
# five sub-frames of the image height plus an add-info line.
SINGLE_FREQ_RAW_HEIGHTS = ((480 + 1) * 5, (240 + 1) * 5)


def read_header(path):
    with open(path, "rb") as f:
        data = f.read(HEADER.size)
    if len(data) < HEADER.size or data[:8] != MAGIC:
        raise ValueError("%s: not a raw recording (no VLTRAW01 header)" % path)
    header = dict(zip(FIELDS, HEADER.unpack(data)[1:]))
    if header["captures"] == 0 or header["frame_rate"] == 0:
        raise ValueError("%s: no captures or no frame rate in the header" % path)
    return header


def family_of(header):
    """"vga" for whole-capture recordings of the 640 x 480 family, else "hqvga"."""
    return "vga" if header["sub_frames"] == 1 else "hqvga"


def process(recording, out_dir, frames=None, passes=3, timeout_ms=5000, log=print):
    """Replays recording through the camera and writes one .npz per capture
    into out_dir. Returns (captures written, captures wanted, seconds)."""
    import VeltorDepthCamera as vdc

    header = read_header(recording)
    family = family_of(header)
    wanted = header["captures"] if frames is None else min(frames, header["captures"])
    period_ms = 1000.0 / header["frame_rate"]
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="veltor_offline_") as tmp:
        scene = os.path.join(tmp, "offline.ini")
        with open(scene, "w") as f:
            f.write("[camera]\nfamily = %s\nrealtime = 0\n[playback]\nfile = %s\n" % (
                family, os.path.abspath(recording)))
        cam = vdc.VeltorCamera()
        rc = cam.openWithFile(scene)
        if rc != vdc.TofErrorCode.VeltorSuccess:
            raise RuntimeError("cannot open the recording: %s" % rc.str())
        try:
            if family == "vga" and header["height"] in SINGLE_FREQ_RAW_HEIGHTS:
                rc = cam.setControl(vdc.Control.MODE, 0)  # single frequency
                if rc != vdc.TofErrorCode.VeltorSuccess:
                    raise RuntimeError("cannot select single frequency: %s" % rc.str())
            rc = cam.start(vdc.FrameType.DEPTH)
            if rc != vdc.TofErrorCode.VeltorSuccess:
                raise RuntimeError("start failed: %s" % rc.str())
            done = np.zeros(header["captures"], bool)
            written, first_ts, requested = 0, None, 0
            t0 = time.perf_counter()
            try:
                while written < wanted and requested < passes * header["captures"]:
                    frame = cam.requestFrame(timeout_ms)
                    if frame is None:
                        raise RuntimeError("no frame within %d ms" % timeout_ms)
                    try:
                        ts = frame.format.timestamp
                        depth = frame.depth_data
                        amplitude = frame.amplitude_data
                        confidence = frame.confidence_data
                    finally:
                        cam.releaseFrame(frame)
                    if first_ts is None:
                        first_ts = ts
                    seq = int(round((ts - first_ts) / period_ms))
                    requested = seq + 1
                    index = seq % header["captures"]
                    if index >= wanted or done[index]:
                        continue
                    np.savez(os.path.join(out_dir, "frame_%05d.npz" % index), depth=depth,
                             amplitude=amplitude, confidence=confidence, timestamp=np.int64(ts))
                    done[index] = True
                    written += 1
            finally:
                elapsed = time.perf_counter() - t0
                cam.stop()
        finally:
            cam.close()
    missing = np.flatnonzero(~done[:wanted])
    if missing.size:
        log("captures never delivered: %s" % ", ".join(str(i) for i in missing[:20]))
    return written, wanted, elapsed


def main(argv=None):
    parser = argparse.ArgumentParser(description="Process a raw recording offline through the whole "
                                     "pipeline (no pacing) and write one .npz per capture.")
    parser.add_argument("recording", help="raw recording (.bin)")
    parser.add_argument("out_dir", help="directory of the frame_NNNNN.npz files")
    parser.add_argument("--frames", type=int, help="process only the first N captures")
    parser.add_argument("--passes", type=int, default=3, help="replay passes at most to pick up "
                        "captures overwritten before they were asked for (default 3)")
    args = parser.parse_args(argv)
    if args.frames is not None and args.frames <= 0:
        parser.error("--frames must be positive")
    if args.passes <= 0:
        parser.error("--passes must be positive")
    try:
        import VeltorDepthCamera  # noqa: F401
    except ImportError as err:
        print("cannot import VeltorDepthCamera (%s); run with PYTHONPATH=build/python" % err, file=sys.stderr)
        return 1
    try:
        written, wanted, elapsed = process(args.recording, args.out_dir, args.frames, args.passes,
                                           log=lambda m: print(m, file=sys.stderr))
    except (ValueError, RuntimeError, OSError) as err:
        print(err, file=sys.stderr)
        return 1
    rate = written / elapsed if elapsed > 0 else 0.0
    print("%d of %d captures processed in %.2f s (%.1f per second) into %s" % (
        written, wanted, elapsed, rate, args.out_dir))
    return 0 if written == wanted else 1


if __name__ == "__main__":
    sys.exit(main())

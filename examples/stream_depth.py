#!/usr/bin/python3
"""Stream depth from a camera and save pictures and a point cloud of the last frame.

By default this opens the USB evaluation kit, which on a machine without
hardware is the simulated camera with its built-in scene (three boxes in front
of a wall); `--scene examples/scenes/boxes.ini` streams the 640 x 480 camera
instead. It streams depth frames for a few seconds, prints the delivered
frame rate, the time each stage took and depth statistics, and writes:

  depth.png       colour-mapped depth: red near, through yellow, green and
                  cyan, to blue far (by default over the spread of the frame's
                  depths, printed); black where there is no valid return
  amplitude.png   grey amplitude, scaled so its 99th percentile is white
  confidence.png  grey confidence (0 black ... 255 white)
  cloud.ply       the valid pixels as 3-D points in millimetres (camera
                  frame: x right, y down, z forward), coloured as depth.png

Usage (from the repository, after a build):

  PYTHONPATH=build/python /usr/bin/python3 examples/stream_depth.py \
      [--scene FILE] [--seconds N] [--range 2000|4000] [--out DIR] \
      [--depth-png PATH] [--amplitude-png PATH] [--confidence-png PATH] \
      [--cloud PATH] [--min-depth MM] [--max-depth MM]

Only NumPy and the standard library are needed; the PNG files are encoded
here with zlib.
"""
import argparse
import ctypes
import os
import re
import struct
import sys
import tempfile
import time
import zlib

import numpy as np

try:
    import VeltorDepthCamera as vdc
except ImportError as err:  # pragma: no cover - depends on the environment
    sys.exit("cannot import VeltorDepthCamera (%s); build the project and run with "
             "PYTHONPATH=build/python /usr/bin/python3" % err)

OK = vdc.TofErrorCode.VeltorSuccess

# Four-phase (240 x 180) camera: amplitude below which a pixel counts as
# having no usable return. The 640 x 480 camera marks invalid pixels with
# confidence 0 instead.
MIN_AMPLITUDE = 64.0


# ---------------------------------------------------------------- PNG files

def _chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(pixels):
    """PNG bytes of an 8-bit image: (height, width) grey or (height, width, 3) RGB."""
    pixels = np.ascontiguousarray(pixels, dtype=np.uint8)
    if pixels.ndim == 2:
        colour_type = 0
        height, width = pixels.shape
        rows = pixels.reshape(height, width)
    elif pixels.ndim == 3 and pixels.shape[2] == 3:
        colour_type = 2
        height, width = pixels.shape[:2]
        rows = pixels.reshape(height, width * 3)
    else:
        raise ValueError("expected a grey or RGB image, got shape %r" % (pixels.shape,))
    if width == 0 or height == 0:
        raise ValueError("empty image")
    # Each row is preceded by its filter byte (0: none).
    scanlines = np.concatenate([np.zeros((height, 1), np.uint8), rows], axis=1)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr) +
            _chunk(b"IDAT", zlib.compress(scanlines.tobytes(), 6)) + _chunk(b"IEND", b""))


def write_png(path, pixels):
    data = encode_png(pixels)
    with open(path, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- pictures

def colour_depth(depth, amplitude, near_mm, far_mm, min_amplitude=MIN_AMPLITUDE, valid=None):
    """RGB image of depth over [near_mm, far_mm]: red near, blue far, black
    without signal (amplitude below min_amplitude, or outside valid when given)."""
    span = max(far_mm - near_mm, 1e-6)
    t = np.clip((depth.astype(np.float64) - near_mm) / span, 0.0, 1.0)
    rgb = np.stack([np.clip(1.5 - np.abs(4.0 * t - c), 0.0, 1.0) for c in (0.5, 2.0, 3.5)], axis=-1)
    rgb = np.rint(rgb * 255.0).astype(np.uint8)
    rgb[~(amplitude >= min_amplitude) if valid is None else ~valid] = 0
    return rgb


def grey_amplitude(amplitude):
    """Grey image of amplitude, its 99th percentile white."""
    a = np.nan_to_num(amplitude.astype(np.float64), nan=0.0, posinf=0.0, neginf=0.0)
    top = np.percentile(a, 99) if a.size else 0.0
    if top <= 0.0:
        top = 1.0
    return np.rint(np.clip(a / top, 0.0, 1.0) * 255.0).astype(np.uint8)


def grey_confidence(confidence):
    """Grey image of confidence 0..255."""
    c = np.nan_to_num(confidence.astype(np.float64), nan=0.0, posinf=255.0, neginf=0.0)
    return np.rint(np.clip(c, 0.0, 255.0)).astype(np.uint8)


# ---------------------------------------------------------------- point cloud

def point_cloud(depth, valid, fx, fy, cx, cy):
    """Points (N, 3) float32 in mm of the valid pixels: a pinhole through
    (fx, fy, cx, cy) in pixels, depth taken as the z (axial) distance.
    Also returns the flat indices of the pixels kept."""
    if fx <= 0 or fy <= 0:
        raise ValueError("no usable intrinsics (fx %.2f, fy %.2f)" % (fx, fy))
    height, width = depth.shape
    keep = np.flatnonzero(valid & np.isfinite(depth) & (depth > 0))
    v, u = np.divmod(keep, width)
    z = depth.reshape(-1)[keep].astype(np.float64)
    points = np.empty((keep.size, 3), np.float32)
    points[:, 0] = (u - cx) * z / fx
    points[:, 1] = (v - cy) * z / fy
    points[:, 2] = z
    return points, keep


def encode_ply(points, colours=None):
    """Binary little-endian PLY of points (N, 3) float32 with optional
    colours (N, 3) uint8."""
    points = np.ascontiguousarray(points, dtype="<f4").reshape(-1, 3)
    header = ["ply", "format binary_little_endian 1.0", "comment VeltorDepthCamera point cloud, mm",
              "element vertex %d" % len(points), "property float x", "property float y", "property float z"]
    if colours is not None:
        colours = np.ascontiguousarray(colours, dtype=np.uint8).reshape(-1, 3)
        if len(colours) != len(points):
            raise ValueError("%d colours for %d points" % (len(colours), len(points)))
        header += ["property uchar red", "property uchar green", "property uchar blue"]
        record = np.dtype([("p", "<f4", 3), ("c", "u1", 3)])
        body = np.empty(len(points), record)
        body["p"], body["c"] = points, colours
    else:
        body = points
    header.append("end_header")
    return ("\n".join(header) + "\n").encode("ascii") + body.tobytes()


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- streaming

class StageTimes:
    """Milliseconds per frame of each stage the application can see."""

    def __init__(self):
        self.samples = {}

    def add(self, name, ms):
        self.samples.setdefault(name, []).append(ms)

    def lines(self):
        out = []
        for name, values in self.samples.items():
            v = np.asarray(values)
            out.append("  %-36s mean %7.2f ms  p95 %7.2f ms  max %7.2f ms  (%d)" % (
                name, float(v.mean()), float(np.percentile(v, 95)), float(v.max()), v.size))
        return out

class Stats:
    """Per-pixel running sums over the streamed frames, for temporal noise."""

    def __init__(self):
        self.count = 0
        self.sum = None
        self.sum_sq = None

    def add(self, depth):
        d = depth.astype(np.float64)
        if self.sum is None or self.sum.shape != d.shape:
            self.count, self.sum, self.sum_sq = 0, np.zeros_like(d), np.zeros_like(d)
        self.count += 1
        self.sum += d
        self.sum_sq += d * d

    def temporal_std(self):
        if self.count < 2:
            return None
        mean = self.sum / self.count
        var = np.maximum(self.sum_sq / self.count - mean * mean, 0.0)
        return np.sqrt(var * self.count / (self.count - 1))


class LibraryStageLog:
    """The processing library's own per-frame stage times.

    liboryn4c logs the cost of its correction and post-processing stages at
    level info ("---------- oryntcorrRunCorrection cost:1.9ms"). While
    streaming, its log is raised to info and standard output (where the
    library logs) goes to a temporary file; afterwards the log is turned off
    again, standard output restored and the cost lines collected."""

    STAGES = (
        ("library: correction stage", re.compile(r"oryntcorrRunCorrection cost:([0-9.]+)ms")),
        ("library: post-processing input copy", re.compile(r"oryntppRunPostProcess memcpy cost:([0-9.]+)ms")),
        ("library: post-processing stage", re.compile(r"oryntppRunPostProcess cost:([0-9.]+)ms")),
    )

    def __init__(self):
        self.lib = None
        self.saved_fd = None
        self.capture = None
        path = self._loaded_library()
        if path:
            try:
                self.lib = ctypes.CDLL(path)
                self.lib.OrynSDKSetLogLevel.argtypes = (ctypes.c_char_p, ctypes.c_int)
                self.lib.OrynSDKSetLogLevel.restype = None
            except (OSError, AttributeError):
                self.lib = None

    @staticmethod
    def _loaded_library():
        # The module loads liboryn4c by name; take the copy this process uses.
        try:
            with open("/proc/self/maps") as maps:
                for line in maps:
                    path = line.split()[-1]
                    if os.path.basename(path).startswith("liboryn4c.so"):
                        return path
        except OSError:
            pass
        return None

    def begin(self):
        if self.lib is None:
            return
        sys.stdout.flush()
        self.capture = tempfile.TemporaryFile(mode="w+b")
        self.saved_fd = os.dup(1)
        os.dup2(self.capture.fileno(), 1)
        self.lib.OrynSDKSetLogLevel(b"info", 1)

    def end(self, times):
        if self.lib is None or self.saved_fd is None:
            return
        self.lib.OrynSDKSetLogLevel(b"off", 1)
        ctypes.CDLL(None).fflush(None)
        os.dup2(self.saved_fd, 1)
        os.close(self.saved_fd)
        self.saved_fd = None
        self.capture.seek(0)
        text = self.capture.read().decode("utf-8", "replace")
        self.capture.close()
        for name, pattern in self.STAGES:
            for match in pattern.finditer(text):
                times.add(name, float(match.group(1)))


def open_camera(args):
    cam = vdc.VeltorCamera()
    if args.scene:
        rc = cam.openWithFile(args.scene)
        what = "USB kit with %s" % args.scene
    else:
        rc = cam.open(vdc.Connection.USB)
        what = "USB kit (built-in scene when simulated)"
    if rc != OK:
        raise RuntimeError("open of the %s failed: %s" % (what, rc.str()))
    return cam, what


def stream(cam, seconds, stats, times):
    """Requests frames for the given time.

    Returns (frames, elapsed seconds, last depth, last amplitude, last
    confidence, frame timestamps, requests that timed out)."""
    frames, timeouts = 0, 0
    depth = amplitude = confidence = None
    timestamps = []
    clock = time.perf_counter
    t0 = time.monotonic()
    while time.monotonic() - t0 < seconds:
        t_ask = clock()
        frame = cam.requestFrame(1000)
        t_got = clock()
        if frame is None:
            timeouts += 1
            continue
        arrival_ms = time.monotonic() * 1000.0
        try:
            depth = frame.depth_data
            amplitude = frame.amplitude_data
            confidence = frame.confidence_data
            timestamps.append(frame.format.timestamp)
        finally:
            t_copied = clock()
            cam.releaseFrame(frame)
        t_released = clock()
        times.add("waiting in requestFrame", (t_got - t_ask) * 1e3)
        # The kit and the CSI back-end stamp captures with the monotonic
        # clock in milliseconds; a paused or virtual clock gives no latency.
        latency = arrival_ms - timestamps[-1]
        if 0 <= latency < 10000:
            times.add("capture to delivery (stamp to arrival)", latency)
        times.add("copy to NumPy (depth, amp., conf.)", (t_copied - t_got) * 1e3)
        times.add("releaseFrame", (t_released - t_copied) * 1e3)
        stats.add(depth)
        times.add("temporal statistics (NumPy)", (clock() - t_released) * 1e3)
        frames += 1
    elapsed = time.monotonic() - t0
    return frames, elapsed, depth, amplitude, confidence, timestamps, timeouts


def describe(values):
    p = np.percentile(values, [0, 5, 50, 95, 100])
    return "min %.0f  5%% %.0f  median %.0f  95%% %.0f  max %.0f  mean %.0f" % (
        p[0], p[1], p[2], p[3], p[4], float(np.mean(values)))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Stream depth from the camera (by default the "
                                     "simulated USB kit) and write depth, amplitude and confidence "
                                     "PNGs and a PLY point cloud.")
    parser.add_argument("--scene", help="open the USB kit with this file (a scene file of the "
                        "simulated camera, or a .bin raw recording)")
    parser.add_argument("--seconds", type=float, default=3.0, help="how long to stream (default 3)")
    parser.add_argument("--range", type=int, choices=(2000, 4000),
                        help="measuring range in mm of the 240 x 180 camera (default: as it is)")
    parser.add_argument("--out", default=".", help="directory of the output files (default: the "
                        "working directory)")
    parser.add_argument("--depth-png", help="path of the depth picture (default OUT/depth.png)")
    parser.add_argument("--amplitude-png", help="path of the amplitude picture "
                        "(default OUT/amplitude.png)")
    parser.add_argument("--confidence-png", help="path of the confidence picture "
                        "(default OUT/confidence.png)")
    parser.add_argument("--cloud", help="path of the point cloud (default OUT/cloud.ply)")
    parser.add_argument("--min-depth", type=float, help="depth shown as red, mm (default: the 1st "
                        "percentile of the last frame)")
    parser.add_argument("--max-depth", type=float, help="depth shown as blue, mm (default: the 99th "
                        "percentile of the last frame)")
    args = parser.parse_args(argv)
    if args.seconds <= 0:
        parser.error("--seconds must be positive")
    depth_png = args.depth_png or os.path.join(args.out, "depth.png")
    amplitude_png = args.amplitude_png or os.path.join(args.out, "amplitude.png")
    confidence_png = args.confidence_png or os.path.join(args.out, "confidence.png")
    cloud_ply = args.cloud or os.path.join(args.out, "cloud.ply")

    try:
        cam, what = open_camera(args)
    except RuntimeError as err:
        print(err, file=sys.stderr)
        return 1
    times = StageTimes()
    try:
        info = cam.getCameraInfo()
        four_phase = info.device_type == vdc.DeviceType.HQVGA
        print("camera: %s, captures %d x %d, %d-bit samples, %s model" % (
            what, info.width, info.height, info.bit_width, info.device_type.name))
        if args.range is not None:
            rc = cam.setControl(vdc.Control.RANGE, args.range)
            if rc != OK:
                print("range %d mm refused: %s" % (args.range, rc.str()), file=sys.stderr)
        library_log = LibraryStageLog() if not four_phase else None
        if library_log:
            library_log.begin()
        started = False
        try:
            t = time.perf_counter()
            rc = cam.start(vdc.FrameType.DEPTH)
            start_ms = (time.perf_counter() - t) * 1e3
            if rc == OK:
                started = True
                stats = Stats()
                frames, elapsed, depth, amplitude, confidence, timestamps, timeouts = stream(
                    cam, args.seconds, stats, times)
                # The intrinsics of the depth frames (x 100): the processing
                # library's once frames have run through it.
                fx, fy, cx, cy = (cam.getControl(c) / 100.0 for c in (
                    vdc.Control.INTRINSIC_FX, vdc.Control.INTRINSIC_FY,
                    vdc.Control.INTRINSIC_CX, vdc.Control.INTRINSIC_CY))
        finally:
            if started:
                cam.stop()
            if library_log:
                library_log.end(times)
        if rc != OK:
            print("start failed: %s" % rc.str(), file=sys.stderr)
            return 1
    finally:
        cam.close()

    if frames == 0:
        print("no frames in %.1f s" % elapsed, file=sys.stderr)
        return 1
    print("depth frames: %d x %d" % (depth.shape[1], depth.shape[0]))
    print("%d frames in %.2f s: %.1f fps%s" % (
        frames, elapsed, frames / elapsed, ", %d request time-outs" % timeouts if timeouts else ""))
    if len(timestamps) >= 2:
        span = (timestamps[-1] - timestamps[0]) / 1000.0
        if span > 0:
            print("sensor timestamps: %.1f captures per second over %.2f s" % (
                (len(timestamps) - 1) / span, span))

    if four_phase:
        valid = amplitude >= MIN_AMPLITUDE
    else:
        valid = confidence > 0
    valid &= np.isfinite(depth) & (depth > 0)
    print("depth of the last frame (mm), %d of %d pixels with signal:" % (int(valid.sum()), valid.size))
    if valid.any():
        print("  " + describe(depth[valid]))
    std = stats.temporal_std()
    if std is not None and valid.any():
        print("temporal noise over %d frames (mm): median %.1f, 95%% %.1f" % (
            stats.count, float(np.median(std[valid])), float(np.percentile(std[valid], 95))))
    print("amplitude of the last frame: median %.0f, max %.0f" % (
        float(np.median(amplitude)), float(np.max(amplitude))))
    print("confidence of the last frame: %.1f %% of pixels above 0, median %.0f" % (
        100.0 * float(np.mean(confidence > 0)), float(np.median(confidence))))
    print("intrinsics: fx %.2f  fy %.2f  cx %.2f  cy %.2f (pixels)" % (fx, fy, cx, cy))

    # Colour scale: the given limits, else the spread of the pixels with signal.
    usable = depth[valid] if valid.any() else np.array([0.0, 4000.0])
    near = args.min_depth if args.min_depth is not None else float(np.floor(np.percentile(usable, 1) / 10) * 10)
    far = args.max_depth if args.max_depth is not None else float(np.ceil(np.percentile(usable, 99) / 10) * 10)
    if far <= near:
        far = near + 10.0
    print("depth colours: red %.0f mm to blue %.0f mm" % (near, far))

    try:
        for path in (depth_png, amplitude_png, confidence_png, cloud_ply):
            parent = os.path.dirname(path)
            if parent:
                os.makedirs(parent, exist_ok=True)
        t = time.perf_counter()
        colours = colour_depth(depth, amplitude, near, far, valid=valid)
        write_png(depth_png, colours)
        write_png(amplitude_png, grey_amplitude(amplitude))
        write_png(confidence_png, grey_confidence(confidence))
        pictures_ms = (time.perf_counter() - t) * 1e3
        t = time.perf_counter()
        points, keep = point_cloud(depth, valid, fx, fy, cx, cy)
        cloud_ms = (time.perf_counter() - t) * 1e3
        t = time.perf_counter()
        write_file(cloud_ply, encode_ply(points, colours.reshape(-1, 3)[keep]))
        ply_ms = (time.perf_counter() - t) * 1e3
    except OSError as err:
        print("cannot write the output files: %s" % err, file=sys.stderr)
        return 1
    except ValueError as err:
        print("no point cloud: %s" % err, file=sys.stderr)
        return 1

    print("stage times per frame:")
    print("  %-36s %7.2f ms (once)" % ("start (library set-up on first start)", start_ms))
    for line in times.lines():
        print(line)
    print("  %-36s %7.2f ms (last frame)" % ("pictures (colour map, PNG encoding)", pictures_ms))
    print("  %-36s %7.2f ms (last frame, %d points)" % ("point cloud (NumPy)", cloud_ms, len(points)))
    print("  %-36s %7.2f ms (last frame)" % ("PLY encoding and writing", ply_ms))
    print("wrote %s, %s, %s and %s" % (depth_png, amplitude_png, confidence_png, cloud_ply))
    return 0


if __name__ == "__main__":
    sys.exit(main())

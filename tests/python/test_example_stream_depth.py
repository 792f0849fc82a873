"""examples/stream_depth.py, run as a program against the simulated camera:
its exit status, its report and the PNG files it writes."""
import os
import pathlib
import re
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "stream_depth.py"
W, H = 240, 180


def run_example(args, cwd, timeout=60):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.run([sys.executable, str(EXAMPLE)] + [str(a) for a in args], cwd=str(cwd), env=env,
                          capture_output=True, text=True, timeout=timeout)


def read_png(path):
    """Checks the signature, every chunk's CRC and the layout of an 8-bit,
    non-interlaced grey or RGB PNG; returns its pixels as (H, W[, 3]) uint8."""
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, chunks = 8, []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF, kind
        chunks.append((kind, body))
        pos += 12 + length
    assert pos == len(data)
    assert chunks[0][0] == b"IHDR" and chunks[-1] == (b"IEND", b"")
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    assert (depth, compression, filtering, interlace) == (8, 0, 0, 0)
    assert colour in (0, 2)
    channels = 3 if colour == 2 else 1
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = width * channels
    assert len(raw) == height * (stride + 1)
    rows = np.frombuffer(raw, np.uint8).reshape(height, stride + 1)
    assert np.all(rows[:, 0] == 0)  # filter "none" on every row, as written
    pixels = rows[:, 1:]
    return pixels.reshape(height, width, 3) if channels == 3 else pixels.reshape(height, width)


def test_default_run_streams_the_built_in_scene(tmp_path):
    proc = run_example(["--seconds", "1"], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    assert "240 x 180" in out and "HQVGA" in out
    fps = float(re.search(r"frames in [\d.]+ s: ([\d.]+) fps", out).group(1))
    assert 5 < fps < 60
    assert re.search(r"depth of the last frame \(mm\), \d+ of 43200 pixels with signal", out)
    depth = read_png(tmp_path / "depth.png")
    amplitude = read_png(tmp_path / "amplitude.png")
    assert depth.shape == (H, W, 3) and amplitude.shape == (H, W)
    # Three boxes in front of a wall: several distinct depth colours and a
    # bright amplitude where the boxes are near.
    hues = {tuple(int(v) // 64 for v in px) for px in depth.reshape(-1, 3)[::7]}
    assert len(hues) >= 4
    assert amplitude.max() == 255 and np.percentile(amplitude, 10) < 128


def test_tilted_plane_is_red_on_the_near_side_and_blue_on_the_far_side(tmp_path):
    scene = tmp_path / "tilt.ini"
    scene.write_text("[camera]\nfamily = hqvga\nframe_rate = 30\n"
                     "[scene]\ntype = tilted_plane\ndistance_mm = 1500\ntilt_deg = 30\nnoise = 0\n")
    depth_png = tmp_path / "pictures" / "d.png"
    amp_png = tmp_path / "a.png"
    proc = run_example(["--scene", scene, "--seconds", "0.4", "--range", "4000",
                        "--depth-png", depth_png, "--amplitude-png", amp_png], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert not (tmp_path / "depth.png").exists()
    depth = read_png(depth_png).astype(int)
    assert read_png(amp_png).shape == (H, W)
    # Positive tilt moves the right side away: red on the left, blue on the right.
    left, right = depth[:, :20].mean(axis=(0, 1)), depth[:, -20:].mean(axis=(0, 1))
    assert left[0] > 200 and left[2] < 50
    assert right[2] > 200 and right[0] < 50
    # The report's median is the plane's distance at the centre column.
    median = float(re.search(r"median (\d+)", proc.stdout).group(1))
    assert abs(median - 1500) < 60


@pytest.mark.parametrize("args,message", [
    (["--seconds", "0"], "--seconds must be positive"),
    (["--range", "3000"], "invalid choice"),
])
def test_bad_arguments_are_refused(tmp_path, args, message):
    proc = run_example(args, cwd=tmp_path)
    assert proc.returncode == 2
    assert message in proc.stderr
    assert not (tmp_path / "depth.png").exists()


def test_a_bad_scene_file_fails_with_the_kit_message(tmp_path):
    scene = tmp_path / "bad.ini"
    scene.write_text("[camera]\nfamily = hqvga\n[scene]\ntype = plane\ndistanse_mm = 1500\n")
    proc = run_example(["--scene", scene, "--seconds", "0.3"], cwd=tmp_path)
    assert proc.returncode == 1
    assert 'unknown key "distanse_mm"' in proc.stderr
    assert "open of the USB kit" in proc.stderr
    assert not (tmp_path / "depth.png").exists()


def test_png_encoder_round_trips(tmp_path):
    sys.path.insert(0, str(EXAMPLE.parent))
    try:
        import stream_depth
    finally:
        sys.path.remove(str(EXAMPLE.parent))
    rng = np.random.default_rng(4)
    for shape in [(3, 5), (7, 2, 3), (1, 1)]:
        pixels = rng.integers(0, 256, size=shape, dtype=np.uint8)
        path = tmp_path / ("img%d.png" % len(shape))
        stream_depth.write_png(path, pixels)
        assert np.array_equal(read_png(path), pixels)
    with pytest.raises(ValueError):
        stream_depth.encode_png(np.zeros((2, 2, 4), np.uint8))
    # Colour map ends: near red, far blue, weak returns black.
    rgb = stream_depth.colour_depth(np.array([[0.0, 1000.0, 500.0]]), np.array([[100.0, 100.0, 1.0]]),
                                    0.0, 1000.0)
    assert rgb[0, 0].tolist() == [255, 0, 0] and rgb[0, 1].tolist() == [0, 0, 255]
    assert rgb[0, 2].tolist() == [0, 0, 0]


def read_ply(path):
    """Header fields and vertex records of a binary little-endian PLY with
    float x, y, z and uchar red, green, blue."""
    data = pathlib.Path(path).read_bytes()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").splitlines()
    assert header[0] == "ply" and header[1] == "format binary_little_endian 1.0"
    count = int(next(line.split()[2] for line in header if line.startswith("element vertex")))
    props = [line.split()[1:] for line in header if line.startswith("property")]
    assert props == [["float", "x"], ["float", "y"], ["float", "z"],
                     ["uchar", "red"], ["uchar", "green"], ["uchar", "blue"]]
    record = np.dtype([("p", "<f4", 3), ("c", "u1", 3)])
    assert len(data) - end == count * record.itemsize
    return np.frombuffer(data, record, offset=end)


SCENE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "scenes" / "boxes.ini"


def test_shipped_scene_streams_the_vga_camera_and_writes_every_output(tmp_path):
    proc = run_example(["--scene", SCENE, "--seconds", "1.5"], cwd=tmp_path, timeout=120)
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    assert "640 x 4810" in out and "VGA model" in out and "depth frames: 640 x 480" in out
    fps = float(re.search(r"frames in [\d.]+ s: ([\d.]+) fps", out).group(1))
    # Paced by the kit at the sensor's 20 captures per second: never faster
    # (how much slower depends on the machine's load; speed is benchmarked).
    assert 0 < fps < 25
    for stage in ("waiting in requestFrame", "capture to delivery", "copy to NumPy", "point cloud (NumPy)",
                  "library: correction stage", "library: post-processing stage"):
        assert re.search(re.escape(stage) + r".*?\d+\.\d+ ms", out), stage
    # The library's log went to the capture file only, and is off again.
    assert "oryntcorrRunCorrection cost" not in out and "[ORYN-IN]" not in out
    valid = int(re.search(r"(\d+) of 307200 pixels with signal", out).group(1))
    assert valid > 0.8 * 307200
    assert "fx 528.00  fy 528.00  cx 320.00  cy 240.00" in out

    depth = read_png(tmp_path / "depth.png")
    assert depth.shape == (480, 640, 3)
    assert read_png(tmp_path / "amplitude.png").shape == (480, 640)
    confidence = read_png(tmp_path / "confidence.png")
    assert confidence.shape == (480, 640) and np.mean(confidence > 0) > 0.8

    points = read_ply(tmp_path / "cloud.ply")
    assert len(points) == valid
    xyz = points["p"].astype(np.float64)
    # Box fronts at 840, 1200 and 1560 mm and the wall at 2000 mm: each
    # level holds many points, and a plane of constant z lies flat in x, y.
    for level in (840, 1200, 1560, 2000):
        assert np.mean(np.abs(xyz[:, 2] - level) < 0.01 * level) > 0.04, level
    wall = xyz[np.abs(xyz[:, 2] - 2000) < 20]
    # The wall spans the lens's field of view: x reaches +-320 / 528 of z.
    assert wall[:, 0].min() == pytest.approx(-2000 * 320 / 528, rel=0.03)
    assert wall[:, 0].max() == pytest.approx(2000 * 319 / 528, rel=0.03)
    # Colours are those of depth.png at the points' pixels (never black).
    assert np.all(points["c"].max(axis=1) > 0)


def test_the_shipped_scene_is_one_key_away_from_the_hqvga_camera(tmp_path):
    text = SCENE.read_text()
    assert "family = vga" in text
    hq = tmp_path / "boxes_hqvga.ini"
    hq.write_text(text.replace("family = vga", "family = hqvga"))
    proc = run_example(["--scene", hq, "--seconds", "0.5"], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "240 x 180" in proc.stdout and "HQVGA model" in proc.stdout
    assert read_png(tmp_path / "confidence.png").shape == (H, W)
    assert len(read_ply(tmp_path / "cloud.ply")) > 0.8 * W * H


def test_point_cloud_and_ply_encoding():
    sys.path.insert(0, str(EXAMPLE.parent))
    try:
        import stream_depth
    finally:
        sys.path.remove(str(EXAMPLE.parent))
    depth = np.array([[1000.0, 0.0, 2000.0], [np.nan, 500.0, 1500.0]], np.float32)
    valid = np.array([[True, True, True], [True, True, False]])
    points, keep = stream_depth.point_cloud(depth, valid, fx=2.0, fy=4.0, cx=1.0, cy=0.5)
    # Zero, NaN and invalid pixels are left out.
    assert keep.tolist() == [0, 2, 4]
    assert points.tolist() == [[-500.0, -125.0, 1000.0], [1000.0, -250.0, 2000.0], [0.0, 62.5, 500.0]]
    with pytest.raises(ValueError):
        stream_depth.point_cloud(depth, valid, 0.0, 1.0, 0.0, 0.0)
    data = stream_depth.encode_ply(points, np.array([[1, 2, 3], [4, 5, 6], [7, 8, 9]], np.uint8))
    assert data.startswith(b"ply\nformat binary_little_endian 1.0\n")
    body = data[data.index(b"end_header\n") + 11:]
    assert len(body) == 3 * 15
    assert np.frombuffer(body[:12], "<f4").tolist() == [-500.0, -125.0, 1000.0] and body[12:15] == b"\x01\x02\x03"
    with pytest.raises(ValueError):
        stream_depth.encode_ply(points, np.zeros((2, 3), np.uint8))

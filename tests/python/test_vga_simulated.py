"""The 640 x 480 camera on the simulated kit through the Python module.

The processing library behind the VGA model is process-wide, so every case
runs in a child interpreter with its own working directory (the model writes
its configuration files there).
"""
import json
import math
import pathlib
import os
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent("""
    import json, math, sys
    import numpy as np
    import VeltorDepthCamera as vdc

    scene, single_mode, frames = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3])
    cam = vdc.VeltorCamera()
    out = {"open": int(cam.openWithFile(scene, 0))}
    info = cam.getCameraInfo()
    out["info"] = [info.width, info.height, int(info.device_type)]
    if single_mode:
        out["mode"] = int(cam.setControl(vdc.Control.MODE, 0))
    out["start"] = int(cam.start(vdc.FrameType.RAW))
    shapes, subframes, phases = [], [], []
    for _ in range(frames if out["start"] == 0 else 0):
        f = cam.requestFrame(3000)
        if f is None:
            continue
        raw = np.array(f.data["raw"], copy=True).view(np.uint16)
        cam.releaseFrame(f)
        shapes.append(list(raw.shape))
        per = raw.reshape(-1, 481, 640)
        # Byte 10 of each add-info line: the sub-frame's place in the capture.
        subframes.append([int(per[k, 480, 10]) for k in range(per.shape[0])])
        p = per[:4, 240, 320].astype(float)
        phases.append(math.atan2(p[3] - p[1], p[0] - p[2]) % (2 * math.pi))
    out.update(shapes=shapes, subframes=subframes, phases=phases)
    out["stop"] = int(cam.stop())
    cam.close()
    print(json.dumps(out))
""")


def run_child(tmp_path, scene_text, single_mode=False, frames=3):
    scene = tmp_path / "scene.ini"
    scene.write_text(scene_text)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run([sys.executable, "-c", CHILD, str(scene), "1" if single_mode else "0", str(frames)],
                          env=env, cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.strip().splitlines()[-1]), proc.stderr


PLANE = "[camera]\nfamily = vga\n{extra}[scene]\ntype = plane\ndistance_mm = 1000\nnoise = 0\n"


@pytest.mark.parametrize("extra,single_mode,rows,count", [
    ("", False, 4810, 10),
    ("mode = single\n", True, 2405, 5),
], ids=["dual", "single"])
def test_raw_captures_of_each_mode(tmp_path, extra, single_mode, rows, count):
    out, _ = run_child(tmp_path, PLANE.format(extra=extra), single_mode)
    assert out["open"] == 0 and out["start"] == 0 and out["stop"] == 0
    assert out["info"][:2] == [640, rows]
    assert out["info"][2] == 0  # the VGA model
    assert out["shapes"] and all(s == [rows, 640] for s in out["shapes"])
    assert all(s == list(range(count)) for s in out["subframes"])
    # 1000 mm at 120 MHz: phase 4 pi f d / c.
    expected = (4 * 3.141592653589793 * 120e6 * 1.0 / 299792458.0) % (2 * 3.141592653589793)
    assert all(abs(p - expected) < 0.01 for p in out["phases"])
    for name in ("ConfigAlgorithm.json", "ConfigCamera.json", "register.json"):
        assert (tmp_path / name).exists()


def test_capture_of_another_mode_is_refused_at_start(tmp_path):
    # A single-frequency kit while the model expects dual-frequency captures.
    out, err = run_child(tmp_path, PLANE.format(extra="mode = single\n"), single_mode=False)
    assert out["start"] == -1
    assert "640 x 2405" in err and "640 x 4810" in err


# ---------------------------------------------------------------- depth cases
# Each case runs BODY in a child interpreter after the PRELUDE below; BODY
# fills the dict `out`, which comes back as JSON.

# Pixels (row, column) the depth cases read: centre, edges and corners.
SPOTS = [(240, 320), (20, 20), (20, 620), (460, 20), (460, 620), (240, 8), (8, 320), (400, 500)]

PRELUDE = textwrap.dedent("""
    import json, os, sys, time
    import numpy as np
    import VeltorDepthCamera as vdc

    OK = vdc.TofErrorCode.VeltorSuccess
    out = {}
    _scenes = [0]

    def scene(text):
        _scenes[0] += 1
        path = os.path.abspath("scene%d.ini" % _scenes[0])
        with open(path, "w") as f:
            f.write(text)
        return path

    def plane(mm, extra_camera="", extra=""):
        return scene("[camera]\\nfamily = vga\\nrealtime = 0\\n" + extra_camera +
                     "[scene]\\ntype = plane\\ndistance_mm = %g\\nnoise = 0\\n" % mm + extra)

    def opened(path, single=False):
        cam = vdc.VeltorCamera()
        assert cam.openWithFile(path, 0) == OK, path
        if single:
            assert cam.setControl(vdc.Control.MODE, 0) == OK
        return cam

    def depth_frames(cam, n, timeout=5000):
        got = []
        while len(got) < n:
            f = cam.requestFrame(timeout)
            assert f is not None, "no depth frame"
            got.append((f.depth_data, f.amplitude_data, f.confidence_data))
            cam.releaseFrame(f)
        return got

    def last_depth(path, single=False, n=3):
        # The last of n frames: temporal filters have settled on the scene.
        cam = opened(path, single)
        assert cam.start(vdc.FrameType.DEPTH) == OK
        d, a, c = depth_frames(cam, n)[-1]
        assert cam.stop() == OK
        cam.close()
        return d, a, c

    SPOTS = __SPOTS__
""").replace("__SPOTS__", repr(SPOTS))


def run_case(tmp_path, body, timeout=240, env_extra=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env.update(env_extra or {})
    code = PRELUDE + textwrap.dedent(body) + "\nprint(json.dumps(out))\n"
    proc = subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path, capture_output=True, text=True,
                          timeout=timeout)
    assert proc.returncode == 0, proc.stderr[-4000:]
    return json.loads(proc.stdout.strip().splitlines()[-1]), proc.stderr


def test_depth_and_raw_frames_have_the_image_geometry_and_types(tmp_path):
    out, _ = run_case(tmp_path, """
        cam = opened(plane(1000))
        assert cam.start(vdc.FrameType.DEPTH) == OK
        f = cam.requestFrame(5000)
        out["depth_type"] = type(f).__name__
        out["fmt"] = [f.format.width, f.format.height]
        out["depth"] = {k: [list(v.shape), str(v.dtype)] for k, v in
                        [("depth", f.depth_data), ("amplitude", f.amplitude_data), ("confidence", f.confidence_data)]}
        out["data_keys"] = sorted(f.data.keys())
        cam.releaseFrame(f)
        out["fx"] = cam.getControl(vdc.Control.INTRINSIC_FX)
        out["cx"] = cam.getControl(vdc.Control.INTRINSIC_CX)
        assert cam.stop() == OK
        assert cam.start(vdc.FrameType.RAW) == OK
        f = cam.requestFrame(5000)
        out["raw_type"] = type(f).__name__
        out["raw"] = [list(f.raw_data.shape), str(f.raw_data.dtype)]
        cam.releaseFrame(f)
        cam.stop()
        cam.close()
    """)
    assert out["depth_type"] == "DepthData" and out["raw_type"] == "RawData"
    assert out["fmt"] == [640, 480]
    for name in ("depth", "amplitude", "confidence"):
        assert out["depth"][name] == [[480, 640], "float32"], name
    assert {"depth", "amplitude", "confidence"} <= set(out["data_keys"])
    assert out["raw"] == [[4810, 640], "int16"]
    # The library's lens without calibration: 528 px, centred.
    assert out["fx"] == 52800 and out["cx"] == 32000


def test_plane_reads_its_distance_across_the_image_and_nothing_beyond_the_limit(tmp_path):
    out, _ = run_case(tmp_path, """
        for mm in (300, 700, 1500, 3000, 4500, 5200):
            d, a, c = last_depth(plane(mm))
            out[str(mm)] = [[float(d[r, col]), float(c[r, col])] for r, col in SPOTS]
    """)
    for mm in (300, 700, 1500, 3000, 4500):
        # Depth within 1 % at the centre, the edges and the corners.
        assert [d for d, _ in out[str(mm)]] == pytest.approx([mm] * 8, rel=0.01), (mm, out[str(mm)])
        assert out[str(mm)][0][1] > 0, (mm, out[str(mm)])
    # Beyond the default valid distance (4500 mm): confidence 0.
    assert out["5200"][0][1] == 0


def test_boxes_stand_at_their_levels(tmp_path):
    out, _ = run_case(tmp_path, """
        d, a, c = last_depth(scene("[camera]\\nfamily = vga\\nrealtime = 0\\n[scene]\\ntype = boxes\\n"
                                   "distance_mm = 1200\\nbackground_mm = 2000\\nnoise = 0\\n"))
        valid = (c > 0) & (d > 0)
        v = d[valid]
        out["valid"] = float(valid.mean())
        out["near"] = {str(level): float(np.mean(np.abs(v - level) <= 0.01 * level))
                       for level in (840, 1200, 1560, 2000)}
        levels = np.array([840.0, 1200.0, 1560.0, 2000.0])
        out["on_a_level"] = float(np.mean(np.min(np.abs(v[:, None] - levels) / levels, axis=1) <= 0.01))
    """)
    assert out["valid"] > 0.9
    # Each box front and the wall cover a good share of the image at their depth.
    assert all(share > 0.04 for share in out["near"].values()), out["near"]
    # Nearly every valid pixel lies on one of the levels (box sides seen at
    # an angle and mixed edge pixels excepted).
    assert out["on_a_level"] > 0.93, out


def test_single_frequency_reads_within_one_range(tmp_path):
    out, _ = run_case(tmp_path, """
        for mm in (400, 800, 1200):
            d, a, c = last_depth(plane(mm, extra_camera="mode = single\\n"), single=True)
            out[str(mm)] = [float(d[r, col]) for r, col in SPOTS]
            out["conf" + str(mm)] = float(c[240, 320])
    """)
    # One frequency (120 MHz) measures without ambiguity up to c / 2f = 1249 mm
    # along the ray: every spot whose path is shorter reads the plane.
    for mm in (400, 800, 1200):
        for (r, col), depth in zip(SPOTS, out[str(mm)]):
            dx, dy = (col - 320) / 528.0, (r - 240) / 528.0
            if mm * math.sqrt(1 + dx * dx + dy * dy) < 1240:
                assert depth == pytest.approx(mm, rel=0.01), (mm, (r, col), out[str(mm)])
        assert out["conf%d" % mm] > 0


def test_second_camera_stop_start_and_raw_depth_switch_in_one_process(tmp_path):
    out, _ = run_case(tmp_path, """
        path = plane(1500)
        first = opened(path)
        assert first.start(vdc.FrameType.DEPTH) == OK
        out["first"] = float(depth_frames(first, 2)[-1][0][240, 320])
        out["first_stop"] = int(first.stop())
        first.close()
        del first
        # A second camera object: the running library is reused.
        cam = opened(plane(2000))
        seq = []
        for kind in ("DEPTH", "RAW", "DEPTH", "RAW", "DEPTH"):
            assert cam.start(getattr(vdc.FrameType, kind)) == OK, kind
            f = cam.requestFrame(5000)
            if kind == "RAW":
                seq.append([kind, list(f.raw_data.shape)])
                cam.releaseFrame(f)
            else:
                cam.releaseFrame(f)
                seq.append([kind, float(depth_frames(cam, 2)[-1][0][240, 320])])
            assert cam.stop() == OK
        out["seq"] = seq
        cam.close()
    """)
    assert out["first"] == pytest.approx(1500, rel=0.01) and out["first_stop"] == 0
    for kind, value in out["seq"]:
        if kind == "RAW":
            assert value == [4810, 640]
        else:
            assert value == pytest.approx(2000, rel=0.01)


def test_injected_faults_are_survived_and_stop_returns_promptly(tmp_path):
    out, err = run_case(tmp_path, """
        cam = opened(scene("[camera]\\nfamily = vga\\n[scene]\\ntype = plane\\ndistance_mm = 1500\\nnoise = 0\\n"
                           "[faults]\\ndrop_rate = 0.1\\ntimeout_rate = 0.1\\nwrong_size_rate = 0.1\\n"
                           "timeout_ms = 100\\nseed = 3\\n"))
        assert cam.start(vdc.FrameType.DEPTH) == OK
        centre, stamps = [], []
        t0 = time.monotonic()
        while len(centre) < 25 and time.monotonic() - t0 < 30:
            f = cam.requestFrame(2000)
            if f is None:
                continue
            centre.append(float(f.depth_data[240, 320]))
            stamps.append(int(f.format.timestamp))
            cam.releaseFrame(f)
        t = time.monotonic()
        out["stop"] = int(cam.stop())
        out["stop_s"] = time.monotonic() - t
        cam.close()
        out["centre"] = centre
        out["stamps"] = stamps
    """)
    assert len(out["centre"]) == 25
    assert out["centre"] == pytest.approx([1500] * 25, rel=0.01)
    # Captures were lost (gaps of more than one 50 ms period) ...
    gaps = [b - a for a, b in zip(out["stamps"], out["stamps"][1:])]
    assert max(gaps) >= 100
    # ... and stopping a stream that fails now and then takes well under a second.
    assert out["stop"] == 0 and out["stop_s"] < 1.0


def test_configuration_files_are_written_once_per_process(tmp_path):
    out, _ = run_case(tmp_path, """
        names = ("ConfigAlgorithm.json", "ConfigCamera.json", "register.json")
        cam = opened(plane(1000))
        out["before"] = [os.path.exists(n) for n in names]
        assert cam.start(vdc.FrameType.DEPTH) == OK
        depth_frames(cam, 1)
        out["after_first"] = [os.path.exists(n) for n in names]
        for n in names:
            os.remove(n)
        assert cam.stop() == OK
        assert cam.start(vdc.FrameType.RAW) == OK
        assert cam.stop() == OK
        cam.close()
        other = opened(plane(1200))
        assert other.start(vdc.FrameType.DEPTH) == OK
        out["depth"] = float(depth_frames(other, 2)[-1][0][240, 320])
        other.stop()
        other.close()
        out["after_more"] = [os.path.exists(n) for n in names]
    """)
    assert out["before"] == [False] * 3
    assert out["after_first"] == [True] * 3
    assert out["after_more"] == [False] * 3
    assert out["depth"] == pytest.approx(1200, rel=0.01)


def test_neutral_calibration_in_the_working_directory_gives_the_same_plane(tmp_path):
    import VeltorDepthCamera as vdc

    tool = pathlib.Path(vdc.__file__).resolve().parents[1] / "bin" / "cali_writer"
    if not tool.exists():
        pytest.skip("build/bin/cali_writer is not built")
    plain, cali = tmp_path / "plain", tmp_path / "cali"
    plain.mkdir()
    cali.mkdir()
    proc = subprocess.run([str(tool), "blob", "--version", "v3_1", "--freqs", "120,20", "--size", "640x480",
                           "--out", str(cali / "cali.bin")], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    # The post-processing confidence follows a new scene over 10 frames, and
    # the library (with that history) lives as long as the process: 12 frames
    # per distance, so that no case reads the previous distance's statistics.
    body = """
        for mm in (300, 1500, 4500):
            cam = opened(plane(mm))
            assert cam.start(vdc.FrameType.DEPTH) == OK
            d, a, c = depth_frames(cam, 12)[-1]
            out[str(mm)] = [[float(d[r, col]) for r, col in SPOTS], float(c[240, 320])]
            out["intrinsics"] = [cam.getControl(k) for k in (vdc.Control.INTRINSIC_FX, vdc.Control.INTRINSIC_FY,
                                                             vdc.Control.INTRINSIC_CX, vdc.Control.INTRINSIC_CY)]
            assert cam.stop() == OK
            cam.close()
    """
    runs = [run_case(where, body, env_extra={"TOF_CALIBRATION_PATH": ""})[0] for where in (plain, cali)]
    for mm in (300, 1500, 4500):
        for out in runs:
            depths, confidence = out[str(mm)]
            assert depths == pytest.approx([mm] * len(SPOTS), rel=0.01), (mm, out[str(mm)])
            assert confidence > 0, (mm, out[str(mm)])
        # With calibration the phase differences are smoothed (the smoothing
        # needs the calibration's column map): near, not equal.
        assert runs[1][str(mm)][0] == pytest.approx(runs[0][str(mm)][0], rel=0.005), mm
    # The library's own lens; the record counts the principal point from 1
    # and the depth reports it as stored (intrinsics in 1/100 pixel).
    fx, fy, cx, cy = runs[0]["intrinsics"]
    assert runs[1]["intrinsics"] == [fx, fy, cx + 100, cy + 100]

"""The 640 x 480 camera on the simulated kit through the Python module.

The processing library behind the VGA model is process-wide, so every case
runs in a child interpreter with its own working directory (the model writes
its configuration files there).
"""
import json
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

"""Record and replay of the 640 x 480 camera, and the offline processing tool.

The processing library behind the VGA model is process-wide, so every camera
here runs in a child program: the recorders and tools/veltor_process_raw.py
as commands, live streams in child interpreters.
"""
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
import veltor_record_raw as rec  # noqa: E402

NOISY = "[camera]\nfamily = vga\n{camera}[scene]\ntype = boxes\ndistance_mm = 1200\nbackground_mm = 2000\n" \
        "reflectivity = 0.8\nnoise = 1\nseed = 7\n"


def env():
    e = dict(os.environ)
    e["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return e


def run(args, cwd, timeout=180):
    return subprocess.run([str(a) for a in args], cwd=str(cwd), env=env(), capture_output=True, text=True,
                          timeout=timeout)


def python_tool(name, *args, cwd):
    return run([sys.executable, ROOT / "tools" / name] + list(args), cwd)


def write(path, text):
    path.write_text(text)
    return path


# Live DEPTH frames of a scene (or a recording) in a child interpreter, saved
# as one .npz of stacked arrays.
LIVE = textwrap.dedent("""
    import sys
    import numpy as np
    import VeltorDepthCamera as vdc
    path, count, single, out = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4]
    cam = vdc.VeltorCamera()
    assert cam.openWithFile(path, 0) == vdc.TofErrorCode.VeltorSuccess
    if single:
        assert cam.setControl(vdc.Control.MODE, 0) == vdc.TofErrorCode.VeltorSuccess
    kind = vdc.FrameType.RAW if out.endswith("raw.npz") else vdc.FrameType.DEPTH
    assert cam.start(kind) == vdc.TofErrorCode.VeltorSuccess
    frames, stamps = [], []
    while len(frames) < count:
        f = cam.requestFrame(5000)
        assert f is not None
        frames.append(np.array(f.raw_data if kind == vdc.FrameType.RAW else f.depth_data, copy=True))
        stamps.append(f.format.timestamp)
        cam.releaseFrame(f)
    cam.stop()
    cam.close()
    np.savez(out, frames=np.stack(frames), stamps=np.array(stamps))
""")


def live(path, count, cwd, single=False, raw=False):
    out = pathlib.Path(cwd) / ("live_raw.npz" if raw else "live_depth.npz")
    proc = run([sys.executable, "-c", LIVE, path, count, "1" if single else "0", out], cwd)
    assert proc.returncode == 0, proc.stderr[-3000:]
    with np.load(out) as z:
        return z["frames"], z["stamps"]


@pytest.mark.parametrize("mode,rows", [("dual", 4810), ("single", 2405)])
def test_recorders_write_whole_vga_captures_that_replay_as_recorded(tmp_path, mode, rows):
    scene = write(tmp_path / "scene.ini", NOISY.format(camera="mode = %s\n" % mode))
    # The recorder selects single frequency itself for a single-frequency sensor.
    proc = python_tool("veltor_record_raw.py", "--scene", scene, "--frames", 3, "py.bin", cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    header, captures = rec.load(tmp_path / "py.bin")
    assert header == {"width": 640, "height": rows, "bit_width": 12, "sub_frames": 1,
                      "frame_rate": 20 if mode == "dual" else 40, "captures": 3}
    assert captures.shape == (3, 1, rows, 640) and captures.max() <= 4095
    # Add-info byte 10 of each sub-frame: its place in the capture.
    per = captures[0, 0].reshape(-1, 481, 640)
    assert [int(per[k, 480, 10]) for k in range(per.shape[0])] == list(range(rows // 481))

    # The live camera with the same seed sends the same captures ...
    live_raw, _ = live(str(scene), 3, tmp_path, single=mode == "single", raw=True)
    assert np.array_equal(live_raw.view(np.uint16), captures[:, 0])
    # ... and the kit replays the recording to the same RAW frames.
    replay = write(tmp_path / "replay.ini", "[camera]\nfamily = vga\n[playback]\nfile = py.bin\n")
    replay_raw, _ = live(str(replay), 3, tmp_path, single=mode == "single", raw=True)
    assert np.array_equal(replay_raw, live_raw)

    import VeltorDepthCamera as vdc

    tool = pathlib.Path(vdc.__file__).resolve().parents[1] / "bin" / "veltor_record_raw"
    if tool.exists():
        proc = run([tool, "--scene", scene, "--frames", 3, "cpp.bin"], tmp_path)
        assert proc.returncode == 0, proc.stderr
        assert (tmp_path / "cpp.bin").read_bytes() == (tmp_path / "py.bin").read_bytes()


def test_offline_tool_gives_the_live_depth_of_every_capture(tmp_path):
    scene = write(tmp_path / "scene.ini", NOISY.format(camera=""))
    proc = python_tool("veltor_record_raw.py", "--scene", scene, "--frames", 4, "take.bin", cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    proc = python_tool("veltor_process_raw.py", "take.bin", "out", cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "4 of 4 captures processed" in proc.stdout
    files = sorted(p.name for p in (tmp_path / "out").iterdir())
    assert files == ["frame_%05d.npz" % k for k in range(4)]
    offline = []
    for name in files:
        with np.load(tmp_path / "out" / name) as z:
            assert {k: (z[k].shape, z[k].dtype) for k in ("depth", "amplitude", "confidence")} == {
                k: ((480, 640), np.float32) for k in ("depth", "amplitude", "confidence")}
            offline.append(z["depth"])
    # The same captures, live at the sensor's pace through the same chain.
    live_depth, _ = live(str(scene), 4, tmp_path)
    for k in range(4):
        assert np.array_equal(offline[k], live_depth[k]), k
    # Noise differs from capture to capture; the wall reads 2000 mm.
    assert not np.array_equal(offline[0], offline[1])
    assert float(np.median(offline[0][offline[0] > 1900])) == pytest.approx(2000, rel=0.01)


def test_offline_tool_selects_single_frequency_for_single_recordings(tmp_path):
    # A single-frequency recording made by hand from the kit's own capture.
    single = write(tmp_path / "single.ini", "[camera]\nfamily = vga\nmode = single\n[scene]\ntype = plane\n"
                   "distance_mm = 900\nnoise = 0\n")
    raw, _ = live(str(single), 2, tmp_path, single=True, raw=True)
    with open(tmp_path / "single.bin", "wb") as f:
        f.write(rec.encode_header(640, 2405, 12, 1, 40, 2))
        f.write(raw.view(np.uint16).astype("<u2").tobytes())
    proc = python_tool("veltor_process_raw.py", "single.bin", "out", "--frames", 1, cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    with np.load(tmp_path / "out" / "frame_00000.npz") as z:
        assert float(z["depth"][240, 320]) == pytest.approx(900, rel=0.01)
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["frame_00000.npz"]


@pytest.mark.parametrize("args,status,message", [
    (["nothing.bin", "out"], 1, "No such file"),
    (["junk.bin", "out"], 1, "not a raw recording"),
    (["junk.bin", "out", "--frames", "0"], 2, "--frames must be positive"),
])
def test_offline_tool_refuses_bad_input(tmp_path, args, status, message):
    (tmp_path / "junk.bin").write_bytes(b"not a recording at all, no header here")
    proc = python_tool("veltor_process_raw.py", *args, cwd=tmp_path)
    assert proc.returncode == status
    assert message in proc.stderr
    assert not (tmp_path / "out").exists() or not any((tmp_path / "out").iterdir())


def test_speed_benchmark_reports_its_figures(tmp_path):
    # A short run of the documented benchmark (the figure itself comes from
    # 10,000 frames; this only checks that the script measures and reports).
    proc = run([sys.executable, ROOT / "bench" / "vga_python_bench.py", "--frames", 30, "--warmup", 3,
                "--latency-frames", 3, "--captures", 2, "--rss-every", 10, "--json"], tmp_path)
    assert proc.returncode == 0, proc.stderr[-3000:]
    report = json.loads(proc.stdout.strip().splitlines()[-1])
    t = report["throughput"]
    assert t["frames"] == 30 and t["fps"] > 0
    assert t["fps"] == pytest.approx(30 / t["seconds"])
    assert 0 < t["interval_ms"]["p50"] <= t["interval_ms"]["max"]
    assert [n for n, _ in t["rss_samples_mib"]] == [10, 20, 30]
    # Every frame was the shipped scene's depth (a box front at the centre).
    assert 800 < t["mean_centre_depth_mm"] < 2100
    la = report["latency"]["latency_ms"]
    assert report["latency"]["frames"] == 3 and 0 <= la["p50"] < 1000

    proc = run([sys.executable, ROOT / "bench" / "vga_python_bench.py", "--frames", 0], tmp_path)
    assert proc.returncode == 2 and "--frames must be positive" in proc.stderr

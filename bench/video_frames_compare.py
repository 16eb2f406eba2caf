"""20 frames of a 60-second video in one call: sorvane's extraction against the same playbin
pipeline driven through PyGObject.

    /usr/bin/python3 bench/video_frames_compare.py

The video (320x240 H.264 at 25 fps, a key frame every second) is generated into /tmp once.
Prints one RATIO line: peer time / sorvane time (target: at least 1). Needs the built package
on PYTHONPATH and python3-gst-1.0.
"""

import os
import subprocess
import sys
import time

TIMES = [i * 2.9 for i in range(20)]

PEER = r'''
import os, sys, time
import gi
gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstApp
Gst.init([])
times = [float(t) for t in sys.argv[2].split(",")]
start = time.perf_counter()
pipeline = Gst.ElementFactory.make("playbin", "playbin")
bin_ = Gst.parse_bin_from_description(
    "videoconvert ! pngenc ! appsink name=appsink emit-signals=true sync=false max-buffers=1 drop=true", True)
appsink = bin_.get_by_name("appsink")
pipeline.set_property("uri", Gst.filename_to_uri(os.path.abspath(sys.argv[1])))
pipeline.set_property("video-sink", bin_)
pipeline.set_property("flags", 1)
bus = pipeline.get_bus()
pipeline.set_state(Gst.State.PAUSED)
pipeline.get_state(10 * Gst.SECOND)
frames = {}
for t in sorted(set(times)):
    pipeline.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.KEY_UNIT, int(t * Gst.SECOND))
    pipeline.get_state(10 * Gst.SECOND)
    sample = appsink.try_pull_preroll(2 * Gst.SECOND) or appsink.try_pull_sample(2 * Gst.SECOND)
    buffer = sample.get_buffer()
    ok, info = buffer.map(Gst.MapFlags.READ)
    frames[t] = bytes(info.data)
    buffer.unmap(info)
pipeline.set_state(Gst.State.NULL)
print(time.perf_counter() - start, sum(len(frames[t]) for t in times))
'''

OURS = r'''
import sys, time
from sorvane.loader.video.video_loader_utils import extract_video_frame_at_timestamp
times = [float(t) for t in sys.argv[2].split(",")]
start = time.perf_counter()
frames = extract_video_frame_at_timestamp(sys.argv[1], times, "PNG")
print(time.perf_counter() - start, sum(len(f) for f in frames))
'''


def make_video():
    path = "/tmp/sorvane_bench_frames_60s.mp4"
    if not os.path.exists(path):
        subprocess.run(
            ["gst-launch-1.0", "-q", "-e", "videotestsrc", "num-buffers=1500", "pattern=ball", "!",
             "video/x-raw,width=320,height=240,framerate=25/1", "!", "x264enc", "key-int-max=25",
             "speed-preset=ultrafast", "!", "mp4mux", "!", "filesink", f"location={path}.part"],
            check=True)
        os.rename(path + ".part", path)
    return path


def run(code, *args):
    out = subprocess.run([sys.executable, "-c", code, *args], check=True, capture_output=True, text=True).stdout
    return [float(x) for x in out.split()]


def main():
    video = make_video()
    times = ",".join(str(t) for t in TIMES)
    peer, ours = [], []
    for _ in range(5):
        peer.append(run(PEER, video, times)[0])
        ours.append(run(OURS, video, times)[0])
    theirs, mine = min(peer), min(ours)
    print(f"RATIO video_frames: 20 frames of 60 s, peer {theirs:.3f}s / sorvane {mine:.3f}s = x{theirs / mine:.2f} "
          "(target: at least 1)")


if __name__ == "__main__":
    main()

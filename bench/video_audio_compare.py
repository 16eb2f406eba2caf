"""Audio of a 10-minute video: sorvane's extraction against a PyGObject GStreamer pipeline with
scipy's resample_poly and soundfile, both producing 16 kHz mono PCM_16 WAV with peak
normalisation.

    /usr/bin/python3 bench/video_audio_compare.py [seconds]

The video (160x120 H.264 at 10 fps, 44.1 kHz stereo AAC) is generated into /tmp once. Prints
two RATIO lines: peer time / sorvane time (target: at least 1), and sorvane's peak resident
memory over the float track of the source (target: at most 3). Needs the built package on
PYTHONPATH, python3-gst-1.0, python3-scipy and python3-soundfile.
"""

import os
import resource
import subprocess
import sys
import time

PEER = r'''
import io, sys, time
import gi
gi.require_version("Gst", "1.0")
from gi.repository import Gst
import numpy as np
import soundfile as sf
from scipy import signal

Gst.init([])
start = time.perf_counter()
path = sys.argv[1]
escaped = path.replace('"', '\\"')
pipeline = Gst.parse_launch(f'filesrc location="{escaped}" ! decodebin ! audioconvert ! '
                            'audio/x-raw,format=S16LE,channels=1 ! appsink name=sink emit-signals=true '
                            'sync=false max-buffers=1000 drop=false')
sink = pipeline.get_by_name("sink")
context = {"audio_samples": [], "sample_rate": None}

def on_new_sample(appsink):
    sample = appsink.emit("pull-sample")
    if sample:
        if context["sample_rate"] is None:
            ok, rate = sample.get_caps().get_structure(0).get_int("rate")
            if ok:
                context["sample_rate"] = rate
        buffer = sample.get_buffer()
        ok, info = buffer.map(Gst.MapFlags.READ)
        if ok:
            context["audio_samples"].append(np.frombuffer(info.data, dtype=np.int16).copy())
            buffer.unmap(info)
    return Gst.FlowReturn.OK

sink.connect("new-sample", on_new_sample)
pipeline.set_state(Gst.State.PLAYING)
message = pipeline.get_bus().timed_pop_filtered(Gst.CLOCK_TIME_NONE, Gst.MessageType.ERROR | Gst.MessageType.EOS)
pipeline.set_state(Gst.State.NULL)
audio = np.concatenate(context["audio_samples"]).astype(np.float32) / 32768.0
audio = signal.resample_poly(audio, 16000, context["sample_rate"])
audio = (audio / np.max(np.abs(audio)) * 0.95).astype(np.float32)
out = io.BytesIO()
sf.write(out, audio, 16000, format="WAV", subtype="PCM_16")
print(time.perf_counter() - start, len(out.getvalue()))
'''

OURS = r'''
import resource, sys, time
from sorvane.loader.video.video_loader_utils import convert_video_to_audio_bytes
start = time.perf_counter()
data = convert_video_to_audio_bytes(sys.argv[1])
elapsed = time.perf_counter() - start
print(elapsed, len(data), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
'''

BASELINE = r'''
import resource
import sorvane.loader.video.video_loader_utils
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
'''


def make_video(seconds):
    path = f"/tmp/sorvane_bench_video_{seconds}s.mp4"
    if not os.path.exists(path):
        buffers = seconds * 10
        subprocess.run(
            ["gst-launch-1.0", "-q", "-e",
             "videotestsrc", f"num-buffers={buffers}", "!", "video/x-raw,width=160,height=120,framerate=10/1", "!",
             "x264enc", "speed-preset=ultrafast", "!", "mp4mux", "name=mux", "!", "filesink", f"location={path}.part",
             "audiotestsrc", "wave=sine", "freq=440", "volume=0.5", "samplesperbuffer=4410", f"num-buffers={buffers}",
             "!", "audio/x-raw,rate=44100,channels=2", "!", "audioconvert", "!", "avenc_aac", "!", "mux."],
            check=True)
        os.rename(path + ".part", path)
    return path


def run(code, *args):
    out = subprocess.run([sys.executable, "-c", code, *args], check=True, capture_output=True, text=True).stdout
    return [float(x) for x in out.split()]


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 600
    video = make_video(seconds)
    peer_times, our_times, peaks = [], [], []
    for _ in range(3):
        peer_times.append(run(PEER, video)[0])
        elapsed, size, peak = run(OURS, video)
        our_times.append(elapsed)
        peaks.append(peak)
    baseline_kb = run(BASELINE)[0]
    theirs, ours = min(peer_times), min(our_times)
    float_track_kb = seconds * 44100 * 4 / 1024
    extra_kb = min(peaks) - baseline_kb
    print(f"TIME video audio {seconds}s: sorvane {ours:.2f}s, peer {theirs:.2f}s")
    print(f"RATIO video_audio: peer {theirs:.2f}s / sorvane {ours:.2f}s = x{theirs / ours:.2f} (target: at least 1)")
    print(f"RATIO video_audio_memory: peak {extra_kb / 1024:.0f} MiB over the import, float track "
          f"{float_track_kb / 1024:.0f} MiB, x{extra_kb / float_track_kb:.2f} (target: at most 3)")


if __name__ == "__main__":
    main()

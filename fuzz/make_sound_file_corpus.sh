#!/bin/sh
# Regenerates the seeds of the in-memory audio reader: a few milliseconds of tone in the
# containers libsndfile reads most (WAV 16-bit and float, AIFF, AU, FLAC, Ogg Vorbis).
set -e
cd "$(dirname "$0")/corpus/sound_file"
sox -n -r 8000 -c 1 -b 16 pcm16.wav synth 0.01 sine 440
sox -n -r 8000 -c 2 -e floating-point -b 32 float_stereo.wav synth 0.01 sine 440
sox -n -r 8000 -c 1 -b 16 tone.aiff synth 0.01 sine 440
sox -n -r 8000 -c 1 -b 8 -e u-law tone.au synth 0.01 sine 440
sox -n -r 8000 -c 1 -b 16 tone.flac synth 0.01 sine 440
sox -n -r 8000 -c 1 tone.ogg synth 0.05 sine 440

#!/bin/sh
# Regenerates the seeds of our own image decoders (BMP, ICO, TGA, PCX, animated PNG) and adds
# the same files to the picture layer's seeds: the image fixtures of
# tests/fixtures/image/make_formats.py, one corpus per decoder.
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
images="$root/tests/fixtures/image"
corpus="$root/fuzz/corpus"
mkdir -p "$corpus/bmp" "$corpus/ico" "$corpus/tga" "$corpus/pcx" "$corpus/apng" "$corpus/image"
cp "$images"/*.bmp "$corpus/bmp/"
cp "$images"/*.ico "$corpus/ico/"
cp "$images"/*.tga "$corpus/tga/"
cp "$images"/*.pcx "$corpus/pcx/"
cp "$images"/animated*.png "$corpus/apng/"
for file in picture.bmp rle8.bmp rle4.bmp alpha_32bit.bmp bitmap.ico picture.ico picture_rle.tga picture.pcx \
            picture.ppm picture.jp2 picture.j2k animated.png; do
  cp "$images/$file" "$corpus/image/"
done

"""Compares the image parsers with Pillow + numpy doing the same work.

    /usr/bin/python3 bench/image_compare.py [images]

Filter: every image of a list of 1-megapixel PNG pictures is decoded, turned grey and measured
(target: at least 2x faster than Pillow + numpy). Normalisation: RGBA PNG pictures converted to
JPEG over white (target: at least 1.5x faster than Pillow). Prints RATIO lines. The pictures are
generated into memory; nothing is written. Needs the built package on PYTHONPATH.
"""

import base64
import io
import sys
import time

import numpy
from PIL import Image

from sorvane.parser.image import ImageMIMENormalizationParser, ImagePlainSmallFilterParser

META = {"source": "bench", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def picture(seed, mode):
    rng = numpy.random.default_rng(seed)
    bands = 4 if mode == "RGBA" else 3
    # Smooth gradients with some noise: compressible like real pictures, not flat.
    y, x = numpy.mgrid[0:1000, 0:1000]
    base = numpy.stack([(x + seed * 7) % 256, (y + seed * 13) % 256, (x + y) % 256, (x * 3) % 256][:bands], axis=-1)
    noise = rng.integers(0, 8, size=base.shape)
    pixels = numpy.clip(base + noise, 0, 255).astype(numpy.uint8)
    out = io.BytesIO()
    Image.fromarray(pixels, mode).save(out, format="PNG")
    return base64.b64encode(out.getvalue()).decode()


def element(content):
    media = {"media_type": "image", "media_content": content, "media_content_type": "base64",
             "media_id": "image_0000000000000000"}
    return {"text": "[image_0000000000000000]", "structure": "image", "metadata": {**META, "media": [media]}}


def pil_filter(contents, threshold=0.05):
    kept = 0
    for content in contents:
        grey = numpy.array(Image.open(io.BytesIO(base64.b64decode(content))).convert("L"))
        kept += grey.std() / 255.0 > threshold
    return kept


def pil_normalise(contents):
    out = []
    for content in contents:
        image = Image.open(io.BytesIO(base64.b64decode(content)))
        background = Image.new("RGB", image.size, (255, 255, 255))
        background.paste(image, mask=image.split()[-1])
        buffer = io.BytesIO()
        background.save(buffer, format="JPEG")
        out.append(base64.b64encode(buffer.getvalue()).decode())
    return out


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    distinct = [picture(seed, "RGB") for seed in range(min(count, 20))]
    contents = [distinct[i % len(distinct)] for i in range(count)]
    elements = [element(c) for c in contents]
    ours, kept = timed(lambda: ImagePlainSmallFilterParser().parse(elements))
    theirs, kept_pil = timed(lambda: pil_filter(contents))
    assert len(kept) == kept_pil
    print(f"TIME filter: {count} pictures, sorvane {ours:.2f}s, Pillow+numpy {theirs:.2f}s")
    print(f"RATIO image filter vs Pillow+numpy: {theirs / ours:.2f}x (target >= 2)")

    rgba = [picture(1000 + seed, "RGBA") for seed in range(min(count, 50))]
    ours, _ = timed(lambda: ImageMIMENormalizationParser("image/jpeg").parse([element(c) for c in rgba]))
    theirs, _ = timed(lambda: pil_normalise(rgba))
    print(f"TIME normalise: {len(rgba)} RGBA PNG to JPEG, sorvane {ours:.2f}s, Pillow {theirs:.2f}s")
    print(f"RATIO RGBA PNG to JPEG vs Pillow: {theirs / ours:.2f}x (target >= 1.5)")


if __name__ == "__main__":
    main()

"""Times PyMuPDFLoader and PDFPageLoader against python3-fitz scripts that make the same walk and
build the same element dictionaries, and fix_image_with_transform against python3-pil turning a
3000 x 2000 image by 30 degrees.

    /usr/bin/python3 bench/generate_pdf.py /tmp/sorvane_bench.pdf
    PYTHONPATH=build-xyz/python /usr/bin/python3 bench/pymupdf_compare.py [/tmp/sorvane_bench.pdf] [runs]

The benchmark document is generated when it is missing.
"""

import base64
import hashlib
import io
import math
import os
import pathlib
import sys
import time

import fitz
import numpy as np
from PIL import Image

from sorvane.loader.pdf import PDFPageLoader, PyMuPDFLoader
from sorvane.loader.pdf.pymupdf_utils import fix_image_with_transform

HERE = pathlib.Path(__file__).resolve().parent
BASE = {"source": "bench.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def best_of(runs, action):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


# --- the peers --------------------------------------------------------------------------------------

def _media(content):
    return {"media_type": "image", "media_content": content, "media_content_type": "base64",
            "media_id": "image_" + hashlib.sha256(content.encode()).hexdigest()[:16]}


def _coordinates(bbox):
    return [round(bbox[0]), round(bbox[2]), round(bbox[3]), round(bbox[1])]


def _related_link(box, links):
    for link in links:
        r = link["from"]
        w, h = r[2] - r[0], r[3] - r[1]
        if fitz.Rect(r[0] + w * 0.1, r[1] + h * 0.1, r[2] - w * 0.1, r[3] - h * 0.1).intersects(box):
            return link
    return None


def _page_element(page, number, structure, dpi):
    pixmap = page.get_pixmap(matrix=fitz.Matrix(dpi / 72, dpi / 72))
    media = _media(base64.b64encode(pixmap.tobytes("png")).decode())
    width, height = round(page.rect.width), round(page.rect.height)
    return {"text": f"[{media['media_id']}]", "structure": structure,
            "metadata": dict(BASE, media=[media], coordinates=[0, width, height, 0], layout_width=width,
                             layout_height=height, page_number=number)}


def fitz_blocks(path, dpi=150):
    """The block loader's walk on python3-fitz (images stored as the library gives them)."""
    out = []
    with fitz.open(path, filetype="pdf") as document:
        for index, page in enumerate(document):
            width, height = round(page.rect.width), round(page.rect.height)
            links = [link for link in page.get_links() if link.get("uri")]
            elements = []
            for block in page.get_text("dict")["blocks"]:
                if "lines" not in block:
                    if block["image"]:
                        media = _media(base64.b64encode(block["image"]).decode())
                        elements.append({"text": f"[{media['media_id']}]", "structure": "image",
                                         "metadata": dict(BASE, coordinates=_coordinates(block["bbox"]),
                                                          layout_width=width, layout_height=height,
                                                          page_number=index + 1, media=[media])})
                    continue
                text, weights, targets = "", {}, []
                for line in block["lines"]:
                    line_text = ""
                    for span in line["spans"]:
                        piece = span["text"]
                        link = _related_link(span["bbox"], links)
                        if link:
                            piece = f"[{piece}]({link['uri']})"
                            targets.append(link["uri"])
                            links.remove(link)
                        line_text += piece
                        key = (round(span["size"]), span["font"], "#{:06x}".format(span["color"]))
                        weights[key] = weights.get(key, 0) + len(span["text"])
                    if text and not text[-1].isspace() and not (line_text and line_text[0].isspace()):
                        text += " "
                    text += line_text
                text = text.strip()
                if not text:
                    continue
                ranked = [list(style) for style, _ in sorted(weights.items(), key=lambda item: item[1], reverse=True)]
                elements.append({"text": text, "structure": "uncategorized",
                                 "metadata": dict(BASE, font_size=ranked[0][0], font_family=ranked[0][1],
                                                  font_color=ranked[0][2], coordinates=_coordinates(block["bbox"]),
                                                  links=targets, layout_width=width, layout_height=height,
                                                  page_number=index + 1, sorted_element_format=ranked)})
            if not elements:
                elements.append(_page_element(page, index + 1, "image", dpi))
            out.extend(elements)
    return out


def fitz_pages(path, dpi=150):
    """The page loader's walk on python3-fitz: one rendered page element per page."""
    with fitz.open(path) as document:
        return [_page_element(page, index + 1, "page", dpi) for index, page in enumerate(document)]


def pil_turn(data, transform):
    image = Image.open(io.BytesIO(data))
    image.load()
    if image.mode == "CMYK":
        image = image.convert("RGB")
    a, b, c, d, _, _ = transform
    w, h = image.size
    m = np.array([[a / w, c / h], [b / w, d / h]], dtype=np.float64)
    p = max(w / math.hypot(a, b), h / math.hypot(c, d))
    corners = np.array([[0, 0], [w, 0], [0, h], [w, h]], dtype=np.float64) @ m.T * p
    low, high = corners.min(axis=0), corners.max(axis=0)
    size = (max(1, math.ceil(high[0] - low[0])), max(1, math.ceil(high[1] - low[1])))
    inverse = np.linalg.inv(m)
    s, bias = inverse / p, inverse @ (low / p)
    turned = image.transform(size, Image.AFFINE, (s[0, 0], s[0, 1], bias[0], s[1, 0], s[1, 1], bias[1]),
                             resample=Image.BICUBIC)
    out = io.BytesIO()
    turned.save(out, format="PNG")
    return out.getvalue()


# --- runs ---------------------------------------------------------------------------------------------

def compare_loaders(path, runs):
    ours = PyMuPDFLoader().load(path)
    peer = fitz_blocks(path)
    assert [e["text"] for e in ours] == [e["text"] for e in peer], "the block walks disagree"
    mine = best_of(runs, lambda: PyMuPDFLoader().load(path))
    theirs = best_of(runs, lambda: fitz_blocks(path))
    print(f"{len(ours)} block elements")
    print(f"RATIO pymupdf_block_loader: sorvane {mine:.4f}s, peer {theirs:.4f}s, x{theirs / mine:.2f}")
    page_runs = max(1, runs // 2)
    mine = best_of(page_runs, lambda: PDFPageLoader().load(path))
    theirs = best_of(page_runs, lambda: fitz_pages(path))
    print(f"RATIO pdf_page_loader: sorvane {mine:.4f}s, peer {theirs:.4f}s, x{theirs / mine:.2f}")


def compare_turn(runs):
    rng = np.random.default_rng(3)
    base = np.zeros((2000, 3000, 3), np.uint8)
    base[..., 0] = np.linspace(0, 255, 3000, dtype=np.uint8)[None, :]
    base[..., 1] = np.linspace(0, 255, 2000, dtype=np.uint8)[:, None]
    base[..., 2] = rng.integers(0, 32, (2000, 3000), dtype=np.uint8)
    out = io.BytesIO()
    Image.fromarray(base).save(out, format="PNG")
    data = out.getvalue()
    angle = math.radians(30)
    # A 3000 x 2000 image placed at 720 x 480 page units, turned by 30 degrees.
    transform = (720 * math.cos(angle), 720 * math.sin(angle), -480 * math.sin(angle), 480 * math.cos(angle), 0, 0)
    mine = best_of(runs, lambda: fix_image_with_transform(data, transform))
    theirs = best_of(runs, lambda: pil_turn(data, transform))
    print(f"RATIO pymupdf_image_turn: sorvane {mine:.4f}s, peer {theirs:.4f}s, x{theirs / mine:.2f}")


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/sorvane_bench.pdf"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    if not os.path.exists(path):
        sys.path.insert(0, str(HERE))
        import generate_pdf

        generate_pdf.write(path)
    compare_loaders(path, runs)
    compare_turn(runs)


if __name__ == "__main__":
    main()

"""Writes a PDF shaped like a user manual heavy with pictures: 100 A4 pages of running text, each
with a few screenshots (flat colored windows with lines of text, stored losslessly), some with a
transparent margin (an alpha mask), a photo now and then (a JPEG as taken), and small icons that
recur from page to page (the same image object shown again). Screenshots are scaled to the column
the way a word processor exporting to PDF places them, some with their sides rounded a little
apart so that the placed size no longer keeps the exact aspect. About 550 images are drawn.

    /usr/bin/python3 bench/generate_image_manual_pdf.py [/tmp/sorvane_image_manual.pdf [/tmp/sorvane_image_manual_text.pdf]]

The second file holds the same pages with the same text and no image at all, so that a loader's
cost of the images is its time on the one less its time on the other.
"""

import io
import random
import sys

from PIL import Image, ImageDraw
from reportlab.lib.pagesizes import A4
from reportlab.lib.utils import ImageReader
from reportlab.pdfgen import canvas

PATH = "/tmp/sorvane_image_manual.pdf"
TEXT_PATH = "/tmp/sorvane_image_manual_text.pdf"
PAGES = 100
WORDS = (
    "open the settings window select a profile press apply the toolbar shows each option menu "
    "dialog button field value saved export import preview layout panel sidebar account sync"
).split()
COLORS = [(235, 238, 242), (250, 250, 250), (40, 44, 52), (222, 235, 255), (255, 246, 220)]


def screenshot(rng, width, height, alpha):
    """A window: title bar, side panel, lines of 'text' drawn as thin bars, a few buttons."""
    background = rng.choice(COLORS)
    image = Image.new("RGBA" if alpha else "RGB", (width, height), background + ((255,) if alpha else ()))
    draw = ImageDraw.Draw(image)
    draw.rectangle([0, 0, width, 22], fill=(60, 90, 160))
    draw.rectangle([0, 22, width // 5, height], fill=(210, 214, 220))
    y = 34
    while y < height - 20:
        x = width // 5 + 12
        while x < width - 30:
            word = rng.randint(12, 60)
            draw.rectangle([x, y, min(x + word, width - 10), y + 6], fill=(rng.randint(20, 90),) * 3)
            x += word + 8
        y += rng.choice((14, 14, 14, 28))
    for _ in range(rng.randint(1, 4)):
        bx, by = rng.randint(width // 5, width - 90), rng.randint(30, height - 30)
        draw.rounded_rectangle([bx, by, bx + 80, by + 22], 4, fill=(70, 130, 220), outline=(30, 60, 120))
    if alpha:
        # A soft shadow round the window, as screenshot tools add.
        mask = Image.new("L", (width, height), 0)
        ImageDraw.Draw(mask).rectangle([6, 6, width - 7, height - 7], fill=255)
        image.putalpha(mask)
    return image


def photo(rng, width, height):
    """A noisy gradient, saved as JPEG: stored as taken, no recoding needed."""
    image = Image.new("RGB", (width, height))
    pixels = image.load()
    r0, g0, b0 = rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255)
    for y in range(height):
        for x in range(width):
            pixels[x, y] = ((r0 + x) % 256, (g0 + y) % 256, (b0 + rng.randint(0, 40)) % 256)
    out = io.BytesIO()
    image.save(out, format="JPEG", quality=85)
    return ImageReader(io.BytesIO(out.getvalue()))


def icon(index):
    image = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    hue = (index * 47) % 256
    draw.ellipse([2, 2, 29, 29], fill=(hue, 255 - hue, 128, 255), outline=(20, 20, 20, 255))
    draw.text((11, 9), "ABCDEFGH"[index % 8], fill=(255, 255, 255, 255))
    return ImageReader(image)


def text_lines(c, rng, x, y, width, count):
    text = c.beginText(x, y)
    text.setFont("Helvetica", 10)
    text.setLeading(12.5)
    for _ in range(count):
        line = []
        while c.stringWidth(" ".join(line), "Helvetica", 10) < width - 60:
            line.append(rng.choice(WORDS))
        text.textLine(" ".join(line))
    c.drawText(text)
    return y - count * 12.5


def write(path=PATH, pages=PAGES, images=True):
    rng = random.Random(11)
    width, height = A4
    margin = 56
    column = width - 2 * margin
    icons = [icon(i) for i in range(12)]
    c = canvas.Canvas(path, pagesize=A4, invariant=1)

    def draw(image, *place, **options):
        # Made either way, so that both documents take the same random choices.
        if images:
            c.drawImage(image, *place, **options)

    for page in range(pages):
        y = height - margin
        c.setFont("Helvetica-Bold", 15)
        c.drawString(margin, y, f"{page + 1}. {rng.choice(WORDS).title()} {rng.choice(WORDS)}")
        y -= 26
        while y > margin + 120:
            y = text_lines(c, rng, margin + 22, y, column - 22, rng.randint(2, 5))
            # The step's icon in the margin beside its text, the same few icons over and over.
            draw(icons[rng.randrange(len(icons))], margin, y + 4, 14, 14, mask="auto")
            y -= 8
            kind = rng.random()
            if kind < 0.55:
                w, h = rng.choice(((640, 400), (800, 520), (480, 300), (1024, 640), (360, 240)))
                shown_w = min(column, w * 0.55)
                shown_h = shown_w * h / w
                if rng.random() < 0.4:  # sides rounded apart by the exporting program
                    shown_h += rng.choice((-1.3, 0.9, 1.6))
                if y - shown_h < margin:
                    break
                alpha = rng.random() < 0.3
                draw(ImageReader(screenshot(rng, w, h, alpha)), margin + (column - shown_w) / 2, y - shown_h,
                            shown_w, shown_h, mask="auto" if alpha else None)
                y -= shown_h + 14
            elif kind < 0.7:
                w, h = rng.choice(((400, 300), (320, 240)))
                shown_w = w * 0.5
                shown_h = h * 0.5
                if y - shown_h < margin:
                    break
                draw(photo(rng, w, h), margin + 22, y - shown_h, shown_w, shown_h)
                y -= shown_h + 14
        c.showPage()
    c.save()
    return path


def main():
    write(sys.argv[1] if len(sys.argv) > 1 else PATH)
    write(sys.argv[2] if len(sys.argv) > 2 else TEXT_PATH, images=False)


if __name__ == "__main__":
    main()

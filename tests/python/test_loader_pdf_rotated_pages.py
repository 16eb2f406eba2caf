"""Pages turned by /Rotate: the table and text loaders read them as the upright page, and place
what they find on the page as it is shown. Fixtures from
tests/fixtures/pdf/make_rotated_table_fixtures.py (one ruled table page, upright and turned)."""

import pathlib
import subprocess
import sys

import fitz
import pytest

from sorvane.loader.pdf import (
    PDFMinerLoader,
    PDFMinerWordLoader,
    PDFPlumberLoader,
    TabulaLoader,
    TextInjectPDFPlumberLoader,
)

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "pdf"
UPRIGHT = "rotated_table.pdf"

sys.path.insert(0, str(FIXTURES))
import make_rotated_table_fixtures as fixture_script  # noqa: E402

# The table the fixture script draws, header first, as the loaders must read it back.
GRID = [fixture_script.HEADER] + fixture_script.ROWS


def shown_point(x, top, turns, width, height):
    """Where a page of `width` by `height` turned clockwise by `turns` degrees (as /Rotate turns
    it) shows its point (x, y down from the top)."""
    return {0: (x, top), 90: (height - top, x), 180: (width - x, height - top), 270: (top, width - x)}[turns]


def shown_box(coordinates, turns, width, height):
    """Coordinates [x0, x1, bottom, top] (y down from the top) of an upright page on that page
    turned clockwise by `turns` degrees, in the same form, and the size of the page shown."""
    x0, x1, bottom, top = coordinates
    ax, at = shown_point(x0, top, turns, width, height)
    bx, bt = shown_point(x1, bottom, turns, width, height)
    size = (height, width) if turns % 180 else (width, height)
    return [min(ax, bx), max(ax, bx), max(at, bt), min(at, bt)], size


# Each turned fixture: its turn and the upright page it turns (its size, and how far right of
# the upright fixture's its content lies). The offset page's media box reaches 100 units left
# of the upright one's (and 60 below, which moves nothing measured from the top); the
# landscape page is drawn upright on the page as shown.
TURNED_PAGES = {
    "rotated_table_90.pdf": (90, 612, 792, 0),
    "rotated_table_180.pdf": (180, 612, 792, 0),
    "rotated_table_270.pdf": (270, 612, 792, 0),
    "rotated_table_offset_90.pdf": (90, 712, 852, 100),
    "landscape_table_90.pdf": (0, 792, 612, 0),
}


def expected_place(upright_coordinates, name):
    turns, width, height, shift = TURNED_PAGES[name]
    x0, x1, bottom, top = upright_coordinates
    return shown_box([x0 + shift, x1 + shift, bottom, top], turns, width, height)


TURNED = list(TURNED_PAGES)


@pytest.mark.parametrize("name", TURNED)
@pytest.mark.parametrize("loader_class", [PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader])
def test_table_loaders_read_a_turned_page_as_upright(loader_class, name):
    upright = loader_class().load(str(FIXTURES / UPRIGHT))
    turned = loader_class().load(str(FIXTURES / name))
    assert [t["metadata"]["raw_table"] for t in upright] == [GRID]
    assert len(turned) == 1
    table = turned[0]
    assert table["metadata"]["raw_table"] == GRID
    assert table["text"] == upright[0]["text"]
    # The table is placed where the turned page shows it.
    expected, (width, height) = expected_place(upright[0]["metadata"]["coordinates"], name)
    assert all(abs(a - b) <= 1 for a, b in zip(table["metadata"]["coordinates"], expected)), (
        table["metadata"]["coordinates"], expected)
    if "layout_width" in table["metadata"]:
        assert (table["metadata"]["layout_width"], table["metadata"]["layout_height"]) == (width, height)


@pytest.mark.parametrize("name", TURNED)
@pytest.mark.parametrize("loader_class", [PDFMinerLoader, PDFMinerWordLoader])
def test_miner_loaders_read_a_turned_page_as_upright(loader_class, name):
    upright = loader_class().load(str(FIXTURES / UPRIGHT))
    turned = loader_class().load(str(FIXTURES / name))
    assert [e["text"] for e in turned] == [e["text"] for e in upright]
    # Font sizes are those of the glyphs, not their advances along the page as shown.
    assert [e["metadata"]["font_size"] for e in turned] == [e["metadata"]["font_size"] for e in upright]
    for up, down in zip(upright, turned):
        expected, size = expected_place(up["metadata"]["coordinates"], name)
        assert all(abs(a - b) <= 1 for a, b in zip(down["metadata"]["coordinates"], expected)), (down["text"], expected)
        assert (down["metadata"]["layout_width"], down["metadata"]["layout_height"]) == size


@pytest.mark.parametrize("name", [UPRIGHT] + TURNED)
def test_miner_words_of_a_turned_page_are_mupdfs_words_in_place(name):
    """Each word of PDFMinerWordLoader is a word MuPDF reads on that page, at MuPDF's place for it
    on the page as shown (centres within two units: the two read glyph heights differently)."""
    reference = []
    with fitz.open(str(FIXTURES / name)) as document:
        page = document[0]
        for x0, y0, x1, y1, text, *_ in page.get_text("words"):
            box = fitz.Rect(x0, y0, x1, y1) * page.rotation_matrix
            reference.append((text, (box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2))
    words = PDFMinerWordLoader().load(str(FIXTURES / name))
    assert sorted(w["text"] for w in words) == sorted(text for text, _, _ in reference)
    for word in words:
        x0, x1, bottom, top = word["metadata"]["coordinates"]
        cx, cy = (x0 + x1) / 2, (top + bottom) / 2
        assert any(text == word["text"] and abs(cx - rx) <= 2 and abs(cy - ry) <= 2 for text, rx, ry in reference), (
            word["text"], cx, cy)


@pytest.mark.parametrize("turns", [90, 180, 270])
def test_tabula_places_text_aligned_tables_of_a_turned_page(turns, tmp_path):
    """c.pdf (500 by 400, from make_table_fixtures.py) holds columns aligned by text alone."""
    turned = tmp_path / f"c_{turns}.pdf"
    subprocess.run(["qpdf", f"--rotate=+{turns}", str(FIXTURES / "c.pdf"), str(turned)], check=True)
    upright = TabulaLoader().load(str(FIXTURES / "c.pdf"))
    found = TabulaLoader().load(str(turned))
    assert upright[0]["metadata"]["raw_table"][0] == ["Item", "Count", "Shelf"]
    assert [t["metadata"]["raw_table"] for t in found] == [t["metadata"]["raw_table"] for t in upright]
    for up, table in zip(upright, found):
        expected, _ = shown_box(up["metadata"]["coordinates"], turns, 500, 400)
        assert all(abs(a - b) <= 1 for a, b in zip(table["metadata"]["coordinates"], expected))

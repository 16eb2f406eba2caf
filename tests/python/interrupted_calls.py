"""Native calls that run for seconds on large inputs, each run in a child process that the test
interrupts with SIGINT. `main` (the child) makes the component, says "calling", makes the long
call, says whether it was interrupted, then makes a small call on the same component and prints
what it gave as one JSON line."""

import json
import signal
import sys
import zipfile
import zlib
from dataclasses import dataclass
from typing import Callable

sys.path.insert(0, __file__.rpartition("/")[0])
from office_packages import P, paragraph, write_docx, write_pptx  # noqa: E402
from raw_pdf import write_raw_pdf  # noqa: E402

META = {"source": "s", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00"}


def write_lines(path, count):
    path.write_text("".join(f"line {i} of the text\n" for i in range(count)))
    return str(path)


def write_json_elements(path, count):
    item = '{"text": "item %d", "structure": "paragraph", "metadata": {"source": "s", "source_type": "json", ' \
           '"loaded_datetime": "2026-01-01 00:00:00", "page": %d}}'
    path.write_text("[" + ",".join(item % (i, i) for i in range(count)) + "]")
    return str(path)


XLSX_TYPES = """<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>
<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>
</Types>"""
SHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"


def write_xlsx(path, rows, columns):
    """One sheet of numbers, `rows` by `columns`, written as a spreadsheet program stores it."""
    letters = [chr(ord("A") + c) for c in range(columns)]
    cells = "".join(
        f'<row r="{r}">' + "".join(f'<c r="{letter}{r}"><v>{r * columns + c}</v></c>' for c, letter in enumerate(letters))
        + "</row>" for r in range(1, rows + 1))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", XLSX_TYPES)
        package.writestr("_rels/.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG_RELS}">'
                         f'<Relationship Id="rId1" Type="{REL_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        package.writestr("xl/workbook.xml", f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{SHEET_NS}" '
                         f'xmlns:r="{REL_NS}"><sheets><sheet name="Numbers" sheetId="1" r:id="rId1"/></sheets></workbook>')
        package.writestr("xl/_rels/workbook.xml.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships '
                         f'xmlns="{PKG_RELS}"><Relationship Id="rId1" Type="{REL_NS}/worksheet" '
                         'Target="worksheets/sheet1.xml"/></Relationships>')
        package.writestr("xl/worksheets/sheet1.xml", f'<?xml version="1.0" encoding="UTF-8"?><worksheet '
                         f'xmlns="{SHEET_NS}"><sheetData>{cells}</sheetData></worksheet>')
    return str(path)


def write_csv(path, rows):
    path.write_text("name,count,price\n" + "".join(f"item {i},{i},{i}.5\n" for i in range(rows)))
    return str(path)


def write_pdf(path, pages, lines=40):
    """`pages` pages of `lines` lines of text each (none: blank pages), all drawn by one shared content
    stream."""
    content = "".join(f"BT /F1 11 Tf 72 {760 - 16 * (i % 45)} Td (Line {i} of a page of the report, with a few "
                      "words.) Tj ET\n" for i in range(lines)).encode()
    kids = " ".join(f"{5 + i} 0 R" for i in range(pages))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               f"<< /Type /Pages /Count {pages} /Kids [{kids}] >>".encode(),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               b"<< /Length %d >>\nstream\n%sendstream" % (len(content), content)]
    objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                b"/Contents 4 0 R >>"] * pages
    return write_raw_pdf(path, objects)


def write_long_page(path, lines, one_text_object=False):
    """One page of `lines` lines, each drawn by a text object of its own, or all by one text object (the text
    then reaches the device only at its end)."""
    if one_text_object:
        content = b"BT /F1 11 Tf 72 760 Td " + b"".join(
            b"(Line %d of one long page.) Tj 0 -0.002 Td\n" % i for i in range(lines)) + b"ET\n"
    else:
        content = b"".join(b"BT /F1 11 Tf 72 %d Td (Line %d of one long page.) Tj ET\n" % (760 - 16 * (i % 45), i)
                           for i in range(lines))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Count 1 /Kids [5 0 R] >>",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               b"<< /Length %d >>\nstream\n%sendstream" % (len(content), content),
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
               b"/Contents 4 0 R >>"]
    return write_raw_pdf(path, objects)


def write_idle_page(path, operator, count):
    """One page whose content, compressed, repeats an `operator` that draws nothing `count` times: a file of
    hundreds of kilobytes that takes seconds to run."""
    content = zlib.compress(operator * count, 9)
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Count 1 /Kids [4 0 R] >>",
               b"<< /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream" % (len(content), content),
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>"]
    return write_raw_pdf(path, objects)


def write_deck(path, shapes):
    """One slide of `shapes` text boxes."""
    a = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
    shape = ('<p:sp><p:nvSpPr><p:cNvPr id="%d" name="Text %d"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody>'
             f'<a:bodyPr {a}/><a:p {a}><a:r><a:t>Point %d of the talk</a:t></a:r></a:p></p:txBody></p:sp>')
    return write_pptx(path, f'<p:sld {P}><p:cSld><p:spTree>' + "".join(shape % (i + 2, i, i) for i in range(shapes))
                      + '</p:spTree></p:cSld></p:sld>')


def write_long_text_box(path, paragraphs):
    """One slide of one text box of `paragraphs` paragraphs."""
    a = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
    body = "".join(f"<a:p><a:r><a:t>Point {i} of the talk</a:t></a:r></a:p>" for i in range(paragraphs))
    return write_pptx(path, f'<p:sld {P} {a}><p:cSld><p:spTree><p:sp><p:nvSpPr><p:cNvPr id="2" name="Text"/><p:cNvSpPr/>'
                      f'<p:nvPr/></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>{body}</p:txBody></p:sp></p:spTree></p:cSld>'
                      '</p:sld>')


def slide_elements(count):
    """A deck's elements as its loader gives them: a title, then points, slide after slide."""
    return [{"text": f"Point {i} of the talk", "structure": "uncategorized",
             "metadata": {**META, "source_type": "pptx", "slide_number": i // 7 + 1,
                          "placeholder": "title" if i % 7 == 0 else "body"}} for i in range(int(count))]


def report_elements(count):
    """A PDF report's text lines as its loader gives them, 100 a page: a running header, a section heading, body
    lines and a page number."""
    metadata = {**META, "source_type": "pdf", "layout_width": 612, "layout_height": 792}
    elements = []
    for i in range(int(count)):
        page, line = divmod(i, 100)
        size, family, text = 11, "Helvetica", f"Line {line} of the body of page {page + 1}, with a few words."
        if line == 0:
            size, family, text = 9, "Helvetica", "Quarterly Report"
        elif line == 1:
            size, family, text = 14, "Helvetica-Bold", f"Section {page + 1}"
        elif line == 99:
            size, family, text = 9, "Helvetica", f"Page {page + 1}"
        top = 38 + 7 * line
        elements.append({"text": text, "structure": "uncategorized",
                         "metadata": {**metadata, "font_size": size, "font_family": family,
                                      "coordinates": [72, 540, top + size, top], "page_number": page + 1}})
    return elements


def captioned_tables(count):
    """`count` tables, each below a paragraph that names it."""
    metadata = {**META, "source_type": "pdf"}
    elements = []
    for i in range(int(count)):
        elements.append({"text": f"Table {i}: prices of the year", "structure": "paragraph", "metadata": dict(metadata)})
        elements.append({"text": f"| item | price |\n|---|---|\n| tea | {i} |", "structure": "table",
                         "metadata": dict(metadata)})
    return elements


def write_paragraphs(path, count):
    return write_docx(path, "".join(paragraph(f"Paragraph {i} of the document.") for i in range(count)))


def write_nested_page(path, sections):
    """A page of `sections` sections, each nesting a heading, a paragraph with a link and bold text,
    and a list."""
    body = "".join(f'<div class="section"><h2>Part {i}</h2><p>Words of part {i} with <a href="/p/{i}.html">a link'
                   f'</a> and <b>bold</b> text.</p><ul><li>item one</li><li>item <i>two</i></li></ul></div>\n'
                   for i in range(sections))
    path.write_text(f"<html><head><title>Parts</title></head><body>{body}</body></html>", encoding="utf-8")
    return str(path)


def read_text(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


def nested_texts(result):
    """The texts of the nested items, in document order."""
    out, stack = [], list(reversed(result))
    while stack:
        item = stack.pop()
        if item["tag"] == "text":
            out.append(item["content"])
        elif isinstance(item.get("content"), list):
            stack.extend(reversed(item["content"]))
    return out


def long_element(megabytes):
    """One element of `megabytes` of sentences in paragraphs."""
    paragraph_text = "A sentence of a few words. " * 20 + "\n\n"
    return [{"text": paragraph_text * (megabytes * (1 << 20) // len(paragraph_text)), "structure": "paragraph",
             "metadata": dict(META)}]


def repeated_element(count):
    """`count` references to one short element (at least one): an input long in items, small in memory."""
    one = {"text": "Short text.", "structure": "paragraph", "metadata": dict(META)}
    return [one] * max(int(count), 1)


@dataclass
class Case:
    make: Callable          # () -> the component
    call: Callable          # (component, input) -> result
    write_big: Callable     # (folder) -> the long call's input, as the child is handed it
    write_small: Callable   # (folder) -> the small call's input
    read: Callable          # (argument given) -> the input (done in the child, before "calling")
    summary: Callable       # (result of the small call) -> what the test compares
    expected: object
    # Seconds into the long call at which Ctrl-C comes: late enough to land in its later stages.
    delay: float = 0.3


def component(name, module):
    def make():
        return getattr(__import__(module, fromlist=[name]), name)()
    return make


def texts(result):
    return [element["text"] for element in result]


def chunker():
    from sorvane.chunker.structured_element import StructuredElementChunker
    return StructuredElementChunker()


def chunk_texts(result):
    return [chunk["text"] for chunk in result]


# The text of write_pdf's page of two lines, as the loaders that join a block's lines give it.
TWO_LINES = ["Line 0 of a page of the report, with a few words. Line 1 of a page of the report, with a few words."]


def counted_pages(validator, path):
    from sorvane.validator.model import ValidatorInput

    with ValidatorInput.from_path(path) as record:
        return validator.validate(record).params["page_count_input_page_count"]


def pdf_case(name, write_big, expected=TWO_LINES, delay=0.5, **settings):
    """A PDF loader's case: the small call reads write_pdf's page of two lines."""
    return Case(lambda: getattr(__import__("sorvane.loader.pdf", fromlist=[name]), name)(**settings),
                lambda c, path: c.load(path), write_big, lambda folder: write_pdf(folder / "small.pdf", 1, lines=2),
                str, texts, expected, delay=delay)


CASES = {
    "TXTLoader": Case(component("TXTLoader", "sorvane.loader.txt"), lambda c, path: c.load(path),
                      lambda folder: write_lines(folder / "big.txt", 999_999),
                      lambda folder: write_lines(folder / "small.txt", 2), str, texts,
                      ["line 0 of the text\n", "line 1 of the text\n"]),
    "JSONElementsLoader": Case(component("JSONElementsLoader", "sorvane.loader.json"), lambda c, path: c.load(path),
                               lambda folder: write_json_elements(folder / "big.json", 400_000),
                               lambda folder: write_json_elements(folder / "small.json", 2), str, texts,
                               ["item 0", "item 1"]),
    "StructuredElementChunker": Case(chunker, lambda c, elements: c.chunk(elements), lambda folder: "100",
                                     lambda folder: "0", lambda megabytes: long_element(int(megabytes)) if int(
                                         megabytes) else [{"text": "Short text.", "structure": "paragraph",
                                                           "metadata": dict(META)}],
                                     chunk_texts, ["Short text."]),
    # The check of every element before the chunking starts holds the GIL on the caller's thread.
    "StructuredElementChunker, many elements": Case(chunker, lambda c, elements: c.chunk(elements),
                                                    lambda folder: "40000000", lambda folder: "0", repeated_element,
                                                    chunk_texts, ["Short text."]),
    "OpenpyxlLoader": Case(component("OpenpyxlLoader", "sorvane.loader.xlsx"), lambda c, path: c.load(path),
                           lambda folder: write_xlsx(folder / "big.xlsx", 200_000, 10),
                           lambda folder: write_xlsx(folder / "small.xlsx", 1, 2), str, texts,
                           ["|    |   0 |   1 |\n|---:|----:|----:|\n|  0 |   2 |   3 |"]),
    "PythonDOCXLoader": Case(component("PythonDOCXLoader", "sorvane.loader.docx"), lambda c, path: c.load(path),
                             lambda folder: write_paragraphs(folder / "big.docx", 600_000),
                             lambda folder: write_paragraphs(folder / "small.docx", 2), str, texts,
                             ["Paragraph 0 of the document.", "Paragraph 1 of the document."]),
    "PandasLoader": Case(component("PandasLoader", "sorvane.loader.csv"), lambda c, path: c.load(path),
                         lambda folder: write_csv(folder / "big.csv", 5_000_000),
                         lambda folder: write_csv(folder / "small.csv", 1), str, texts,
                         ["|    | 0      | 1     | 2     |\n|---:|:-------|:------|:------|\n|  0 | name   | count | price |\n"
                          "|  1 | item 0 | 0     | 0.5   |"], delay=2.0),
    # Blank pages, as many scanned documents have, give no elements between which the call could look.
    "PyMuPDFLoader": Case(lambda: __import__("sorvane.loader.pdf", fromlist=["PyMuPDFLoader"]).PyMuPDFLoader(
                              fallback_to_image=False), lambda c, path: c.load(path),
                          lambda folder: write_pdf(folder / "big.pdf", 400_000, lines=0),
                          lambda folder: write_pdf(folder / "small.pdf", 1, lines=2), str, texts,
                          ["Line 0 of a page of the report, with a few words. Line 1 of a page of the report, with a "
                           "few words."], delay=2.0),
    # Unpacking one slide of many megabytes, then its shapes.
    "PythonPPTXLoader": Case(component("PythonPPTXLoader", "sorvane.loader.pptx"), lambda c, path: c.load(path),
                             lambda folder: write_deck(folder / "big.pptx", 200_000),
                             lambda folder: write_deck(folder / "small.pptx", 2), str, texts,
                             ["Point 0 of the talk", "Point 1 of the talk"], delay=0.5),
    "PythonPPTXLoader, one long text box": Case(
        component("PythonPPTXLoader", "sorvane.loader.pptx"), lambda c, path: c.load(path),
        lambda folder: write_long_text_box(folder / "big.pptx", 1_100_000),
        lambda folder: write_long_text_box(folder / "small.pptx", 2), str, texts,
        ["Point 0 of the talk\nPoint 1 of the talk"], delay=0.5),
    # The parser's own pass over a long element list, after the conversion of the list (which looks for Ctrl-C).
    "TableCaptionParser": Case(component("TableCaptionParser", "sorvane.parser.table"),
                               lambda c, elements: c.parse(elements), lambda folder: "500000", lambda folder: "1",
                               captioned_tables,
                               lambda result: [[e["text"], e["metadata"].get("upper_table_caption")] for e in result],
                               [["Table 0: prices of the year", None],
                                ["Table 0: prices of the year\n\n| item | price |\n|---|---|\n| tea | 0 |",
                                 "Table 0: prices of the year"]], delay=3.5),
    # Opening a file of many pages takes seconds before the first page is read.
    "PDFMinerLoader, many pages to open": pdf_case("PDFMinerLoader",
                                                   lambda folder: write_pdf(folder / "big.pdf", 150_000, lines=0),
                                                   delay=0.2),
    # Counting walks the whole page tree, loading each page's object.
    "PageCountValidator, many pages": Case(component("PageCountValidator", "sorvane.validator"), counted_pages,
                                           lambda folder: write_pdf(folder / "big.pdf", 400_000, lines=0),
                                           lambda folder: write_pdf(folder / "small.pdf", 3, lines=0), str,
                                           lambda count: count, 3, delay=0.5),
    # One page whose content takes seconds to run, in both shapes of text.
    "PyMuPDFLoader, one long page": pdf_case("PyMuPDFLoader", lambda folder: write_long_page(folder / "big.pdf", 300_000),
                                             fallback_to_image=False),
    "PyMuPDFSpanLoader, one long text object": pdf_case(
        "PyMuPDFSpanLoader", lambda folder: write_long_page(folder / "big.pdf", 300_000, one_text_object=True),
        expected=["Line 0 of a page of the report, with a few words.",
                  "Line 1 of a page of the report, with a few words."]),
    # Operators that neither draw nor allocate: saving and restoring the graphics state, a path ended unpainted.
    "PyMuPDFLoader, a page of state saves": pdf_case(
        "PyMuPDFLoader", lambda folder: write_idle_page(folder / "big.pdf", b"q Q\n", 50_000_000),
        fallback_to_image=False),
    "PyMuPDFLoader, a page of unpainted paths": pdf_case(
        "PyMuPDFLoader", lambda folder: write_idle_page(folder / "big.pdf", b"0 0 m n\n", 25_000_000),
        fallback_to_image=False),
    "PDFMinerLoader, one long page": pdf_case("PDFMinerLoader",
                                              lambda folder: write_long_page(folder / "big.pdf", 70_000)),
    # Its elements are the page's tables: a page of lines gives none.
    "PDFPlumberLoader, one long text object": pdf_case(
        "PDFPlumberLoader", lambda folder: write_long_page(folder / "big.pdf", 70_000, one_text_object=True),
        expected=[]),
    # Its passes over a long list, then the result's conversion.
    "PDFParser": Case(component("PDFParser", "sorvane.parser.document"), lambda c, elements: c.parse(elements),
                      lambda folder: "300000", lambda folder: "2", report_elements,
                      lambda result: [[e["text"], e["structure"]] for e in result],
                      [["Quarterly Report", "paragraph"], ["Section 1", "title"]], delay=1.0),
    "HTMLNestedLoader": Case(component("HTMLNestedLoader", "sorvane.loader.html"), lambda c, page: c.load(page),
                             lambda folder: write_nested_page(folder / "big.html", 60_000),
                             lambda folder: write_nested_page(folder / "small.html", 1), read_text, nested_texts,
                             ["Part 0", "Words of part 0 with", "a link", "and", "bold", "text.", "item one", "item",
                              "two"]),
}


def main(name, big, small):
    case = CASES[name]
    component = case.make()
    big_input, small_input = case.read(big), case.read(small)
    print("calling", flush=True)
    try:
        case.call(component, big_input)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    del big_input
    print(json.dumps(case.summary(case.call(component, small_input))), flush=True)


if __name__ == "__main__":
    # Ctrl-C raises KeyboardInterrupt here however the tests were started: a parent run as a
    # background job passes on SIGINT ignored, and Python then installs no handler of its own.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    main(*sys.argv[1:])

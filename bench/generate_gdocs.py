"""Writes Google Docs JSON benchmark inputs into /tmp (run with /usr/bin/python3).

    generate_gdocs.py [megabytes]   writes a document of about that size (default 20) and one of
                                    twice that size, and prints their paths.

The documents hold what real ones hold in bulk: styled paragraphs with linked runs, headings,
nested ordered and bulleted lists, footnotes, and tables with merged cells, in two tabs. They
embed no images, so nothing is fetched while timing.
"""

import json
import random
import sys

DEFAULT_MEGABYTES = 20
WORDS = ["alpha", "beta", "gamma", "Zürich", "delta", "café", "report", "figure", "value", "naïve"]


def colour(rng):
    return {"color": {"rgbColor": {"red": round(rng.random(), 4), "green": round(rng.random(), 4),
                                   "blue": round(rng.random(), 4)}}}


def run(rng, words, link=None):
    text = " ".join(rng.choice(WORDS) for _ in range(words))
    style = {"fontSize": {"magnitude": 11, "unit": "PT"}, "weightedFontFamily": {"fontFamily": "Arial", "weight": 400}}
    if link:
        style.update(link=link, underline=True, foregroundColor=colour(rng))
    return {"startIndex": 1, "endIndex": 1 + len(text), "textRun": {"content": text, "textStyle": style}}


def border(rng):
    return {"color": colour(rng), "width": {"magnitude": 1, "unit": "PT"}, "dashStyle": "SOLID"}


def paragraph(rng, index, lists):
    kind = index % 10
    elements = [run(rng, 12), run(rng, 3, {"url": f"https://example.org/{index}"}), run(rng, 15)]
    style = {"namedStyleType": "NORMAL_TEXT", "direction": "LEFT_TO_RIGHT", "spacingMode": "COLLAPSE_LISTS",
             "spaceAbove": {"magnitude": 6, "unit": "PT"}, "spaceBelow": {"magnitude": 6, "unit": "PT"},
             "lineSpacing": 115, "avoidWidowAndOrphan": True}
    node = {"elements": elements, "paragraphStyle": style}
    if kind == 0:
        style["namedStyleType"] = "HEADING_2"
        style["headingId"] = f"h.{index}"
    elif kind in (3, 4, 5):
        node["bullet"] = {"listId": "kix.numbered", "nestingLevel": kind - 3 if kind < 5 else 0}
    elif kind == 6:
        node["bullet"] = {"listId": "kix.bullets"}
    elif kind == 7:
        elements.insert(1, {"footnoteReference": {"footnoteId": f"kix.fn{index % 50}", "footnoteNumber": "1"}})
    elements[-1]["textRun"]["content"] += "\n"
    return {"startIndex": 1, "endIndex": 2, "paragraph": node}


def cell(rng, words, **spans):
    # The API spells out every cell's borders, padding and alignment.
    style = {"rowSpan": 1, "columnSpan": 1, "backgroundColor": {}, "contentAlignment": "TOP",
             **{f"border{side}": border(rng) for side in ("Left", "Right", "Top", "Bottom")},
             **{f"padding{side}": {"magnitude": 5, "unit": "PT"} for side in ("Left", "Right", "Top", "Bottom")}}
    style.update(spans)
    paragraph = {"elements": [run(rng, words)], "paragraphStyle": {"namedStyleType": "NORMAL_TEXT",
                                                                  "direction": "LEFT_TO_RIGHT"}}
    return {"startIndex": 1, "endIndex": 2, "content": [{"startIndex": 1, "endIndex": 2, "paragraph": paragraph}],
            "tableCellStyle": style}


def table(rng):
    rows = []
    for r in range(8):
        cells = [cell(rng, 3, rowSpan=2) if (r == 1 and c == 0) else cell(rng, 3) for c in range(5)]
        rows.append({"startIndex": 1, "endIndex": 2, "tableCells": cells,
                     "tableRowStyle": {"minRowHeight": {"unit": "PT"}, "tableHeader": r == 0}})
    columns = [{"widthType": "EVENLY_DISTRIBUTED"} for _ in range(5)]
    return {"startIndex": 1, "endIndex": 2,
            "table": {"rows": 8, "columns": 5, "tableRows": rows, "tableStyle": {"tableColumnProperties": columns}}}


def document_tab(rng, target_bytes):
    lists = {
        "kix.numbered": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL"}, {"glyphType": "ALPHA"}]}},
        "kix.bullets": {"listProperties": {"nestingLevels": [{"glyphType": "GLYPH_TYPE_UNSPECIFIED",
                                                               "glyphSymbol": "\u25cf"}]}},
    }
    footnotes = {f"kix.fn{i}": {"content": [{"paragraph": {"elements": [run(rng, 8)]}}]} for i in range(50)}
    content, size, index = [], 0, 0
    while size < target_bytes:
        block = [paragraph(rng, index + i, lists) for i in range(40)] + [table(rng)]
        index += 40
        size += len(json.dumps(block))
        content.extend(block)
    return {"lists": lists, "footnotes": footnotes, "body": {"content": content}}


def write_document(megabytes, path, seed=7):
    rng = random.Random(seed)
    half = megabytes * 1_000_000 // 2
    document = {"title": "Benchmark", "documentId": "bench-1", "tabs": [
        {"tabProperties": {"title": f"Tab {t}"}, "documentTab": document_tab(rng, half)} for t in range(2)]}
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(document, handle, ensure_ascii=False)
    return path


def input_paths(megabytes=DEFAULT_MEGABYTES):
    return f"/tmp/sorvane_bench_gdocs_{megabytes}mb.json", f"/tmp/sorvane_bench_gdocs_{2 * megabytes}mb.json"


def write_inputs(megabytes=DEFAULT_MEGABYTES):
    small, large = input_paths(megabytes)
    return write_document(megabytes, small), write_document(2 * megabytes, large)


if __name__ == "__main__":
    for written in write_inputs(int(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_MEGABYTES):
        print(written)

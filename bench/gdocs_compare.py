"""Times the Google Docs JSON loader against a straightforward Python walk of the same JSON.

    /usr/bin/python3 bench/gdocs_compare.py [megabytes]

The Python walk below is written directly from the loader's rules for tabs, sections,
paragraphs, lists, links, footnotes and tables (pandas renders the tables, as the rules say).
It is checked to give the same elements before anything is timed. Inputs are generated into
/tmp when missing and kept for the next run. Prints
    TIME ...            seconds of each side on the N MB and 2N MB documents
    LINEAR ...          how the loader's time grows with 2x input (target: at most 2.3x)
    RATIO ...           Python walk time / loader time on N MB (target: at least 5)
Needs the built package on PYTHONPATH (build-<you>/python) and python3-pandas, python3-tabulate.
"""

import json
import os
import sys
import time
from datetime import datetime

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pandas as pd  # noqa: E402
from generate_gdocs import DEFAULT_MEGABYTES, input_paths, write_inputs  # noqa: E402
from sorvane.loader.google import GoogleDocsJSONLoader  # noqa: E402

UNORDERED = {"", "GLYPH_TYPE_UNSPECIFIED", "NONE"}


# --- the straightforward Python walk ------------------------------------------------------------


def format_text_run(run):
    content = run.get("content", "")
    link = run.get("textStyle", {}).get("link", {})
    if not link or not content.strip():
        return content, None
    display = content.rstrip("\n")
    if link.get("url"):
        return f"[{display}]({link['url']})", link["url"]
    if link.get("tabId"):
        return f"[{display}](#{link['tabId']})", None
    heading = link.get("heading")
    heading_id = heading.get("id", "") if heading else link.get("headingId", "")
    if heading_id:
        return f"[{display}](#{heading_id})", None
    bookmark = link.get("bookmark")
    bookmark_id = bookmark.get("id", "") if bookmark else link.get("bookmarkId", "")
    if bookmark_id:
        return f"[{display}](#{bookmark_id})", None
    return content, None


def footnote_text(footnote_id, number, footnotes):
    parts = []
    for item in footnotes.get(footnote_id, {}).get("content", []):
        if "paragraph" in item:
            for element in item["paragraph"].get("elements", []):
                if "textRun" in element:
                    parts.append(element["textRun"].get("content", ""))
    body = "".join(parts).rstrip()
    if not body:
        return ""
    return f"[^{number}: {body}]" if number else f"[{body}]"


def paragraph_text(elements, footnotes):
    parts, links = [], []
    for element in elements:
        if "textRun" in element:
            text, url = format_text_run(element["textRun"])
            if url:
                links.append(url)
        elif "footnoteReference" in element:
            ref = element["footnoteReference"]
            text = footnote_text(ref.get("footnoteId", ""), ref.get("footnoteNumber", ""), footnotes)
        else:
            text = ""
        if text:
            parts.append(text)
    return "".join(parts), links


def bullet_prefix(text, bullet, lists, counters):
    list_id = bullet.get("listId", "")
    level = bullet.get("nestingLevel", 0)
    indent = "  " * level
    levels = lists.get(list_id, {}).get("listProperties", {}).get("nestingLevels", [])
    if level >= len(levels):
        return f"{indent}- {text}"
    glyph_type = levels[level].get("glyphType", "")
    if glyph_type not in UNORDERED:
        counters[(list_id, level)] = counters.get((list_id, level), 0) + 1
        return f"{indent}{counters[(list_id, level)]}. {text}"
    return f"{indent}{levels[level].get('glyphSymbol', '') or '-'} {text}"


def trim(table):
    rows = []
    for row in table:
        keep = len(row)
        while keep and not row[keep - 1].strip():
            keep -= 1
        if keep:
            rows.append(row[:keep])
    width = max((len(r) for r in rows), default=0)
    return [r + [""] * (width - len(r)) for r in rows]


def table_grid(node, footnotes):
    rows = node.get("tableRows", [])
    n_rows = node.get("rows", 0)
    n_cols = max((len(r.get("tableCells", [])) for r in rows), default=0)
    grid = [[""] * n_cols for _ in range(n_rows)]
    carry = {}
    for i, row in enumerate(rows):
        covered = set()
        for j, cell in enumerate(row.get("tableCells", [])):
            if j >= n_cols:
                break
            if (i, j) in carry:
                grid[i][j] = carry.pop((i, j))
                continue
            if j in covered:
                continue
            parts = []
            for item in cell.get("content", []):
                if "paragraph" in item:
                    text = paragraph_text(item["paragraph"].get("elements", []), footnotes)[0].rstrip()
                    if text:
                        parts.append(text)
            text = "\n".join(parts)
            style = cell.get("tableCellStyle", {})
            cols = [c for c in range(j, j + max(style.get("columnSpan", 1), 1)) if c < n_cols]
            for c in cols:
                grid[i][c] = text
            covered.update(cols[1:])
            for r in range(1, max(style.get("rowSpan", 1), 1)):
                for c in cols:
                    if i + r < n_rows:
                        carry[(i + r, c)] = text
    return grid


def walk(document, source):
    stamp = datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    base = {"source": source, "source_type": "google_docs", "loaded_datetime": stamp}
    doc_extra = {"document_title": document["title"], "document_id": document["documentId"]}
    out = []
    for tab in document.get("tabs", []):
        extra = dict(doc_extra, tab_title=tab["tabProperties"]["title"])
        body = tab["documentTab"]
        lists, footnotes, counters = body.get("lists", {}), body.get("footnotes", {}), {}
        for item in body.get("body", {}).get("content", []):
            if "paragraph" in item:
                paragraph = item["paragraph"]
                style = paragraph.get("paragraphStyle", {})
                text, links = paragraph_text(paragraph.get("elements", []), footnotes)
                text = text.rstrip()
                if not text:
                    continue
                if paragraph.get("bullet"):
                    text = bullet_prefix(text, paragraph["bullet"], lists, counters)
                metadata = dict(base, **extra, named_style_type=style.get("namedStyleType", "NORMAL_TEXT"))
                if style.get("headingId"):
                    metadata["heading_id"] = style["headingId"]
                if paragraph.get("bullet"):
                    metadata["list_id"] = paragraph["bullet"].get("listId", "")
                    metadata["list_nesting_level"] = paragraph["bullet"].get("nestingLevel", 0)
                if links:
                    metadata["links"] = links
                out.append({"text": text, "structure": "uncategorized", "metadata": metadata})
            elif "table" in item:
                rows = trim(table_grid(item["table"], footnotes))
                if not rows:
                    continue
                header = next((i for i, r in enumerate(item["table"].get("tableRows", []))
                               if r.get("tableRowStyle", {}).get("tableHeader")), 0)
                header = header if header < len(rows) else 0
                frame = pd.DataFrame([r for i, r in enumerate(rows) if i != header], columns=rows[header])
                out.append({"text": frame.to_markdown(), "structure": "table",
                            "metadata": dict(base, **extra, raw_table=rows)})
    return out


def python_walk(path):
    with open(path, encoding="utf-8") as handle:
        return walk(json.load(handle), os.path.basename(path))


# --- timing ---------------------------------------------------------------------------------------


def best_of(repeats, call):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def without_time(elements):
    for element in elements:
        element["metadata"].pop("loaded_datetime")
    return elements


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_MEGABYTES
    small, large = input_paths(megabytes)
    if not (os.path.exists(small) and os.path.exists(large)):
        write_inputs(megabytes)
    loader = GoogleDocsJSONLoader()
    ours = loader.load(small)
    assert without_time(ours) == without_time(python_walk(small)), "the two walks disagree"

    ours_small = best_of(3, lambda: loader.load(small))
    ours_large = best_of(3, lambda: loader.load(large))
    python_small = best_of(1, lambda: python_walk(small))
    python_large = best_of(1, lambda: python_walk(large))
    print(f"TIME GoogleDocsJSONLoader: {megabytes} MB {ours_small:.3f}s, {2 * megabytes} MB {ours_large:.3f}s "
          f"({len(ours)} elements); Python walk {python_small:.3f}s, {python_large:.3f}s")
    print(f"LINEAR GoogleDocsJSONLoader: 2x input took {ours_large / ours_small:.2f}x time (target: at most 2.3x)")
    print(f"RATIO GoogleDocsJSONLoader vs Python walk: {python_small / ours_small:.1f}x faster (target: at least 5x)")


if __name__ == "__main__":
    main()

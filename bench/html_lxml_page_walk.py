"""A lean python3-lxml walk that makes the same texts as HTMLFlatLoader on real pages.

The generated page's peer (html_lxml_compare.FlatWalk) gathers each block's text in one pass,
which real pages defeat: text stands loose in definition lists and code blocks, cells hold
several lines, tables span columns, repeat header rows, lay out whole pages or carry the
navigation images. This walk merges each element's children by its tag the way the loader does
(links, paragraphs, headings and list items joined into one text, lists with their markers,
tables in pipe form with a cell's lines on lines of their own), keeping for each text only its
tag path. It is recursive: the pages it reads are a few levels deep.
"""

import hashlib

import lxml.html

HEADINGS = {"h1", "h2", "h3", "h4", "h5", "h6"}
JOINED = HEADINGS | {"p", "li", "a"}
CELLS = {"td", "th"}
SKIPPED = {"script", "style"}


def clean(text):
    return " ".join(text.split())


class Item:
    """A text on its way up: the tag it ends in, its path, and for a row its cells."""

    __slots__ = ("text", "tag", "path", "layout", "cells", "spans")

    def __init__(self, text, tag, path, layout=False, cells=None):
        self.text, self.tag, self.path, self.layout, self.cells = text, tag, path, layout, cells
        self.spans = None


def pipe_table(grid):
    """The pipe form; with a cell of several lines, every cell is cut into its lines."""
    multiline = any("\n" in cell for row in grid for cell in row)
    split = [[cell.splitlines() if multiline else [cell] for cell in row] for row in grid]
    header, rows = split[0], split[1:]
    columns = range(len(header))
    numeric = [bool(rows) and all(len(row[c]) == 1 and row[c][0].lstrip("-").isdigit() for row in rows)
               for c in columns]
    widths = [max([len(line) + 2 for line in header[c] or [""]] + [len(line) for row in rows for line in row[c]])
              for c in columns]

    def lines(row):
        # A row of empty cells has no line at all in the multiline form.
        for i in range(max(len(cell) for cell in row)):
            yield "|" + "|".join(" " + (cell[i] if i < len(cell) else "").rjust(widths[c]) + " " if numeric[c]
                                 else " " + (cell[i] if i < len(cell) else "").ljust(widths[c]) + " "
                                 for c, cell in enumerate(row)) + "|"

    if rows:
        rule = "|" + "|".join(("-" * (w + 1) + ":") if numeric[c] else (":" + "-" * (w + 1))
                              for c, w in enumerate(widths)) + "|"
    else:
        rule = "|" + "|".join("-" * (w + 2) for w in widths) + "|"
    out = list(lines(header)) + [rule]
    for row in rows:
        out.extend(lines(row))
    return "\n".join(out)


def joined(items, separator=" "):
    text = ""
    for item in items:
        if item.text == "\n":
            text = text.strip() + "\n"
        elif item.tag in ("ul", "ol"):
            text += "\n" + item.text + "\n"
        else:
            text += item.text + separator
    return text.strip()


def images(items):
    """The image items, each image once."""
    seen, out = set(), []
    for item in items:
        if item.tag == "img" and item.text not in seen:
            seen.add(item.text)
            out.append(item)
    return out


def span(cell, name):
    value = cell.spans.get(name) if cell.spans else None
    return int(value) if value and value.isdigit() else 1


def span_grid(rows):
    """The rows' cell texts, a spanning cell repeated over the positions it covers."""
    grid, below = [], {}
    for row in rows:
        line, col = [], 0
        cells = iter(row.cells)
        while True:
            while col in below and below[col][1] > 0:
                text, left = below[col]
                line.append(text)
                below[col] = (text, left - 1)
                col += 1
            cell = next(cells, None)
            if cell is None:
                break
            for _ in range(span(cell, "colspan")):
                line.append(cell.text)
                if span(cell, "rowspan") > 1:
                    below[col] = (cell.text, span(cell, "rowspan") - 1)
                col += 1
        grid.append(line)
    return grid


def split_tables(grid, rows):
    """A header row after body rows starts another table; header rows in a row join line by line;
    a table that starts with a body row gets numbered column names."""
    tables, header, body, last = [], None, [], None
    for line, row in zip(grid, rows):
        kind = "header" if "thead" in row.path or all(c.tag == "th" for c in row.cells) else "body"
        if kind == "header":
            if last == "body":
                tables.append([header] + body if header else body)
                header, body = None, []
            header = line if header is None else [a + "\n" + b for a, b in zip(header, line)]
        else:
            if header is None and not tables and not body:
                header = [f"Data {c + 1}" for c in range(len(line))]
            body.append(line)
        last = kind
    tables.append([header] + body if header else body)
    return tables


def table(items, path):
    # A cell that holds a table or a heading lays out the page: its content goes on as it is.
    if any(i.layout for i in items):
        out = []
        for item in items:
            if item.cells is not None:
                out.extend(Item(c.text, c.tag, c.path, True) for c in item.cells if c.text)
            else:
                item.layout = True
                out.append(item)
        return out
    rows = [i for i in items if i.cells is not None]
    others = [i for i in items if i.cells is None]
    if not rows:
        return others
    out = []
    for grid in split_tables(span_grid(rows), rows):
        width = len(grid[0])
        text = pipe_table([(row + [""] * width)[:width] for row in grid])
        out.append(Item(text, "table", path))
        # The images shown in the table follow it.
        shown = [i for i in others if i.tag == "img" and i.text in text]
        out.extend(images(shown))
        others = [i for i in others if i not in shown]
    return out + others


def walk(node, path):
    items = []
    text = clean(node.text or "")
    if text:
        items.append(Item(text, path[-1], path))
    for child in node:
        tag = child.tag
        if isinstance(tag, str) and tag not in SKIPPED:
            if tag == "br":
                items.append(Item("\n", None, path))
            elif tag == "img":
                src = child.get("src")
                if src:
                    media_id = "image_" + hashlib.sha256(src.encode()).hexdigest()[:16]
                    items.append(Item(f"[{media_id}]", "img", path + ["img"]))
            else:
                items.extend(walk(child, path + [tag]))
        tail = clean(child.tail or "")
        if tail:
            items.append(Item(tail, path[-1], path))
    tag = path[-1]
    if tag in JOINED:
        if not items:
            return []
        media = images(items)
        if len(media) == len(items):
            return media
        text = joined(items)
        if tag == "a":
            text = f"[{text}]({node.get('href', '')})"
        return [Item(text, tag, path)] + media
    if tag in ("ul", "ol"):
        lines = []
        for index, item in enumerate(items, 1):
            point = "-" if tag == "ul" else f"{index}."
            lines.append(point + " " + item.text.replace("\n", "\n" + " " * (len(point) + 1)) + "\n")
        return [Item("".join(lines).strip(), tag, path)]
    if tag in CELLS:
        if any(i.layout or i.tag == "table" or i.tag in HEADINGS for i in items):
            for item in items:
                item.layout = True
            return items
        cell = Item(joined(items, "\n"), tag, path)
        if node.get("colspan") or node.get("rowspan"):
            cell.spans = {"colspan": node.get("colspan"), "rowspan": node.get("rowspan")}
        return [cell] + images(items)
    if tag == "tr":
        if not items:
            return []
        if any(i.layout for i in items):
            return [i for i in items if i.text and (i.layout or i.tag not in CELLS)]
        return [Item("", "tr", path, cells=[i for i in items if i.tag in CELLS])] + images(items)
    if tag == "table":
        return table(items, path)
    return items


def peer_page(page):
    """The page's title and the body's texts, each with {"html_tags": path} as its metadata."""
    root = lxml.html.document_fromstring(page)
    out = []
    title = root.find(".//title")
    if title is not None:
        out.append({"text": title.text_content().strip(), "metadata": {"html_tags": ["title"]}})
    for item in walk(root.body, ["body"]):
        out.append({"text": item.text, "metadata": {"html_tags": item.path}})
    return out

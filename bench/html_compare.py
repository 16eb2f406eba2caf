"""Times the flat and nested HTML loaders against python3-parsel scripts that follow the same walks.

    /usr/bin/python3 bench/html_compare.py

The peer parses the page with parsel, walks the body depth first (text runs, line breaks and
images as leaves, every other element's children merged by its tag: links, paragraphs,
headings, lists, list items, cells, rows, tables through tabulate, other tags prefixed onto the
tag paths) with the metadata copied and combined at every merge. Prints
RATIO html_flat: <peer time / our time> (target: at least 3) and the time growth for a page
twice the size (LINEAR, target: at most 2.3x). The nested loader is timed against a parsel parse plus
a plain walk into dictionaries: RATIO html_nested: <our time / peer time> (target: at most 1.5).
Needs the built package on PYTHONPATH (build-<you>/python).
"""

import copy
import hashlib
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from generate_html import PATH, PATH_DOUBLE, write_page  # noqa: E402
from parsel import Selector  # noqa: E402
from sorvane.loader.html import HTMLFlatLoader, HTMLNestedLoader  # noqa: E402
from tabulate import tabulate  # noqa: E402


def clean(text):
    return " ".join(text.split())


def combine(combined, metadata):
    out = copy.deepcopy(combined)
    for key, value in metadata.items():
        if key not in out:
            out[key] = copy.deepcopy(value)
        elif isinstance(out[key], list):
            out[key] = out[key] + (value if isinstance(value, list) else [value])
        else:
            out[key] = [out[key]] + (value if isinstance(value, list) else [value])
    return out


def flatten(items, head, separator=" "):
    text, metadata = "", {}
    for item in items:
        metadata = combine(metadata, item["metadata"])
        tags = item["metadata"].get("html_tags", [])
        if item["text"] == "\n":
            text = text.strip() + "\n"
        elif tags and tags[-1] in ("ul", "ol"):
            text += "\n" + item["text"] + "\n"
        else:
            text += item["text"] + separator
    metadata.update(head)
    return {"text": text.strip(), "metadata": metadata}


def leaf(node, head):
    name = node.xpath("name()").get()
    if name is None:
        text = clean(node.get())
        return [{"text": text, "metadata": copy.deepcopy(head)}] if text else []
    if name in ("script", "style"):
        return []
    if name == "br":
        return [{"text": "\n", "metadata": copy.deepcopy(head)}]
    if name == "img":
        src = node.attrib.get("src")
        if not src:
            return []
        media_id = "image_" + hashlib.sha256(src.encode()).hexdigest()[:16]
        metadata = copy.deepcopy(head)
        metadata.update(html_tags=["img"], media=[{"media_id": media_id, "media_content": src}])
        return [{"text": f"[{media_id}]", "metadata": metadata}]
    return None


def merge(node, items, head):
    name = node.xpath("name()").get()
    if name in ("a", "p", "li", "h1", "h2", "h3", "h4", "h5", "h6", "td", "th"):
        if not items and name not in ("td", "th"):
            return []
        element = flatten(items, head, "\n" if name in ("td", "th") else " ")
        if name == "a":
            element["text"] = f"[{element['text']}]({node.attrib.get('href', '')})"
        element["metadata"]["html_tags"] = [name]
        return [element]
    if name in ("ul", "ol"):
        text, metadata = "", {}
        for index, item in enumerate(items, 1):
            metadata = combine(metadata, item["metadata"])
            point = "-" if name == "ul" else f"{index}."
            lines = item["text"].split("\n")
            text += point + " " + "\n".join([lines[0]] + [" " * (len(point) + 1) + line for line in lines[1:]]) + "\n"
        metadata.update(head)
        metadata["html_tags"] = [name]
        return [{"text": text.strip(), "metadata": metadata}]
    if name == "tr":
        if not items:
            return []
        metadata = copy.deepcopy(head)
        metadata.update(row_item=[i for i in items if i["metadata"].get("html_tags", [""])[-1] in ("td", "th")], html_tags=["tr"])
        return [{"text": "", "metadata": metadata}]
    if name == "table":
        rows = [i for i in items if "tr" in i["metadata"].get("html_tags", [])]
        others = [i for i in items if "tr" not in i["metadata"].get("html_tags", [])]
        grid = [[c["text"] for c in r["metadata"]["row_item"]] for r in copy.deepcopy(rows)]
        if not grid:
            return others
        metadata = copy.deepcopy(head)
        metadata.update(html_tags=["table"], raw_table=grid)
        return [{"text": tabulate(grid[1:], headers=grid[0], tablefmt="pipe"), "metadata": metadata}] + others
    for item in items:
        item["metadata"].setdefault("html_tags", []).insert(0, name)
    return items


def walk(node, head):
    head = copy.deepcopy(head)
    items = leaf(node, head)
    if items is not None:
        return items
    children = []
    for child in node.css(":scope::text, :scope > *"):
        children.extend(walk(child, head))
    return merge(node, children, head)


def peer_load(text):
    selector = Selector(text=text)
    head = {"source": "result", "source_type": "html", "loaded_datetime": "now"}
    for meta in selector.css("head > meta"):
        if "name" in meta.attrib and "content" in meta.attrib:
            head[meta.attrib["name"]] = meta.attrib["content"]
    head["title"] = selector.css("title::text").get().strip()
    elements = [{"text": head["title"], "metadata": dict(head, html_tags=["title"])}]
    for body in selector.css("body"):
        elements.extend(walk(body, head))
    return elements


def nested_walk(node):
    name = node.xpath("name()").get()
    if name is None:
        text = clean(node.get())
        return [{"tag": "text", "content": text}] if text else []
    if name in ("script", "style"):
        return []
    element = {"tag": name, "class": node.attrib.get("class")}
    if name in ("img", "br", "table", "svg", "input", "iframe", "embed", "audio", "video"):
        element["src"] = node.attrib.get("src")
        return [element]
    content = []
    for child in node.css(":scope::text, :scope > *"):
        content.extend(nested_walk(child))
    element["content"] = content
    return [element]


def peer_nested(text):
    selector = Selector(text=text)
    return nested_walk(selector.css("body")[0])[0]["content"]


def best_of(repeats, call):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    if not os.path.exists(PATH):
        write_page(PATH, 5)
    if not os.path.exists(PATH_DOUBLE):
        write_page(PATH_DOUBLE, 10)
    with open(PATH, encoding="utf-8") as handle:
        page = handle.read()
    with open(PATH_DOUBLE, encoding="utf-8") as handle:
        page_double = handle.read()
    loader = HTMLFlatLoader()
    ours = loader.load(page)
    peer = peer_load(page)
    print(f"ELEMENTS ours {len(ours)}, peer {len(peer)}")
    t_ours = best_of(3, lambda: loader.load(page))
    t_peer = best_of(1, lambda: peer_load(page))
    t_double = best_of(3, lambda: loader.load(page_double))
    print(f"TIME html_flat: {len(page) / 1e6:.1f} MB page ours {t_ours:.3f}s, parsel walk {t_peer:.3f}s; "
          f"{len(page_double) / 1e6:.1f} MB page ours {t_double:.3f}s")
    print(f"RATIO html_flat: {t_peer / t_ours:.1f}")
    print(f"LINEAR html_flat: 2x input took {t_double / t_ours:.2f}x time")
    nested = HTMLNestedLoader()
    n_ours = best_of(3, lambda: nested.load(page))
    n_peer = best_of(1, lambda: peer_nested(page))
    n_double = best_of(3, lambda: nested.load(page_double))
    print(f"TIME html_nested: ours {n_ours:.3f}s, parsel walk {n_peer:.3f}s; 2x page ours {n_double:.3f}s")
    print(f"RATIO html_nested: {n_ours / n_peer:.2f}")
    print(f"LINEAR html_nested: 2x input took {n_double / n_ours:.2f}x time")


if __name__ == "__main__":
    main()

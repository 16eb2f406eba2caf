"""The peer of the structured chunker in the benchmarks: a plain-Python heading-aware packing loop
that reads the same element dictionaries and writes chunk dictionaries of the same shape.

Titles and headings open a new chunk and update the heading context; the texts of the elements
after them are packed (with "#" marks before headings) up to the chunk size, a text longer than
that cut into pieces of it; each chunk gets the heading context in front of its text and in its
metadata, the base metadata of the first element, the positions (coordinates and page) of its
elements and chunk identifiers linking it to its neighbours. No overlap and no mapping back to elements: what it does is the least a chunker
of such lists does.
"""

import hashlib

LEVELS = {"title": 0, **{f"heading {n}": n for n in range(1, 7)}}
EXCLUDED = {"header", "footer", "footnote", "image", "video", "audio", "page"}
CHUNK_SIZE = 1800


def chunk(elements, chunk_size=CHUNK_SIZE):
    chunks = []
    context = {}
    pieces, length, positions = [], 0, []
    base = None

    def close():
        nonlocal pieces, length, positions
        if not pieces:
            return
        body = "\n\n".join(pieces)
        prefix = "".join(value + "\n" for value in context.values())
        metadata = {**base, **context}
        if positions:
            metadata["position"] = positions
        chunks.append({"text": prefix + "\n" + body if prefix else body, "structure": "uncategorized text",
                       "metadata": metadata})
        pieces, length, positions = [], 0, []

    for element in elements:
        structure = element["structure"]
        if structure in EXCLUDED:
            continue
        metadata = element["metadata"]
        if base is None:
            base = {key: metadata.get(key) for key in ("source", "source_type", "loaded_datetime")}
        text = element["text"]
        level = LEVELS.get(structure)
        if level is not None:
            close()
            for key in [key for key in context if LEVELS[key] >= level]:
                del context[key]
            context[structure] = text.strip()
            text = "#" * (level + 1) + " " + text
        while len(text) > chunk_size:
            close()
            pieces.append(text[:chunk_size])
            length = chunk_size
            text = text[chunk_size:]
        if length + len(text) > chunk_size:
            close()
        pieces.append(text)
        length += len(text) + 2
        coordinates, page = metadata.get("coordinates"), metadata.get("page_number")
        if coordinates is not None and page is not None:
            positions.append({"coordinates": list(coordinates), "page_number": page})
    close()

    file_id = hashlib.sha256("\n".join(e["text"] for e in elements).encode("utf-8", "surrogatepass")).hexdigest()
    ids = [hashlib.sha256(f"{file_id}-{i}".encode()).hexdigest() for i in range(len(chunks))]
    for i, item in enumerate(chunks):
        item["metadata"].update(file_id=file_id, chunk_id=ids[i], previous_chunk=ids[i - 1] if i else None,
                                next_chunk=ids[i + 1] if i + 1 < len(ids) else None, parent_chunk=None,
                                children_chunk=None)
    return chunks

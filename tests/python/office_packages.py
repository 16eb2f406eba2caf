"""Small hand-written Word and PowerPoint packages for the office loader tests."""

import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"

CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Default Extension="png" ContentType="image/png"/>
</Types>"""


def relationships(entries):
    """entries: (id, type name, target[, external])."""
    lines = [f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG_RELS}">']
    for entry in entries:
        rid, kind, target = entry[:3]
        mode = ' TargetMode="External"' if len(entry) > 3 and entry[3] else ""
        lines.append(f'<Relationship Id="{rid}" Type="{REL}/{kind}" Target="{target}"{mode}/>')
    lines.append("</Relationships>")
    return "".join(lines)


def paragraph(text="", style=None, inner=None):
    props = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
    body = inner if inner is not None else f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'
    return f"<w:p>{props}{body}</w:p>"


def table(rows):
    """rows: lists of cell XML bodies (each a string of paragraphs) or (props, body) pairs."""
    out = ["<w:tbl>"]
    for row in rows:
        out.append("<w:tr>")
        for cell in row:
            props, body = cell if isinstance(cell, tuple) else ("", cell)
            out.append(f"<w:tc><w:tcPr>{props}</w:tcPr>{body}</w:tc>")
        out.append("</w:tr>")
    out.append("</w:tbl>")
    return "".join(out)


def write_docx(path, body, document_rels=(), parts=None, raw_document=None):
    """A minimal Word package; `parts` maps further part names to their bytes or text."""
    document = raw_document or (
        f'<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="{W}" xmlns:r="{R}" '
        'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
        'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
        f'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>{body}</w:body></w:document>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", CONTENT_TYPES)
        package.writestr("_rels/.rels", relationships([("rId1", "officeDocument", "word/document.xml")]))
        package.writestr("word/document.xml", document)
        package.writestr("word/_rels/document.xml.rels", relationships(document_rels))
        for name, data in (parts or {}).items():
            package.writestr(name, data)
    return str(path)


def notes_part(kind, notes):
    """kind 'footnote' or 'endnote'; notes: (id, [paragraph texts]); separators added first."""
    items = [f'<w:{kind} w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:{kind}>',
             f'<w:{kind} w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:{kind}>']
    for note_id, paragraphs in notes:
        body = "".join(paragraph(text) for text in paragraphs)
        items.append(f'<w:{kind} w:id="{note_id}">{body}</w:{kind}>')
    return f'<?xml version="1.0" encoding="UTF-8"?><w:{kind}s xmlns:w="{W}" xmlns:r="{R}">{"".join(items)}</w:{kind}s>'


def drawing(rid):
    return ('<w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:blipFill>'
            f'<a:blip r:embed="{rid}"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>')


def entity_bomb_document():
    entities = '<!ENTITY a0 "lol">' + "".join(f'<!ENTITY a{i} "&a{i-1};&a{i-1};&a{i-1};&a{i-1};">' for i in range(1, 12))
    return (f'<?xml version="1.0"?><!DOCTYPE w:document [{entities}]>'
            f'<w:document xmlns:w="{W}"><w:body><w:p><w:r><w:t>&a11;</w:t></w:r></w:p></w:body></w:document>')


def write_zip_bomb(path, inner_name, megabytes=100):
    """A valid package whose one part inflates to `megabytes` of blanks."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as package:
        package.writestr("[Content_Types].xml", CONTENT_TYPES)
        package.writestr("_rels/.rels", relationships([("rId1", "officeDocument", inner_name)]))
        with package.open(inner_name, "w", force_zip64=True) as part:
            chunk = b" " * (1 << 20)
            for _ in range(megabytes):
                part.write(chunk)
    return str(path)


# The namespaces a slide part's root declares.
P = ('xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')


def write_pptx(path, slide_xml, slide_target="slides/slide1.xml", extra=None):
    """A deck of one slide: `slide_xml` is its part (None: the part is missing), reached at `slide_target`."""
    with zipfile.ZipFile(path, "w") as package:
        package.writestr("[Content_Types].xml", CONTENT_TYPES)
        package.writestr("_rels/.rels", relationships([("rId1", "officeDocument", "ppt/presentation.xml")]))
        package.writestr("ppt/presentation.xml", f'<p:presentation {P}><p:sldIdLst><p:sldId id="256" r:id="rId1"/>'
                         '</p:sldIdLst></p:presentation>')
        package.writestr("ppt/_rels/presentation.xml.rels", relationships([("rId1", "slide", slide_target)]))
        if slide_xml is not None:
            package.writestr("ppt/slides/slide1.xml", slide_xml)
        for name, data in (extra or {}).items():
            package.writestr(name, data)
    return str(path)

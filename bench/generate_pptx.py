"""Writes a PPTX benchmark input as OOXML zipped by hand: slides with a title, a text box with
a linked run, a 4x4 table and a picture.

    /usr/bin/python3 bench/generate_pptx.py [path] [slides]
"""

import io
import sys
import zipfile

from PIL import Image

NS = ('xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
      'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"')
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"


def rels(entries):
    items = "".join(f'<Relationship Id="{rid}" Type="{REL}/{kind}" Target="{target}"{mode}/>'
                    for rid, kind, target, mode in entries)
    return f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{RELS_NS}">{items}</Relationships>'


def text_shape(shape_id, body, placeholder=""):
    ph = f'<p:ph type="{placeholder}"/>' if placeholder else ""
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="{shape_id}" name="s"/><p:cNvSpPr/><p:nvPr>{ph}</p:nvPr></p:nvSpPr><p:spPr/>'
            f'<p:txBody><a:bodyPr/>{body}</p:txBody></p:sp>')


def slide_xml(index):
    title = text_shape(2, f"<a:p><a:r><a:t>Slide {index}</a:t></a:r></a:p>", "title")
    body = text_shape(3, "".join(
        f'<a:p><a:r><a:t>Point {k} of slide {index} </a:t></a:r><a:r><a:rPr><a:hlinkClick r:id="rIdL"/></a:rPr>'
        f"<a:t>link</a:t></a:r></a:p>" for k in range(5)))
    cells = "".join("<a:tr h=\"1\">" + "".join(
        f"<a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>r{r}c{c}</a:t></a:r></a:p></a:txBody></a:tc>" for c in range(4))
        + "</a:tr>" for r in range(4))
    grid = '<a:gridCol w="1"/>' * 4
    table = ('<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="4" name="t"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>'
             '<p:xfrm/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table">'
             f"<a:tbl><a:tblGrid>{grid}</a:tblGrid>{cells}</a:tbl></a:graphicData></a:graphic></p:graphicFrame>")
    picture = ('<p:pic><p:nvPicPr><p:cNvPr id="5" name="p"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>'
               '<p:blipFill><a:blip r:embed="rIdI"/></p:blipFill><p:spPr/></p:pic>')
    return (f'<?xml version="1.0" encoding="UTF-8"?><p:sld {NS}><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/>'
            f"<p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>{title}{body}{table}{picture}</p:spTree></p:cSld></p:sld>")


def generate(path, slides=300):
    buffer = io.BytesIO()
    Image.new("RGB", (16, 16), (10, 200, 30)).save(buffer, format="PNG")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml",
                         '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                         '<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/></Types>')
        package.writestr("_rels/.rels", rels([("rId1", "officeDocument", "ppt/presentation.xml", "")]))
        ids = "".join(f'<p:sldId id="{256 + i}" r:id="rId{i}"/>' for i in range(1, slides + 1))
        package.writestr("ppt/presentation.xml", f'<p:presentation {NS}><p:sldIdLst>{ids}</p:sldIdLst></p:presentation>')
        package.writestr("ppt/_rels/presentation.xml.rels",
                         rels([(f"rId{i}", "slide", f"slides/slide{i}.xml", "") for i in range(1, slides + 1)]))
        package.writestr("ppt/media/image1.png", buffer.getvalue())
        for i in range(1, slides + 1):
            package.writestr(f"ppt/slides/slide{i}.xml", slide_xml(i))
            package.writestr(f"ppt/slides/_rels/slide{i}.xml.rels",
                             rels([("rIdL", "hyperlink", "https://example.org", ' TargetMode="External"'),
                                   ("rIdI", "image", "../media/image1.png", "")]))
    return path


if __name__ == "__main__":
    generate(sys.argv[1] if len(sys.argv) > 1 else "/tmp/sorvane_bench.pptx", int(sys.argv[2]) if len(sys.argv) > 2 else 300)

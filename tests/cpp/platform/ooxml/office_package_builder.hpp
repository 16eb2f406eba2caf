/*
 * Assembles small Word and presentation packages from string fragments and passes the part list to
 * write_zip, whose returned path the tests open. The markup helpers return text that callers join
 * into a body or a relationship list, and the two writers wrap that text in the root elements and
 * add the parts that lead to it. Strings go in unescaped, so a caller must pass text that is
 * already valid inside XML.
 */
#pragma once
// Word and PowerPoint packages for the OOXML tests, on top of the generic zip writer.

#include <string>

#include "platform/ooxml/package_builder.hpp"

namespace sorvane::platform::ooxml::testing {

// An empty body still gives a well-formed part with no relationships, which is what both writers
// produce by default.
inline std::string rels_xml(const std::string& body) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body +
         "</Relationships>";
}

// `kind` is just the last segment of the type URI, as in "slide" or "chart". A target is relative
// to the folder of the part that owns the relationship, unless `external` marks it as lying
// outside the package.
inline std::string rel(const std::string& id, const std::string& kind, const std::string& target, bool external = false) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + std::string(kRelNs) + "/" + kind + "\" Target=\"" + target + "\"" +
         (external ? " TargetMode=\"External\"" : "") + "/>";
}

inline const char* kWordNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A Word package: the body inside <w:body>, the document's relationships and further parts.
inline std::string write_word(const std::string& name, const std::string& body, const std::string& document_rels = "",
                              Parts extra = {}) {
  Parts parts = {
      {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels", rels_xml(rel("rId1", "officeDocument", "word/document.xml"))},
      {"word/document.xml", std::string("<w:document ") + kWordNs + "><w:body>" + body + "</w:body></w:document>"},
      {"word/_rels/document.xml.rels", rels_xml(document_rels)},
  };
  // Extras come last, so one that reuses a name from the list above replaces that part in
  // write_zip.
  for (auto& part : extra) parts.push_back(std::move(part));
  return write_zip(name, parts);
}

// Without a style the whole w:pPr is left out. The xml:space attribute keeps blanks at the ends of
// the text.
inline std::string w_paragraph(const std::string& text, const std::string& style = "") {
  return "<w:p>" + (style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>") +
         "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

inline std::string w_cell(const std::string& text, const std::string& properties = "") {
  return "<w:tc><w:tcPr>" + properties + "</w:tcPr>" + w_paragraph(text) + "</w:tc>";
}

inline const char* kSlideNs =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

// A presentation of one slide holding the given shapes; `slide_rels` and `extra` as for Word.
inline std::string write_slides(const std::string& name, const std::string& shapes, const std::string& slide_rels = "",
                                Parts extra = {}, const std::string& slide_attributes = "") {
  // Both relationship parts use rId1 without a clash, because ids are scoped to the part that owns
  // them. `slide_attributes` is pasted straight after the namespaces, so it must begin with a
  // blank, as in " show=\"0\"".
  Parts parts = {
      {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels", rels_xml(rel("rId1", "officeDocument", "ppt/presentation.xml"))},
      {"ppt/presentation.xml", std::string("<p:presentation ") + kSlideNs +
                                   "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/></p:sldIdLst></p:presentation>"},
      {"ppt/_rels/presentation.xml.rels", rels_xml(rel("rId1", "slide", "slides/slide1.xml"))},
      {"ppt/slides/slide1.xml", std::string("<p:sld ") + kSlideNs + slide_attributes +
                                    "><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>"},
      {"ppt/slides/_rels/slide1.xml.rels", rels_xml(slide_rels)},
  };
  for (auto& part : extra) parts.push_back(std::move(part));
  return write_zip(name, parts);
}

}  // namespace sorvane::platform::ooxml::testing

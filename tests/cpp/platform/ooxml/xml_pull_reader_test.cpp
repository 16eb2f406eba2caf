/*
 * Runs XML documents through a pull reader and compares what comes out. The input is either a
 * whole string or a callback that hands over a few bytes per call. One helper drains a reader into
 * a single string, so a well-formed document is judged by one comparison and a malformed one by
 * the ValueError that escapes while draining. Depth and skipping are checked by stepping through
 * events by hand.
 */
#include "platform/ooxml/xml_pull_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/errors.hpp"

namespace sorvane::platform::ooxml {
namespace {

using Event = XmlPullReader::Event;

// A reader fed `chunk` bytes at a time, so tokens straddle every possible boundary.
XmlPullReader chunked(const std::string& text, size_t chunk) {
  // The lambda outlives this call and may be copied, so text and position sit behind shared
  // pointers and copies advance one common offset.
  auto data = std::make_shared<std::string>(text);
  auto offset = std::make_shared<size_t>(0);
  return XmlPullReader(
      [data, offset, chunk](char* buffer, size_t capacity) {
        // The offset grows only by what was copied, so the subtraction cannot wrap. With 10 bytes
        // left, ample capacity and a chunk of 7, calls return 7, 3, then 0, the sole sign of the
        // end.
        const size_t count = std::min({capacity, chunk, data->size() - *offset});
        std::memcpy(buffer, data->data() + *offset, count);
        *offset += count;
        return count;
      },
      "test.xml");
}

// The events as a compact trace: "<name a=v>", "</name>", "'text'".
std::string trace(XmlPullReader reader) {
  std::string out;
  for (auto event = reader.next(); event != Event::EndOfDocument; event = reader.next()) {
    if (event == Event::StartElement) {
      out += '<';
      out += reader.local_name();
      // Attributes come out in this list's order, not the document's, and a name outside it leaves
      // no mark in the trace.
      for (const char* name : {"r", "t", "space", "a"})
        if (const auto value = reader.attribute(name)) out += std::string(" ") + name + "=" + std::string(*value);
      out += ">";
    } else if (event == Event::EndElement) {
      out += "</";
      out += reader.local_name();
      out += '>';
    } else {
      // Two text events in a row would show as 'a''b', so expected traces also require a run of
      // text, references included, to arrive as one event.
      out += "'" + reader.text() + "'";
    }
  }
  return out;
}

TEST(XmlPullReader, ReportsElementsAttributesAndText) {
  const std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- head -->"
      "<x:root xmlns:x=\"urn:x\"><x:c r=\"A1\" t='s'><v>1 &lt; 2 &amp;&#x41;&#66;</v></x:c>"
      "<t xml:space=\"preserve\">  a\r\nb\rc  </t><e a=\"x&gt;y\tz\"/><d><![CDATA[<raw> & ]]></d>"
      "<u>caf\xC3\xA9</u></x:root>\n";
  // Both \r\n and a lone \r become \n, a tab in an attribute value becomes a space, and the
  // self-closing e still yields an end event.
  const std::string expected =
      "<root><c r=A1 t=s><v>'1 < 2 &AB'</v></c><t space=preserve>'  a\nb\nc  '</t><e a=x>y z></e><d>'<raw> & '</d>"
      "<u>'caf\xC3\xA9'</u></root>";
  EXPECT_EQ(trace(XmlPullReader::from_string(xml, "test.xml")), expected);
  // A chunk of 1 splits the \r\n pair and the two bytes of \xC3\xA9 across calls.
  for (size_t chunk : {1, 2, 3, 7, 64}) EXPECT_EQ(trace(chunked(xml, chunk)), expected) << chunk;
}

TEST(XmlPullReader, TracksDepthAndSkipsElements) {
  auto reader = XmlPullReader::from_string("<a><b><c><d/>text</c></b><e/></a>", "t");
  ASSERT_EQ(reader.next(), Event::StartElement);
  EXPECT_EQ(reader.depth(), 1u);
  ASSERT_EQ(reader.next(), Event::StartElement);
  EXPECT_EQ(reader.local_name(), "b");
  EXPECT_EQ(reader.depth(), 2u);
  // Called right after the start of b, this consumes its end as well, so e comes next.
  reader.skip_element();
  ASSERT_EQ(reader.next(), Event::StartElement);
  EXPECT_EQ(reader.local_name(), "e");
  ASSERT_EQ(reader.next(), Event::EndElement);
  // An end event arrives with its element already off the count: e opened at depth 2, and 1 is
  // left for a.
  EXPECT_EQ(reader.depth(), 1u);
  ASSERT_EQ(reader.next(), Event::EndElement);
  EXPECT_EQ(reader.next(), Event::EndOfDocument);
}

TEST(XmlPullReader, RefusesMalformedDocuments) {
  const char* cases[] = {
      "",                                                  // no root
      "<a>",                                               // unclosed
      "<a></b>",                                           // mismatched
      "<a><b></a></b>",                                    // crossed
      "<a>x &foo; y</a>",                                  // undefined entity
      "<a>&#0;</a>",                                       // invalid character reference
      "<a>&#xD800;</a>",                                   // surrogate
      "<a>&#x110000;</a>",                                 // beyond Unicode
      "<a>&amp</a>",                                       // unterminated reference
      "<a b=c/>",                                          // unquoted attribute
      "<a b=\"1\"c=\"2\"/>",                               // attributes run together
      "<a b=\"x/>",                                        // unterminated attribute
      "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",    // no document type declarations
      "<a/><b/>",                                          // two roots
      "text<a/>",                                          // text outside the root
      "<a>\xC3</a>",                                       // invalid UTF-8
      "<a>\xFF\xFE</a>",                                   // invalid UTF-8
      "\xFF\xFE<\0a\0/\0>\0",                              // UTF-16
      "<a><![CDATA[unterminated</a>",                      // CDATA without end
      "<a><!-- unterminated </a>",                         // comment without end
  };
  for (const char* xml : cases) {
    EXPECT_THROW(trace(XmlPullReader::from_string(xml, "t")), ValueError) << xml;
    EXPECT_THROW(trace(chunked(xml, 1)), ValueError) << xml;
  }
}

TEST(XmlPullReader, LimitsNestingDepth) {
  std::string deep;
  for (size_t i = 0; i < XmlPullReader::kMaxDepth + 1; ++i) deep += "<a>";
  EXPECT_THROW(trace(XmlPullReader::from_string(deep, "t")), ValueError);
  std::string fine;
  // Holds only while kMaxDepth is at least 100. The end tags are needed because an unclosed
  // document is itself an error.
  for (size_t i = 0; i < 100; ++i) fine += "<a>";
  for (size_t i = 0; i < 100; ++i) fine += "</a>";
  EXPECT_NO_THROW(trace(XmlPullReader::from_string(fine, "t")));
}

TEST(XmlPullReader, MessagesNameTheDocument) {
  try {
    trace(XmlPullReader::from_string("<a></b>", "xl/worksheets/sheet1.xml"));
    FAIL();
  } catch (const ValueError& error) {
    // Looks for the name alone, so the rest of the message can be reworded freely.
    EXPECT_NE(std::string(error.what()).find("xl/worksheets/sheet1.xml"), std::string::npos);
  }
}

}  // namespace
}  // namespace sorvane::platform::ooxml

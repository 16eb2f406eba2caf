/*
 * Checks turning an svg element of a parsed HTML page into standalone markup, and rendering such
 * markup to PNG. Rendered results are judged by the signature and the size in the PNG header, not
 * by their pixels. Rendering is an optional feature: where it is unavailable, the test expects
 * MissingFeatureError and stops there.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/html/html_document.hpp"
#include "platform/svg/svg_markup.hpp"
#include "platform/svg/svg_renderer.hpp"
#include "base/errors.hpp"

namespace sorvane::platform::svg {
namespace {

html::Node first_svg(const html::HtmlDocument& document) { return document.xpath(document.root(), "//svg").at(0); }

TEST(SvgMarkup, RestoresTheNamespaceAndMixedCaseNames) {
  const html::HtmlDocument document(
      "u", "<html><body><svg viewBox=\"0 0 4 2\" width=\"4\"><linearGradient id=\"g\"/><text x=\"1\">a &amp; b</text>"
           "<g><rect width=\"1\" height=\"1\"/></g></svg><p>after</p></body></html>");
  // The added xmlns follows the existing attributes, self-closed elements come back with end tags,
  // and the escaped ampersand stays escaped.
  EXPECT_EQ(svg_document_markup(first_svg(document)),
            "<svg viewBox=\"0 0 4 2\" width=\"4\" xmlns=\"http://www.w3.org/2000/svg\"><linearGradient id=\"g\">"
            "</linearGradient><text x=\"1\">a &amp; b</text><g><rect width=\"1\" height=\"1\"></rect></g></svg>");
}

std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
  // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended, which
  // would spoil the bits combined below.
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(png.at(i))); };
  // The 8-byte signature, 4-byte chunk length and 4-byte chunk type fill bytes 0 to 15, so the
  // big-endian width starts at 16 and the height at 20.
  return {byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19), byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23)};
}

TEST(SvgRenderer, RendersAtTheDrawingsSizeAndRefusesHugeOrBrokenOnes) {
  if (!renderer_available()) {
    EXPECT_THROW(svg_to_png("<svg/>"), MissingFeatureError);
    return;
  }
  const std::string png =
      svg_to_png("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" height=\"12\"><rect width=\"30\" height=\"12\"/></svg>");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(png_size(png), (std::pair<uint32_t, uint32_t>{30, 12}));
  // With neither width nor height given, the size comes from the viewBox.
  EXPECT_EQ(png_size(svg_to_png("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 5\"/>")),
            (std::pair<uint32_t, uint32_t>{8, 5}));
  EXPECT_THROW(svg_to_png("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100000\" height=\"100000\"/>"), ValueError);
  EXPECT_THROW(svg_to_png("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\""), ValueError);
  EXPECT_THROW(svg_to_png("not svg"), ValueError);
}

}  // namespace
}  // namespace sorvane::platform::svg

/*
 * Cuts the text boxes of PDF pages into words and writes one element dictionary per word, with the
 * word's own box and styles. WordCutter does the cutting: cut walks the characters of a box
 * alongside the box's full text, grow widens the open word's box, and finish writes the word and
 * resets the state. load_each runs one cutter per page and empties the word list into the sink
 * after each page. When a host's subclass replaces the step, it calls extract_text_elements for
 * each container instead, which sets up its own cutter.
 */
#include "sorvane/loader/pdf/pdf_miner_word_loader.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/pdf_layout/pdf_document.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pdf/miner_pages.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/model/element.hpp"
#include "base/errors.hpp"
#include "base/python_text.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::pdf {

using platform::pdf_layout::Char;
using platform::pdf_layout::Container;
using platform::pdf_layout::LineItem;
using platform::pdf_layout::PageLayout;

namespace {

// Non-empty and white space only, as str.isspace() tests it.
bool is_whitespace(const std::string& text) { return !text.empty() && base::is_blank(text); }

// Keeps references to the layout, the base metadata and the output list, so all three must outlive
// it. The open word lives in word_, box_ and styles_, which are filled together and reset
// together. cut closes the word after every line, so nothing carries over from one container to
// the next.
class WordCutter {
 public:
  // Words of a page of the given rounded size and zero-based index.
  WordCutter(const PageLayout& layout, int64_t width, int64_t height, int64_t page_index, const Json& base,
             Json::array_t& out)
      : layout_(layout), width_(width), height_(height), page_index_(page_index), base_(base), out_(out) {}

  void cut(const Container& container) {
    // Only boxes hold lines; a line standing alone at the top level yields no words.
    if (container.kind != Container::Kind::Box) return;
    const auto& lines = layout_.boxes[container.index].lines;
    // The box's text as code points: characters and inserted separators alike.
    std::u32string text;
    for (uint32_t line : lines)
      for (const LineItem& item : layout_.lines[line].items) {
        switch (item.kind) {
          case LineItem::Kind::Char: {
            const std::string& t = layout_.chars[item.index].text;
            // The second pass moves through this text by base::code_points of each character, so
            // both must count alike. A byte that cannot be decoded gives length 0; it adds one
            // replacement character and moves one byte on, which also keeps the loop from standing
            // still.
            for (size_t pos = 0; pos < t.size();) {
              char32_t cp;
              const size_t length = base::decode_utf8(t, pos, cp);
              text += length ? cp : U'\uFFFD';
              pos += length ? length : 1;
            }
            break;
          }
          case LineItem::Kind::Space: text += U' '; break;
          case LineItem::Kind::LineEnd: text += U'\n'; break;
        }
      }
    // An index past the end counts as no separator, which lets the skipping loop below stop at the
    // end of the text.
    auto separator_at = [&](size_t index) { return index < text.size() && base::is_space(text[index]); };

    // Runs over the whole box and is not reset per line, since the text above joins all its lines.
    size_t index = 0;
    for (uint32_t line : lines) {
      for (const LineItem& item : layout_.lines[line].items) {
        if (item.kind != LineItem::Kind::Char) continue;  // separators are read from the text
        const Char& c = layout_.chars[item.index];
        const bool blank = is_whitespace(c.text);
        // With "a", an inserted space and "b", the text is "a b". After "a" the index is 1 and
        // finds the space, so "a" is finished, the index moves to 2 and "b" opens a new word. A
        // blank character is exempt because the white space at the index may be its own, which the
        // advance at the loop's end accounts for.
        if (separator_at(index) && !blank) {
          finish();
          while (separator_at(index)) ++index;
        }
        if (!blank) {
          word_ += c.text;
          grow(c);
          styles_.add(c.size, layout_.font_name(c));
        } else {
          finish();
        }
        index += base::code_points(c.text);
      }
      finish();
    }
  }

 private:
  void grow(const Char& c) {
    // Each character's box is rounded before the union, so the word's edges are always edges of
    // rounded character boxes.
    const std::array<int64_t, 4> b = miner_box(c.box, height_);
    if (!box_) {
      box_ = b;
      return;
    }
    auto& w = *box_;
    w[0] = std::min(w[0], b[0]);
    w[1] = std::max(w[1], b[1]);
    // y grows downward, so the lowest bottom is the largest value and the highest top the
    // smallest: [10, 15, 30, 20] and [15, 22, 31, 21] give [10, 22, 31, 20].
    w[2] = std::max(w[2], b[2]);
    w[3] = std::min(w[3], b[3]);
  }

  void finish() {
    // A non-empty word_ implies that box_ is set, since cut calls grow for every character it
    // appends. Characters without text can leave word_ empty with a box and styles already
    // gathered; the resets below run in that case too, or these would leak into the next word.
    if (!word_.empty()) {
      out_.push_back(miner_element(std::move(word_), base_, styles_.sorted(), *box_, width_, height_, page_index_));
    }
    word_.clear();
    box_.reset();
    styles_.clear();
  }

  const PageLayout& layout_;
  int64_t width_;
  int64_t height_;
  int64_t page_index_;
  const Json& base_;
  Json::array_t& out_;
  std::string word_;
  std::optional<std::array<int64_t, 4>> box_;
  StyleCounter styles_;
};

}  // namespace

Json PDFMinerWordLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  return gather_elements([&](const ElementSink& sink) { load_each(source, options, sink); });
}

void PDFMinerWordLoader::load_each(const std::string& source, const Json& options, const ElementSink& sink) {
  validate_file_extension(source, {"PDF"}, "PDF Miner Word Loader");
  const model::ElementMetadata metadata =
      create_base_element_metadata(metadata_source(source, options), std::string(model::PDF));
  const Json& base = metadata.model_dump();

  platform::pdf_layout::PdfDocument document(source);
  if (common::any_step_replaced<PDFMinerWordLoader>(*this)) {
    // Step by step: each container through the words step, on a page the containers share.
    for (int index = 0; index < document.page_count(); ++index) {
      // Each TextContainer shares this page and may outlive the loop pass if a replaced step keeps
      // it, hence a fresh one per index.
      auto page = std::make_shared<MinerPage>();
      read_miner_page(document, index, *page);
      for (const Container& container : page->containers)
        for (const model::Element& word : common::call_step<&PDFMinerWordLoader::extract_text_elements>(
                 *this, TextContainer{page, container}, page->width, page->height, int64_t{index}, metadata))
          sink(word.to_dict());
    }
    return;
  }
  Json::array_t words;
  MinerPage page;
  for (int index = 0; index < document.page_count(); ++index) {
    read_miner_page(document, index, page);
    // Built after the page is read, because the cutter copies the width and height at
    // construction.
    WordCutter cutter(page.layout, page.width, page.height, page.layout.number, base, words);
    for (const Container& container : page.containers) cutter.cut(container);
    for (Json& word : words) sink(std::move(word));
    // The entries were moved from, so they must go before the next page's words are added, or they
    // would be sent again as hollow values.
    words.clear();
  }
}

std::vector<model::Element> PDFMinerWordLoader::extract_text_elements(
    const TextContainer& element, int64_t page_layout_width, int64_t page_layout_height, int64_t page_number,
    const model::ElementMetadata& element_metadata) const {
  // Guards the plus one that turns the index into the metadata's page_number, and does so before
  // any cutting, even for a container that has no words.
  if (page_number == std::numeric_limits<int64_t>::max())
    throw ValueError("page_number must be a page index below " + std::to_string(page_number));
  Json::array_t words;
  WordCutter cutter(element.page->layout, page_layout_width, page_layout_height, page_number,
                    element_metadata.model_dump(), words);
  cutter.cut(element.container);
  std::vector<model::Element> out;
  out.reserve(words.size());
  for (Json& word : words) out.push_back(model::Element::from_dict(std::move(word)));
  return out;
}

}  // namespace sorvane::loader::pdf

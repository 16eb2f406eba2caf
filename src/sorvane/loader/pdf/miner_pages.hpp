#pragma once
// What the two PDFMiner-style loaders share: each page's layout with its rounded size and its
// text containers in reading order, and the counting of character styles.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/pdf_layout/layout_types.hpp"
#include "platform/pdf_layout/pdf_document.hpp"
#include "base/json.hpp"

namespace sorvane::loader::pdf {

struct MinerPage {
  platform::pdf_layout::PageLayout layout;
  int64_t width = 0;   // the page box size, rounded half to even
  int64_t height = 0;
  // The page's text containers from the top of the page down, then from left to right (by
  // their unrounded top and left edges in the page's reading turn; ties keep the layout's
  // order).
  std::vector<platform::pdf_layout::Container> containers;
};

// One text container of a page as the loaders' steps take it: the page it lies on (which its
// fellow containers share) and which container of it.
struct TextContainer {
  std::shared_ptr<const MinerPage> page;
  platform::pdf_layout::Container container;

  std::string text() const { return page->layout.container_text(container); }
  platform::pdf_layout::Rect box() const { return page->layout.container_box(container); }
};

// Reads page `index` into `page`, reusing its room.
void read_miner_page(platform::pdf_layout::PdfDocument& document, int index, MinerPage& page);

// [round(x0), round(x1), round(|H - y0|), round(|H - y1|)]: the vertical edges as distances
// from the page top, measured from the rounded page height.
std::array<int64_t, 4> miner_box(const platform::pdf_layout::Rect& box, int64_t page_height);

// Character styles (rounded size, font name) counted in the order first met; `sorted` lists
// them by count, most frequent first, ties in the order met.
class StyleCounter {
 public:
  void add(double size, const std::string& font_name);
  bool empty() const { return styles_.empty(); }
  std::vector<std::pair<int64_t, std::string>> sorted() const;
  void clear() {
    styles_.clear();
    index_.clear();
  }

 private:
  struct Entry {
    int64_t size;
    std::string font;
    int64_t count;
  };
  std::vector<Entry> styles_;
  // Beyond a few styles, entries are found through this index (a page may use thousands).
  std::map<std::pair<int64_t, std::string>, size_t> index_;
};

// The style list as JSON pairs [size, name].
Json styles_json(const std::vector<std::pair<int64_t, std::string>>& styles);

// One element in dictionary form, as Element::to_dict writes it: "text", "structure"
// ("uncategorized") and "metadata" with the base metadata's keys followed by font_size,
// font_family (both null without styles), coordinates, layout_width, layout_height,
// page_number and sorted_element_format. Built directly: a document may have a hundred
// thousand words.
Json miner_element(std::string text, const Json& base_metadata, const std::vector<std::pair<int64_t, std::string>>& styles,
                   const std::array<int64_t, 4>& coordinates, const MinerPage& page);
// The same on a page of the given rounded size and zero-based index.
Json miner_element(std::string text, const Json& base_metadata, const std::vector<std::pair<int64_t, std::string>>& styles,
                   const std::array<int64_t, 4>& coordinates, int64_t page_width, int64_t page_height, int64_t page_index);

}  // namespace sorvane::loader::pdf

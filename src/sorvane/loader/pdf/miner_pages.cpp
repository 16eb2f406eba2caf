/*
 * Turns an analysed PDF page into dictionary elements. Reading a page fills its layout first,
 * since the rounded size and the sorted containers are both derived from it, and miner_box then
 * measures vertical edges against that rounded height. StyleCounter gathers sizes and font names
 * and hands them out by frequency, in the list form that miner_element takes: the first entry
 * becomes the element's font, and the whole list is stored beside it.
 */
#include "sorvane/loader/pdf/miner_pages.hpp"

#include <algorithm>
#include <cmath>

#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::pdf {

using platform::pdf_layout::Container;

void read_miner_page(platform::pdf_layout::PdfDocument& document, int index, MinerPage& page) {
  document.analyze_page(index, page.layout);
  page.width = round_half_even(page.layout.bbox.x1 - page.layout.bbox.x0);
  page.height = round_half_even(page.layout.bbox.y1 - page.layout.bbox.y0);
  // The sort below works on a copy, so the layout's own list keeps its order.
  page.containers = page.layout.containers;
  std::stable_sort(page.containers.begin(), page.containers.end(), [&](const Container& a, const Container& b) {
    // As the page reads: a page whose text shows sideways is read turned upright.
    const auto box_a = page.layout.reading_box(page.layout.container_box(a));
    // Tops are compared unrounded and a greater y1 is higher: 700.0 goes before 699.9 even when it
    // lies further right. The left edge decides only between equal tops.
    const auto box_b = page.layout.reading_box(page.layout.container_box(b));
    if (box_a.y1 != box_b.y1) return box_a.y1 > box_b.y1;
    return box_a.x0 < box_b.x0;
  });
}

// With a page height of 792, x from 72.5 to 200.5 and y from 700.2 to 712.6 give [72, 200, 92,
// 79]. The absolute value keeps an edge above the page positive: y1 = 800 gives 8.
std::array<int64_t, 4> miner_box(const platform::pdf_layout::Rect& box, int64_t page_height) {
  const auto h = static_cast<double>(page_height);
  return {round_half_even(box.x0), round_half_even(box.x1), round_half_even(std::abs(h - box.y0)),
          round_half_even(std::abs(h - box.y1))};
}

void StyleCounter::add(double size, const std::string& font_name) {
  constexpr size_t LINEAR = 8;
  const int64_t rounded = round_half_even(size);
  // Up to eight styles are scanned directly. Sizes match after rounding, so 11.6 and 12.4 of one
  // font count as the same style.
  if (styles_.size() <= LINEAR) {
    for (Entry& entry : styles_)
      if (entry.size == rounded && entry.font == font_name) {
        ++entry.count;
        return;
      }
  } else {
    auto it = index_.find({rounded, font_name});
    if (it != index_.end()) {
      ++styles_[it->second].count;
      return;
    }
  }
  styles_.push_back({rounded, font_name, 1});
  // The ninth style switches the lookup to the index, so all nine entries are put in at once;
  // later ones join singly. A style left out of the index would be appended again as new. Stored
  // positions stay valid because entries are only appended until clear empties both containers.
  if (styles_.size() == LINEAR + 1)
    for (size_t i = 0; i < styles_.size(); ++i) index_.emplace(std::make_pair(styles_[i].size, styles_[i].font), i);
  else if (styles_.size() > LINEAR + 1)
    index_.emplace(std::make_pair(rounded, font_name), styles_.size() - 1);
}

std::vector<std::pair<int64_t, std::string>> StyleCounter::sorted() const {
  // Pointers are sorted instead of entries, which spares copying the font names while they move.
  std::vector<const Entry*> order;
  order.reserve(styles_.size());
  for (const Entry& entry : styles_) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return a->count > b->count; });
  std::vector<std::pair<int64_t, std::string>> out;
  out.reserve(order.size());
  for (const Entry* entry : order) out.emplace_back(entry->size, entry->font);
  return out;
}

Json styles_json(const std::vector<std::pair<int64_t, std::string>>& styles) {
  Json out = Json::array();
  for (const auto& [size, font] : styles) out.push_back(Json::array({size, font}));
  return out;
}

Json miner_element(std::string text, const Json& base_metadata, const std::vector<std::pair<int64_t, std::string>>& styles,
                   const std::array<int64_t, 4>& coordinates, const MinerPage& page) {
  return miner_element(std::move(text), base_metadata, styles, coordinates, page.width, page.height, page.layout.number);
}

Json miner_element(std::string text, const Json& base_metadata, const std::vector<std::pair<int64_t, std::string>>& styles,
                   const std::array<int64_t, 4>& coordinates, int64_t page_width, int64_t page_height, int64_t page_index) {
  Json metadata = Json::object();
  auto& fields = metadata.get_ref<Json::object_t&>();
  const auto& base = base_metadata.get_ref<const Json::object_t&>();
  fields.reserve(base.size() + 7);
  for (const auto& [key, value] : base) fields.emplace_back(key, value);
  // Appended in order: the base metadata never holds these keys.
  if (styles.empty()) {
    fields.emplace_back("font_size", nullptr);
    fields.emplace_back("font_family", nullptr);
  } else {
    fields.emplace_back("font_size", styles.front().first);
    fields.emplace_back("font_family", styles.front().second);
  }
  fields.emplace_back("coordinates", Json::array({coordinates[0], coordinates[1], coordinates[2], coordinates[3]}));
  fields.emplace_back("layout_width", page_width);
  fields.emplace_back("layout_height", page_height);
  // The index counts from zero, so the first page gets page_number 1.
  fields.emplace_back("page_number", page_index + 1);
  fields.emplace_back("sorted_element_format", styles_json(styles));

  Json element = Json::object();
  auto& members = element.get_ref<Json::object_t&>();
  members.reserve(3);
  members.emplace_back("text", std::move(text));
  members.emplace_back("structure", std::string(model::UNCATEGORIZED_TEXT));
  members.emplace_back("metadata", std::move(metadata));
  return element;
}

}  // namespace sorvane::loader::pdf

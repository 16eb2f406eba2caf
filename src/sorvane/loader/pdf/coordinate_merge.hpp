#pragma once
// The merge of new elements (tables) into earlier elements by coordinates, written once over an
// element access so that it runs on the core's elements and, in the Python bindings, on the
// host's own element objects (whose identity the result keeps).
//
// An access `A` provides:
//   using Handle; using Value;                      element handle, metadata value
//   std::optional<Json> page(const Handle&)         `page_number`; nullopt when absent
//   MeasuredBox box(const Handle&)                  `coordinates` (absent: an empty list)
//   bool is_text(const Handle&)                     structure is "uncategorized"
//   size_t text_length(const Handle&)               length of `text` in code points
//   std::optional<Value> value(const Handle&, const std::string& key)   nullopt: absent or null
//   bool same(const Value&, const Value&)
//   std::vector<Value> links(const Handle&)         entries of `links` (TypeError when no list)
//   void set(const Handle&, const std::string& key, const Value&)
//   void set_links(const Handle&, std::vector<Value>)
//   [[noreturn]] void missing_page()                the error of an earlier element without page

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"
#include "base/json.hpp"

namespace sorvane::loader::pdf::coordinate_merge {

// Coordinates as read from an element: the first four numbers, or why they cannot be measured
// (raised only when the element is actually compared).
struct MeasuredBox {
  enum class Status { Ok, Short, NotNumeric };
  Status status = Status::Short;
  Box box{};
  std::string error;

  const Box& checked() const {
    if (status == Status::Short) throw IndexError("list index out of range");
    if (status == Status::NotNumeric) throw TypeError(error);
    return box;
  }
};

inline bool inside(const MeasuredBox& object, const MeasuredBox& box, double threshold) {
  const Box& b = box.checked();  // the new element's box is read first, as a missing one fails first
  const Box& o = object.checked();
  // A positive share needs the two boxes to meet (edges included): most pairs of a page are
  // told apart by four comparisons, without working out the share.
  if (threshold > 0 && !(o[0] <= b[1] && o[1] >= b[0] && o[3] <= b[2] && o[2] >= b[3])) return false;
  return is_object_inside_box(o, b, threshold);
}

// The boxes of one page ordered by their top edge, to find quickly the boxes whose vertical span
// meets a given span: with a positive threshold only those can hold (or lie inside) anything.
// Usable only when every box of the page can be measured, so that errors stay as they are.
class VerticalIndex {
 public:
  VerticalIndex(const std::vector<const MeasuredBox*>& boxes, double threshold) {
    usable_ = threshold > 0;
    for (const MeasuredBox* box : boxes) usable_ = usable_ && box->status == MeasuredBox::Status::Ok;
    if (!usable_) return;
    order_.resize(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return boxes[a]->box[3] < boxes[b]->box[3]; });
    for (size_t i : order_) {
      tops_.push_back(boxes[i]->box[3]);
      bottoms_.push_back(boxes[i]->box[2]);
      max_bottom_.push_back(max_bottom_.empty() ? boxes[i]->box[2] : std::max(max_bottom_.back(), boxes[i]->box[2]));
    }
  }
  bool usable() const { return usable_; }
  // Positions of the boxes whose span from top (index 3) to bottom (index 2) meets
  // [top, bottom], edges included, in ascending order.
  void meeting(double top, double bottom, std::vector<size_t>& out) const {
    out.clear();
    size_t k = static_cast<size_t>(std::upper_bound(tops_.begin(), tops_.end(), bottom) - tops_.begin());
    while (k > 0) {
      --k;
      if (max_bottom_[k] < top) break;
      if (bottoms_[k] >= top) out.push_back(order_[k]);
    }
    std::sort(out.begin(), out.end());
  }

 private:
  bool usable_ = false;
  std::vector<size_t> order_;
  std::vector<double> tops_, bottoms_, max_bottom_;
};

// Page keys compare as the host compares numbers (1 == 1.0).
struct PageLess {
  bool operator()(const Json& a, const Json& b) const { return a < b; }
};

template <class A>
using PageGroups = std::map<Json, std::vector<size_t>, PageLess>;

// Earlier elements by `page_number`, each group in input order. A missing page number fails.
template <class A>
PageGroups<A> group_by_page(A& access, const std::vector<typename A::Handle>& elements) {
  PageGroups<A> groups;
  for (size_t i = 0; i < elements.size(); ++i) {
    std::optional<Json> page = access.page(elements[i]);
    if (!page) access.missing_page();
    groups[*page].push_back(i);
  }
  return groups;
}

// Whether new element `n` may take earlier text element `i` that lies inside it: a caller may
// narrow the merge (a table reader takes only the text whose words it holds); by default every
// one may be taken.
struct TakeAll {
  bool operator()(size_t, size_t) const { return true; }
};

// For each new element, the earlier uncategorized elements of its page (absent page: -1) that
// lie inside it and that it may take. Every earlier element of the page is measured, whatever
// its structure; `takes` is asked in the order of the new elements, then of the earlier ones.
template <class A, class Takes = TakeAll>
std::vector<std::vector<typename A::Handle>> elements_inside(A& access, const std::vector<typename A::Handle>& loaded,
                                                             const std::vector<typename A::Handle>& existing,
                                                             double threshold, Takes&& takes = Takes{}) {
  const PageGroups<A> groups = group_by_page(access, existing);
  std::vector<MeasuredBox> existing_boxes(existing.size());
  std::map<Json, std::unique_ptr<VerticalIndex>, PageLess> indexes;
  std::vector<size_t> positions;
  std::vector<std::vector<typename A::Handle>> out;
  out.reserve(loaded.size());
  for (size_t n = 0; n < loaded.size(); ++n) {
    const auto& element = loaded[n];
    std::vector<typename A::Handle> duplicates;
    const Json page = access.page(element).value_or(Json(-1));
    const auto group = groups.find(page);
    if (group != groups.end()) {
      const MeasuredBox box = access.box(element);
      auto& index = indexes[page];
      if (!index) {
        std::vector<const MeasuredBox*> boxes;
        for (size_t i : group->second) {
          existing_boxes[i] = access.box(existing[i]);
          boxes.push_back(&existing_boxes[i]);
        }
        index = std::make_unique<VerticalIndex>(boxes, threshold);
      }
      if (index->usable() && box.status == MeasuredBox::Status::Ok) {
        index->meeting(box.box[3], box.box[2], positions);
      } else {
        positions.resize(group->second.size());
        for (size_t k = 0; k < positions.size(); ++k) positions[k] = k;
      }
      for (size_t k : positions) {
        const size_t i = group->second[k];
        if (inside(existing_boxes[i], box, threshold) && access.is_text(existing[i]) && takes(n, i))
          duplicates.push_back(existing[i]);
      }
    }
    out.push_back(std::move(duplicates));
  }
  return out;
}

// The default combiner: font size, family and colour of the duplicates weighted by text length
// (ties: the value met first), and all their links in order. Keys without any value stay as
// they were.
template <class A>
typename A::Handle combine_with_duplicates(A& access, const typename A::Handle& element,
                                           const std::vector<typename A::Handle>& duplicates) {
  static const std::array<std::string, 3> keys = {"font_size", "font_family", "font_color"};
  std::array<std::vector<std::pair<typename A::Value, double>>, 3> counters;
  std::vector<typename A::Value> links;
  for (const auto& duplicate : duplicates) {
    const double weight = static_cast<double>(access.text_length(duplicate));
    for (size_t k = 0; k < keys.size(); ++k) {
      std::optional<typename A::Value> value = access.value(duplicate, keys[k]);
      if (!value) continue;
      auto& counter = counters[k];
      auto found = std::find_if(counter.begin(), counter.end(),
                                [&](const auto& entry) { return access.same(entry.first, *value); });
      if (found == counter.end()) counter.emplace_back(std::move(*value), weight);
      else found->second += weight;
    }
    for (auto& link : access.links(duplicate)) links.push_back(std::move(link));
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    const auto& counter = counters[k];
    if (counter.empty()) continue;
    auto best = counter.begin();
    for (auto it = counter.begin(); it != counter.end(); ++it)
      if (it->second > best->second) best = it;
    access.set(element, keys[k], best->first);
  }
  if (!links.empty()) access.set_links(element, std::move(links));
  return element;
}

// A number usable to order pages and positions; nullopt for anything else.
inline std::optional<double> number_of(const std::optional<Json>& value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// The merge. `combine(i, element, duplicates)` combines entry i of `loaded` and returns the
// element that replaces it; `loaded` is changed in place as it goes, so entries combined before
// a failing combiner stay replaced.
//
// Each earlier uncategorized element lying inside a new element of its page is replaced by the
// first such new element (once; later ones vanish); other earlier elements stay unless a new
// element holds them. A new element that holds no earlier text element at all (a table over a
// region the text loader found nothing in) is not lost: it goes on its page in reading order,
// before the page's first kept element whose top lies lower, else after the page's elements.
// A new element whose text another new element took stays out. An earlier text element that a
// new element holds but may not take (`takes`) counts as lying outside it.
template <class A, class Combine, class Takes = TakeAll>
std::vector<typename A::Handle> merge(A& access, std::vector<typename A::Handle>& loaded,
                                      const std::vector<typename A::Handle>& existing, double threshold,
                                      Combine&& combine, Takes&& takes = Takes{}) {
  using Handle = typename A::Handle;
  const auto duplicates = elements_inside(access, loaded, existing, threshold, takes);
  for (size_t i = 0; i < loaded.size(); ++i) loaded[i] = combine(i, loaded[i], duplicates[i]);

  // The combined elements by page (absent: 0), in the order of `loaded`.
  std::map<Json, std::vector<size_t>, PageLess> new_by_page;
  std::vector<MeasuredBox> new_boxes;
  new_boxes.reserve(loaded.size());
  for (size_t i = 0; i < loaded.size(); ++i) {
    new_by_page[access.page(loaded[i]).value_or(Json(0))].push_back(i);
    new_boxes.push_back(access.box(loaded[i]));
  }

  std::map<Json, VerticalIndex, PageLess> new_indexes;
  for (const auto& [page, members] : new_by_page) {
    std::vector<const MeasuredBox*> boxes;
    for (size_t index : members) boxes.push_back(&new_boxes[index]);
    new_indexes.emplace(page, VerticalIndex(boxes, threshold));
  }
  std::vector<size_t> positions;
  // The new elements of a group that may hold a box, in the order of `loaded`.
  auto holders = [&](const Json& page, const std::vector<size_t>& members, const MeasuredBox& box) -> const std::vector<size_t>& {
    const VerticalIndex& index = new_indexes.at(page);
    if (index.usable() && box.status == MeasuredBox::Status::Ok) {
      index.meeting(box.box[3], box.box[2], positions);
    } else {
      positions.resize(members.size());
      for (size_t k = 0; k < positions.size(); ++k) positions[k] = k;
    }
    for (size_t& k : positions) k = members[k];
    return positions;
  };

  std::vector<bool> inserted(loaded.size(), false);
  std::vector<bool> holds_text(loaded.size(), false);
  std::vector<Handle> merged;
  merged.reserve(existing.size() + loaded.size());
  for (size_t e = 0; e < existing.size(); ++e) {
    const Handle& element = existing[e];
    std::optional<Json> page = access.page(element);
    if (!page) access.missing_page();
    const auto group = new_by_page.find(*page);
    if (group == new_by_page.end()) {
      merged.push_back(element);
      continue;
    }
    const MeasuredBox box = access.box(element);
    const std::vector<size_t>& candidates = holders(group->first, group->second, box);
    if (access.is_text(element)) {
      std::optional<size_t> first;
      for (size_t index : candidates) {
        if (!inside(box, new_boxes[index], threshold) || !takes(index, e)) continue;
        holds_text[index] = true;
        if (!first) first = index;
      }
      if (!first) {
        merged.push_back(element);
      } else if (!inserted[*first]) {
        merged.push_back(loaded[*first]);
        inserted[*first] = true;
      }
    } else {
      bool held = false;
      for (size_t index : candidates)
        if (inside(box, new_boxes[index], threshold)) {
          held = true;
          break;
        }
      if (!held) merged.push_back(element);
    }
  }

  // New elements over no earlier text: placed by page, then by their top edge.
  for (size_t i = 0; i < loaded.size(); ++i) {
    if (inserted[i] || holds_text[i]) continue;
    const std::optional<double> page = number_of(access.page(loaded[i]).value_or(Json(0)));
    std::optional<double> top;
    if (new_boxes[i].status == MeasuredBox::Status::Ok) top = new_boxes[i].box[3];
    size_t at = merged.size();
    if (page) {
      for (size_t k = 0; k < merged.size(); ++k) {
        const std::optional<double> other_page = number_of(access.page(merged[k]));
        if (!other_page) continue;
        if (*other_page > *page) {
          at = k;
          break;
        }
        if (*other_page < *page) continue;
        if (top) {
          const MeasuredBox other = access.box(merged[k]);
          if (other.status == MeasuredBox::Status::Ok && other.box[3] > *top) {
            at = k;
            break;
          }
        }
      }
    }
    merged.insert(merged.begin() + static_cast<std::ptrdiff_t>(at), loaded[i]);
    inserted[i] = true;
  }
  return merged;
}

}  // namespace sorvane::loader::pdf::coordinate_merge

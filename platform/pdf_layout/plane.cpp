/*
 * Files box ids under the square grid cells they touch, so that a query tests only the boxes that
 * share a cell with it. Adding, removing and querying all take their cells from cells_of, so a
 * box's rectangle must stay the same between add and remove, or its id is left behind in its old
 * cells. Queries write the shared stamps in seen_, so they must not be nested or run at the same
 * time on one plane.
 */
#include "platform/pdf_layout/plane.hpp"

#include <algorithm>
#include <cmath>

namespace sorvane::platform::pdf_layout {

namespace {

// Cells are 50 units wide; a very large page gets wider cells so that one object never spans
// more than about a thousand cells in either direction.
constexpr double BASE_CELL = 50;
constexpr double MAX_CELLS_PER_SIDE = 1024;

int64_t key_of(int64_t gx, int64_t gy) { return (gx << 32) ^ (gy & 0xffffffff); }

}  // namespace

Plane::Plane(const Rect& page, const std::vector<Rect>* boxes) : page_(page), boxes_(boxes) {
  const double extent = std::max(page.width(), page.height());
  cell_ = BASE_CELL;
  // A side of 120000 units exceeds 50 * 1024 = 51200, so cells become 50 * ceil(2.34) = 150 wide,
  // 800 to the side.
  if (std::isfinite(extent) && extent > BASE_CELL * MAX_CELLS_PER_SIDE)
    cell_ = BASE_CELL * std::ceil(extent / (BASE_CELL * MAX_CELLS_PER_SIDE));
}

Plane::Range Plane::cells_of(const Rect& r) const {
  Range range{0, 0, 0, 0, true};
  // Converting an infinity or NaN to an integer below would be undefined.
  if (!(std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1))) return range;
  if (r.x1 <= page_.x0 || page_.x1 <= r.x0 || r.y1 <= page_.y0 || page_.y1 <= r.y0) return range;
  // Clipping to the page bounds the number of cells that even a huge box can occupy.
  const double x0 = std::max(page_.x0, r.x0), y0 = std::max(page_.y0, r.y0);
  const double x1 = std::min(page_.x1, r.x1), y1 = std::min(page_.y1, r.y1);
  // Cell n covers [n * cell, (n + 1) * cell) of the truncated coordinates; the upper end is
  // taken one cell further so that an object touching a cell border is found from both sides.
  range.gx0 = static_cast<int64_t>(std::floor(std::trunc(x0) / cell_));
  // With cells of 50, a box from x = 10 to 50 gives gx0 = 0 and gx1 = 100 / 50 = 2, hence cells 0
  // and 1.
  range.gx1 = static_cast<int64_t>(std::floor(std::trunc(x1 + cell_) / cell_));
  range.gy0 = static_cast<int64_t>(std::floor(std::trunc(y0) / cell_));
  range.gy1 = static_cast<int64_t>(std::floor(std::trunc(y1 + cell_) / cell_));
  range.empty = range.gx0 >= range.gx1 || range.gy0 >= range.gy1;
  return range;
}

void Plane::add(uint32_t id) {
  if (id >= alive_.size()) {
    alive_.resize(id + 1, 0);
    // New stamps are 0, which no running query uses, so a new id counts as not yet met.
    seen_.resize(id + 1, 0);
  }
  alive_[id] = 1;
  order_.push_back(id);
  const Range range = cells_of((*boxes_)[id]);
  if (range.empty) return;
  for (int64_t gy = range.gy0; gy < range.gy1; ++gy)
    for (int64_t gx = range.gx0; gx < range.gx1; ++gx) grid_[key_of(gx, gy)].push_back(id);
}

void Plane::remove(uint32_t id) {
  if (id >= alive_.size() || !alive_[id]) return;
  alive_[id] = 0;
  const Range range = cells_of((*boxes_)[id]);
  if (range.empty) return;
  for (int64_t gy = range.gy0; gy < range.gy1; ++gy)
    for (int64_t gx = range.gx0; gx < range.gx1; ++gx) {
      auto it = grid_.find(key_of(gx, gy));
      if (it == grid_.end()) continue;
      auto& ids = it->second;
      ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    }
}

template <class Visit>
void Plane::visit(const Rect& query, Visit visit) {
  const Range range = cells_of(query);
  if (range.empty) return;
  if (++generation_ == 0) {  // wrapped: forget every stamp
    std::fill(seen_.begin(), seen_.end(), 0);
    generation_ = 1;
  }
  for (int64_t gy = range.gy0; gy < range.gy1; ++gy)
    for (int64_t gx = range.gx0; gx < range.gx1; ++gx) {
      auto it = grid_.find(key_of(gx, gy));
      if (it == grid_.end()) continue;
      visits_ += it->second.size();
      for (uint32_t id : it->second) {
        // A box lies in every cell it touches; the stamp lets only its first meeting in this query
        // count.
        if (seen_[id] == generation_) continue;
        seen_[id] = generation_;
        const Rect& box = (*boxes_)[id];
        // Sharing a cell does not prove an overlap, so the edges decide.
        if (box.x1 <= query.x0 || query.x1 <= box.x0 || box.y1 <= query.y0 || query.y1 <= box.y0) continue;
        if (!visit(id)) return;
      }
    }
}

std::vector<uint32_t> Plane::find(const Rect& query) {
  std::vector<uint32_t> out;
  visit(query, [&](uint32_t id) {
    out.push_back(id);
    return true;
  });
  return out;
}

bool Plane::any_other(const Rect& query, uint32_t a, uint32_t b) {
  bool found = false;
  visit(query, [&](uint32_t id) {
    if (id == a || id == b) return true;
    found = true;
    // Returning false ends the whole visit at the first match.
    return false;
  });
  return found;
}

// Removal leaves order_ untouched, so removed ids are filtered out here by their flag.
std::vector<uint32_t> Plane::members() const {
  std::vector<uint32_t> out;
  for (uint32_t id : order_)
    if (alive_[id]) out.push_back(id);
  return out;
}

}  // namespace sorvane::platform::pdf_layout

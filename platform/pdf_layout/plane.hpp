#pragma once
// A spatial index of boxes over a page: which registered boxes overlap a query rectangle.
// Objects are registered in the square cells of a grid over the page that they touch; an
// object that does not reach into the page is kept (it can be iterated) but never found.
// Queries yield objects cell by cell, bottom row first, each object once, so that the order of
// the results is fixed by the page geometry and the order of registration.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/pdf_layout/layout_types.hpp"

namespace sorvane::platform::pdf_layout {

class Plane {
 public:
  // `boxes` holds the rectangle of every object by id; it must outlive the plane and may grow
  // (ids added later are registered with `add`).
  Plane(const Rect& page, const std::vector<Rect>* boxes);

  void add(uint32_t id);
  void remove(uint32_t id);
  // The registered objects overlapping `query` (touching edges do not count).
  std::vector<uint32_t> find(const Rect& query);
  // Whether some registered object other than `a` and `b` overlaps `query`.
  bool any_other(const Rect& query, uint32_t a, uint32_t b);
  // Every object added and not removed, in the order of adding.
  std::vector<uint32_t> members() const;
  // The number of objects looked at by queries since the last call (a measure of work).
  uint64_t take_visits() {
    const uint64_t out = visits_;
    visits_ = 0;
    return out;
  }

 private:
  struct Range {
    int64_t gx0, gx1, gy0, gy1;  // half-open cell ranges
    bool empty;
  };
  Range cells_of(const Rect& r) const;
  template <class Visit>
  void visit(const Rect& query, Visit visit);

  Rect page_;
  double cell_;
  const std::vector<Rect>* boxes_;
  std::unordered_map<int64_t, std::vector<uint32_t>> grid_;
  std::vector<uint32_t> order_;
  std::vector<uint8_t> alive_;
  std::vector<uint32_t> seen_;  // per id: the query generation that last met it
  uint32_t generation_ = 0;
  uint64_t visits_ = 0;
};

}  // namespace sorvane::platform::pdf_layout

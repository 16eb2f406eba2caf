/*
 * Finds ruled tables from a page's drawn lines and reads their text. A page becomes edges, then
 * crossing points, then cells, then grouped tables; coordinates settled while edges are snapped
 * and joined are compared for exact equality from there on. The search runs on the page in its
 * reading turn: find_tables moves the boxes to the page as shown, and extract_table moves them
 * back before picking characters by their centres. On a turned page, tables from find_tables
 * therefore belong with extract_table, and those from find_tables_as_read with
 * extract_table_as_read.
 */
#include "platform/pdf_tables/table_finder.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <utility>

#include "base/python_text.hpp"
#include "base/unspaced_script.hpp"

namespace sorvane::platform::pdf_tables {

namespace {

// Work limits: a real page has a few hundred ruling intersections; a page drawn to defeat the
// finder must fail cleanly rather than run for hours.
constexpr size_t MAX_INTERSECTIONS = 100'000;
// This bounds time, where the limit above bounds stored points: pairs that turn out not to meet
// count here too.
constexpr size_t MAX_INTERSECTION_CHECKS = 50'000'000;

// The width and height are stored beside the coordinates, so code that lengthens an edge must
// update both. The length tests read the stored values.
struct Edge {
  double x0, x1, top, bottom, width, height;
  char orientation;  // 'h' or 'v'
};

// Empty text is not a blank, so a character without text does not end a word.
bool is_whitespace_char(const std::string& text) { return !text.empty() && base::is_blank(text); }

// Values within `tolerance` of their neighbour (chained, over the sorted distinct values) share
// a cluster; returns each value's cluster index.
std::map<double, size_t> cluster_index(std::vector<double> values, double tolerance) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::map<double, size_t> out;
  size_t cluster = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    // With a tolerance of 3, the values 10, 12 and 14.5 chain into one cluster although its ends
    // lie 4.5 apart, and 18 starts the next. A tolerance of zero gives each distinct value its own
    // cluster.
    if (i > 0 && !(tolerance > 0 && values[i] <= values[i - 1] + tolerance)) ++cluster;
    out.emplace(values[i], cluster);
  }
  return out;
}

// Objects grouped by clusters of a key: clusters by value, objects of a cluster in input order.
template <class T, class Key>
std::vector<std::vector<T>> cluster_objects(const std::vector<T>& objects, Key key, double tolerance) {
  std::vector<double> values;
  values.reserve(objects.size());
  for (const T& object : objects) values.push_back(key(object));
  // The call sorts its own copy, so `values` still runs parallel to `objects` and each key is
  // found again exactly.
  const auto index = cluster_index(values, tolerance);
  std::vector<std::pair<size_t, size_t>> order;  // (cluster, position)
  order.reserve(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) order.emplace_back(index.at(values[i]), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::vector<T>> out;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k == 0 || order[k].first != order[k - 1].first) out.emplace_back();
    out.back().push_back(objects[order[k].second]);
  }
  return out;
}

// Edges of one orientation move to the average position of their cluster.
std::vector<Edge> snap(const std::vector<Edge>& edges, bool vertical, double tolerance) {
  auto key = [vertical](const Edge& e) { return vertical ? e.x0 : e.top; };
  std::vector<Edge> out;
  for (auto& cluster : cluster_objects(edges, key, tolerance)) {
    double sum = 0;
    for (const Edge& e : cluster) sum += key(e);
    // The average is over edges, not over distinct positions: edges at 10, 10 and 13 move to 11,
    // so a position drawn twice weighs double.
    const double average = sum / static_cast<double>(cluster.size());
    for (Edge e : cluster) {
      // Both coordinates across the edge move by the same amount, which keeps its thickness and
      // its extent along the ruling.
      const double shift = average - key(e);
      if (vertical) {
        e.x0 += shift;
        e.x1 += shift;
      } else {
        e.top += shift;
        e.bottom += shift;
      }
      out.push_back(e);
    }
  }
  return out;
}

std::vector<Edge> page_edges(const Page& page) {
  std::vector<Edge> lines, rects, curves;
  for (const PageObject& o : page.objects) {
    switch (o.type) {
      case PageObject::Type::Char: break;
      case PageObject::Type::Line:
        lines.push_back({o.x0, o.x1, o.top, o.bottom, o.width, o.height, o.top == o.bottom ? 'h' : 'v'});
        break;
      case PageObject::Type::Rect:
        // A rectangle gives four flat edges. A ruling painted as a rectangle 200 wide and 0.5 high
        // thus yields two long horizontals, which snapping brings together at the default
        // tolerance, while its 0.5 high sides fail the length test in table_edges.
        rects.push_back({o.x0, o.x1, o.top, o.top, o.width, 0, 'h'});
        rects.push_back({o.x0, o.x1, o.top + o.height, o.bottom, o.width, 0, 'h'});
        rects.push_back({o.x0, o.x0, o.top, o.bottom, 0, o.height, 'v'});
        rects.push_back({o.x1, o.x1, o.top, o.bottom, 0, o.height, 'v'});
        break;
      case PageObject::Type::Curve:
        // Segments join consecutive points only; none is added from the last point back to the
        // first. Writing the bound as i + 1 also keeps an empty list from wrapping the unsigned
        // size.
        for (size_t i = 0; i + 1 < o.pts.size(); ++i) {
          const TopDownPoint& p0 = o.pts[i];
          const TopDownPoint& p1 = o.pts[i + 1];
          // A segment whose two points coincide counts as vertical with height 0, and the length
          // test in table_edges then drops it.
          const char orientation = p0.x == p1.x ? 'v' : (p0.top == p1.top ? 'h' : 0);
          if (!orientation) continue;  // a slanted segment is no edge
          curves.push_back({std::min(p0.x, p1.x), std::max(p0.x, p1.x), std::min(p0.top, p1.top),
                            std::max(p0.top, p1.top), std::abs(p0.x - p1.x), std::abs(p0.top - p1.top), orientation});
        }
        break;
    }
  }
  std::vector<Edge> all = std::move(lines);
  all.insert(all.end(), rects.begin(), rects.end());
  all.insert(all.end(), curves.begin(), curves.end());
  return all;
}

std::vector<Edge> table_edges(const Page& page, const TableSettings& s) {
  std::vector<Edge> vertical, horizontal;
  for (const Edge& e : page_edges(page)) {
    // Tiny pieces go before snapping, so they cannot pull a cluster's average. The test is by
    // length along the edge's own direction.
    if (e.orientation == 'v' && e.height >= 1) vertical.push_back(e);
    if (e.orientation == 'h' && e.width >= 1) horizontal.push_back(e);
  }
  // One positive tolerance is enough to run both calls; the direction whose tolerance is zero then
  // groups equal positions only and stays in place.
  if (s.snap_x_tolerance > 0 || s.snap_y_tolerance > 0) {
    vertical = snap(vertical, true, s.snap_x_tolerance);
    horizontal = snap(horizontal, false, s.snap_y_tolerance);
  }
  // Join edges on one position: horizontal ones by top, then vertical ones by x.
  auto join = [](std::vector<Edge> group, bool vertical_group, double tolerance, std::vector<Edge>& out) {
    // `lo` and `hi` are the ends along the edge, so one sweep from low to high serves both
    // orientations.
    auto lo = [&](const Edge& e) { return vertical_group ? e.top : e.x0; };
    auto hi = [&](const Edge& e) { return vertical_group ? e.bottom : e.x1; };
    std::stable_sort(group.begin(), group.end(), [&](const Edge& a, const Edge& b) { return lo(a) < lo(b); });
    // The group must not be empty; join_groups passes ranges of at least one edge.
    std::vector<Edge> joined{group[0]};
    for (size_t i = 1; i < group.size(); ++i) {
      Edge& last = joined.back();
      const Edge& e = group[i];
      // With a tolerance of 3, an edge from 0 to 50 takes in one from 52 to 80 and becomes 0 to
      // 80, while an edge starting at 84 opens a new one. An edge that ends inside the last one
      // changes nothing.
      if (lo(e) <= hi(last) + tolerance) {
        if (hi(e) > hi(last)) {
          if (vertical_group) {
            last.height += e.bottom - last.bottom;
            last.bottom = e.bottom;
          } else {
            last.x1 = e.x1;
            last.width = e.x1 - last.x0;
          }
        }
      } else {
        joined.push_back(e);
      }
    }
    out.insert(out.end(), joined.begin(), joined.end());
  };
  std::vector<Edge> merged;
  auto by_position = [](std::vector<Edge>& edges, bool vertical_group) {
    std::stable_sort(edges.begin(), edges.end(), [&](const Edge& a, const Edge& b) {
      return vertical_group ? a.x0 < b.x0 : a.top < b.top;
    });
  };
  // join_groups cuts wherever neighbouring positions differ, so edges of equal position have to
  // stand next to each other first.
  by_position(horizontal, false);
  by_position(vertical, true);
  // Groups of equal position, each joined on its own.
  auto join_groups = [&](const std::vector<Edge>& edges, bool vertical_group, double tolerance) {
    auto position = [&](size_t k) { return vertical_group ? edges[k].x0 : edges[k].top; };
    size_t start = 0;
    // The index runs one past the end to close the last group. With no edges the loop body never
    // runs, so `join` is not called.
    for (size_t i = 1; i <= edges.size(); ++i) {
      // Positions compare exactly here, since bringing near ones together is the work of `snap`.
      if (i == edges.size() || position(i) != position(start)) {
        join(std::vector<Edge>(edges.begin() + static_cast<std::ptrdiff_t>(start),
                               edges.begin() + static_cast<std::ptrdiff_t>(i)),
             vertical_group, tolerance, merged);
        start = i;
      }
    }
  };
  // Horizontal edges run along x and so take the x tolerance; the vertical ones take the y
  // tolerance.
  join_groups(horizontal, false, s.join_x_tolerance);
  join_groups(vertical, true, s.join_y_tolerance);
  std::vector<Edge> out;
  // The minimum length applies after joining, so a dashed ruling survives: dashes 2 long with gaps
  // of 2 are each under the default of 3, but join into one long edge first.
  for (const Edge& e : merged)
    if ((e.orientation == 'v' ? e.height : e.width) >= s.edge_min_length) out.push_back(e);
  return out;
}

using Point = std::pair<double, double>;  // (x, top)

// An edge is known by its box. Two crossing points lie on a common edge when their lists hold an
// equal box, which is what `share` looks for.
struct Vertex {
  std::vector<BBox> v;  // boxes of the vertical edges meeting here
  std::vector<BBox> h;
};

std::map<Point, Vertex> intersections(const std::vector<Edge>& edges, double xt, double yt) {
  std::vector<Edge> vertical, horizontal;
  for (const Edge& e : edges) (e.orientation == 'v' ? vertical : horizontal).push_back(e);
  std::stable_sort(vertical.begin(), vertical.end(),
                   [](const Edge& a, const Edge& b) { return std::tie(a.x0, a.top) < std::tie(b.x0, b.top); });
  // The top has to be the first sort key, because the binary search below and the early end of the
  // loop depend on it.
  std::stable_sort(horizontal.begin(), horizontal.end(),
                   [](const Edge& a, const Edge& b) { return std::tie(a.top, a.x0) < std::tie(b.top, b.x0); });
  std::map<Point, Vertex> out;
  size_t checks = 0;
  for (const Edge& v : vertical) {
    // Only horizontals whose top lies within the vertical's reach (the list is sorted by top).
    auto first = std::lower_bound(horizontal.begin(), horizontal.end(), v.top - yt,
                                  [](const Edge& h, double top) { return h.top < top; });
    for (auto it = first; it != horizontal.end() && it->top <= v.bottom + yt; ++it) {
      if (++checks > MAX_INTERSECTION_CHECKS) throw TablesTooComplexError("the page's ruling is too complex");
      const Edge& h = *it;
      // The tolerance lets edges that stop short still meet: with 3, a horizontal from 100 to 200
      // meets a vertical at 202. The point is then (202, top), past the horizontal's own end.
      if (v.top <= h.top + yt && v.bottom >= h.top - yt && v.x0 >= h.x0 - xt && v.x0 <= h.x1 + xt) {
        // Several edge pairs can meet at one point; their boxes gather in the same vertex.
        Vertex& vertex = out[{v.x0, h.top}];
        vertex.v.push_back({v.x0, v.top, v.x1, v.bottom});
        vertex.h.push_back({h.x0, h.top, h.x1, h.bottom});
        if (out.size() > MAX_INTERSECTIONS) throw TablesTooComplexError("the page's ruling is too complex");
      }
    }
  }
  return out;
}

// Exact comparison of doubles works because the boxes are copies made from the same edge, not
// values computed twice.
bool share(const std::vector<BBox>& a, const std::vector<BBox>& b) {
  for (const BBox& x : a)
    for (const BBox& y : b)
      if (x == y) return true;
  return false;
}

std::vector<BBox> cells_from(const std::map<Point, Vertex>& vertices) {
  // The map orders points by x, then top, so the points of one column follow each other downward.
  // The pointers in `info` stay valid because the map is not changed here.
  std::vector<Point> points;
  std::vector<const Vertex*> info;
  for (const auto& [p, v] : vertices) {
    points.push_back(p);
    info.push_back(&v);
  }
  std::map<double, std::vector<size_t>> by_top;  // point indices of each top, by x
  // Indices are added in ascending order, so each row's list runs from left to right and can be
  // searched by index.
  for (size_t i = 0; i < points.size(); ++i) by_top[points[i].second].push_back(i);
  auto connects = [&](size_t a, size_t b) {
    if (points[a].first == points[b].first && share(info[a]->v, info[b]->v)) return true;
    if (points[a].second == points[b].second && share(info[a]->h, info[b]->h)) return true;
    return false;
  };
  std::vector<BBox> cells;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const Point& pt = points[i];
    const auto& row = by_top[pt.second];
    const auto right_begin = std::upper_bound(row.begin(), row.end(), i);
    bool found = false;
    // Candidates go from the nearest point below outward, and for each of them from the nearest
    // point to the right, so the first rectangle that closes is taken. The loop ends where the
    // column's x changes.
    for (size_t below = i + 1; below < points.size() && points[below].first == pt.first && !found; ++below) {
      if (!connects(i, below)) continue;
      for (auto r = right_begin; r != row.end(); ++r) {
        if (!connects(i, *r)) continue;
        const Point corner{points[*r].first, points[below].second};
        const auto it = vertices.find(corner);
        // A missing corner moves the search on to the next point to the right. If a ruling from
        // above ends at (100, 0), there is no point (100, 20), and the cell from (0, 0) may close
        // at (200, 20) as a spanning cell.
        if (it == vertices.end()) continue;
        const Vertex& cv = it->second;
        // The corner must be joined by a common edge to the right point and to the point below.
        auto linked = [&](const Vertex& a, const Point& pa, size_t b) {
          if (pa.first == points[b].first && share(a.v, info[b]->v)) return true;
          if (pa.second == points[b].second && share(a.h, info[b]->h)) return true;
          return false;
        };
        if (linked(cv, corner, *r) && linked(cv, corner, below)) {
          cells.push_back({pt.first, pt.second, corner.first, corner.second});
          // This ends the outer loop as `break` ends the inner one, so a point is the top left
          // corner of one cell at most.
          found = true;
          break;
        }
      }
    }
  }
  return cells;
}

// Cells sharing a corner, transitively, make one table; single cells are no table.
std::vector<Table> group_cells(const std::vector<BBox>& cells) {
  std::map<Point, std::vector<size_t>> by_corner;
  auto corners = [](const BBox& b) {
    return std::array<Point, 4>{Point{b[0], b[1]}, Point{b[0], b[3]}, Point{b[2], b[1]}, Point{b[2], b[3]}};
  };
  // Corners match by exact coordinates, which holds because cells take theirs from the same
  // crossing points.
  for (size_t i = 0; i < cells.size(); ++i)
    for (const Point& p : corners(cells[i])) by_corner[p].push_back(i);
  std::vector<bool> taken(cells.size(), false);
  std::vector<Table> tables;
  for (size_t seed = 0; seed < cells.size(); ++seed) {
    if (taken[seed]) continue;
    std::vector<size_t> members{seed};
    taken[seed] = true;
    // `members` grows while it is walked, so cells reached through other cells are visited too.
    // The walk goes by index because push_back may move the elements.
    for (size_t k = 0; k < members.size(); ++k)
      for (const Point& p : corners(cells[members[k]]))
        for (size_t other : by_corner[p])
          if (!taken[other]) {
            // Marking a cell when it is found, not when it is visited, keeps it from being added
            // again through a second shared corner.
            taken[other] = true;
            members.push_back(other);
          }
    if (members.size() < 2) continue;
    Table table;
    for (size_t m : members) table.cells.push_back(cells[m]);
    // This order must be final before the grid is built, since `rows` stores indices into `cells`.
    std::stable_sort(table.cells.begin(), table.cells.end(), [](const BBox& a, const BBox& b) {
      return std::tie(a[0], a[1]) < std::tie(b[0], b[1]);
    });
    table.bbox = table.cells[0];
    for (const BBox& c : table.cells) {
      table.bbox[0] = std::min(table.bbox[0], c[0]);
      table.bbox[1] = std::min(table.bbox[1], c[1]);
      table.bbox[2] = std::max(table.bbox[2], c[2]);
      table.bbox[3] = std::max(table.bbox[3], c[3]);
    }
    // The grid: rows by distinct top, columns by distinct left.
    std::vector<double> xs;
    for (const BBox& c : table.cells) xs.push_back(c[0]);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::vector<size_t> order(table.cells.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return std::tie(table.cells[a][1], table.cells[a][0]) < std::tie(table.cells[b][1], table.cells[b][0]);
    });
    // Take a tall cell on the left, from (0, 0) to (100, 40), beside two cells starting at (100,
    // 0) and (100, 20). They have indices 0, 1 and 2, the lefts are 0 and 100, and the rows become
    // [0, 1] and [none, 2].
    for (size_t k = 0; k < order.size(); ++k) {
      const BBox& c = table.cells[order[k]];
      if (k == 0 || c[1] != table.cells[order[k - 1]][1]) table.rows.emplace_back(xs.size());
      // Each left edge is in `xs`, so the search finds it exactly. No position is written twice,
      // as cells_from makes at most one cell per top left corner.
      const size_t column = static_cast<size_t>(std::lower_bound(xs.begin(), xs.end(), c[0]) - xs.begin());
      table.rows.back()[column] = order[k];
    }
    tables.push_back(std::move(table));
  }
  std::stable_sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) {
    auto key = [](const Table& t) {
      // The first cell is the leftmost, not always the topmost, so the smallest pair of top and
      // left is sought over all cells.
      std::pair<double, double> best{t.cells[0][1], t.cells[0][0]};
      for (const BBox& c : t.cells) best = std::min(best, std::pair<double, double>{c[1], c[0]});
      return best;
    };
    return key(a) < key(b);
  });
  return tables;
}

// The right and bottom borders are excluded, so a centre lying exactly on the border between two
// neighbouring cells counts for the second one only.
bool centre_in(const PageObject& c, const BBox& box) {
  const double v_mid = (c.top + c.bottom) / 2;
  const double h_mid = (c.x0 + c.x1) / 2;
  return h_mid >= box[0] && h_mid < box[2] && v_mid >= box[1] && v_mid < box[3];
}

struct Word {
  std::string text;
  double x0, x1, top, bottom;
  bool after_blank = false;  // a blank character, not a gap alone, stands before it
};

// A gap wider than this share of a character's larger side parts words, as in the page's own
// text: words set apart by positioning alone, without a space glyph, in a small font leave
// gaps narrower than the fixed tolerance.
constexpr double WORD_MARGIN = 0.1;

}  // namespace

// Lines are formed twice: first among the characters of each run, to cut words, then among the
// finished words of all runs, to lay out the text. The order of `chars` matters, because a run
// ends wherever the writing direction changes.
std::string extract_text(const std::vector<const PageObject*>& chars, double x_tolerance, double y_tolerance) {
  if (chars.empty()) return "";
  std::vector<Word> words;
  // Characters of one writing direction (runs of upright or not), cut into lines, then words.
  size_t start = 0;
  for (size_t i = 1; i <= chars.size(); ++i) {
    if (i < chars.size() && chars[i]->upright == chars[start]->upright) continue;
    std::vector<const PageObject*> run(chars.begin() + static_cast<std::ptrdiff_t>(start),
                                       chars.begin() + static_cast<std::ptrdiff_t>(i));
    start = i;
    for (auto& line : cluster_objects(run, [](const PageObject* c) { return c->top; }, y_tolerance)) {
      std::stable_sort(line.begin(), line.end(), [](const PageObject* a, const PageObject* b) { return a->x0 < b->x0; });
      const PageObject* previous = nullptr;
      bool open = false;
      // The flag starts afresh on each line, so a blank at the end of one line does not mark the
      // first word of the next.
      bool after_blank = false;
      for (const PageObject* c : line) {
        if (is_whitespace_char(c->text)) {
          open = false;
          previous = nullptr;
          after_blank = true;
          continue;
        }
        // A character 4 wide and 8 high gets a margin of 0.8, so a gap of 1 parts words. One 40
        // high would get 4, which the default tolerance caps at 3.
        const double margin = std::min(x_tolerance, WORD_MARGIN * std::max(c->width, c->height));
        // The test on tops is needed because a line is chained: it can hold tops of 10, 12.5 and
        // 15, and a character at 15 right after one at 10 starts a new word.
        const bool begins = open && previous &&
                            (c->x0 < previous->x0 || c->x0 > previous->x1 + margin || c->top > previous->top + y_tolerance);
        if (!open || begins) {
          words.push_back({c->text, c->x0, c->x1, c->top, c->bottom, after_blank});
          after_blank = false;
          open = true;
        } else {
          Word& w = words.back();
          w.text += c->text;
          w.x0 = std::min(w.x0, c->x0);
          w.x1 = std::max(w.x1, c->x1);
          w.top = std::min(w.top, c->top);
          w.bottom = std::max(w.bottom, c->bottom);
        }
        previous = c;
      }
    }
  }
  std::string out;
  bool first_line = true;
  // A word's top is the smallest of its characters' tops. Words of different runs can share a line
  // here and keep the order in which they were made; they are not sorted by x again.
  for (const auto& line : cluster_objects(words, [](const Word& w) { return w.top; }, y_tolerance)) {
    if (!first_line) out += '\n';
    first_line = false;
    // Words of a script written without spaces stay joined across a gap; a blank between
    // them is kept.
    for (size_t k = 0; k < line.size(); ++k) {
      if (k && (line[k].after_blank || !base::joins_without_space(line[k - 1].text, line[k].text))) out += ' ';
      out += line[k].text;
    }
  }
  return out;
}

// A page without usable edges needs no special case: each step passes an empty result on, and the
// list of tables is empty.
std::vector<Table> find_tables_as_read(const Page& page, const TableSettings& settings) {
  const auto edges = table_edges(page, settings);
  const auto vertices = intersections(edges, settings.intersection_x_tolerance, settings.intersection_y_tolerance);
  return group_cells(cells_from(vertices));
}

std::vector<Table> find_tables(const Page& page, const TableSettings& settings) {
  std::vector<Table> tables = find_tables_as_read(page, settings);
  if (page.reading_turn != 0)
    for (Table& table : tables) {
      table.bbox = page.shown_box(table.bbox);
      // Only the boxes change. The cells keep their places in the list, since `rows` refers to
      // them by index, so on a turned page their order by left and top edge holds for the reading
      // turn alone.
      for (BBox& cell : table.cells) cell = page.shown_box(cell);
    }
  return tables;
}

Grid extract_table(const Page& page, const Table& table, const TableSettings& settings) {
  if (page.reading_turn == 0) return extract_table_as_read(page, table, settings);
  // The copy keeps `rows` as it is and turns just the boxes, so the caller's table stays placed on
  // the page as shown.
  Table as_read = table;
  as_read.bbox = page.reading_box(table.bbox);
  for (BBox& cell : as_read.cells) cell = page.reading_box(cell);
  return extract_table_as_read(page, as_read, settings);
}

// Characters are narrowed from table to row to cell, so a cell tests only its row's characters.
// The filters keep page order, which extract_text relies on for its runs.
Grid extract_table_as_read(const Page& page, const Table& table, const TableSettings& settings) {
  std::vector<const PageObject*> table_chars;
  for (const PageObject& o : page.objects)
    if (o.type == PageObject::Type::Char && centre_in(o, table.bbox)) table_chars.push_back(&o);
  Grid grid;
  for (const auto& row : table.rows) {
    // The row's box covers the cells that start in it at their full height, so text low in a cell
    // spanning several rows is still picked up.
    BBox row_box{0, 0, 0, 0};
    bool any = false;
    for (const auto& index : row) {
      if (!index) continue;
      const BBox& c = table.cells[*index];
      // The first cell replaces the zeros; otherwise the page's corner would be drawn into the
      // union.
      if (!any) row_box = c;
      row_box = {std::min(row_box[0], c[0]), std::min(row_box[1], c[1]), std::max(row_box[2], c[2]),
                 std::max(row_box[3], c[3])};
      any = true;
    }
    std::vector<const PageObject*> row_chars;
    for (const PageObject* c : table_chars)
      if (centre_in(*c, row_box)) row_chars.push_back(c);
    std::vector<std::optional<std::string>> out_row;
    for (const auto& index : row) {
      // No value means that no cell starts at this position, while a cell without characters gets
      // an empty string. Callers can tell the two apart.
      if (!index) {
        out_row.emplace_back();
        continue;
      }
      std::vector<const PageObject*> cell_chars;
      for (const PageObject* c : row_chars)
        if (centre_in(*c, table.cells[*index])) cell_chars.push_back(c);
      out_row.emplace_back(extract_text(cell_chars, settings.text_x_tolerance, settings.text_y_tolerance));
    }
    grid.push_back(std::move(out_row));
  }
  return grid;
}

std::vector<Grid> extract_tables(const Page& page, const TableSettings& settings) {
  std::vector<Grid> out;
  for (const Table& table : find_tables(page, settings)) out.push_back(extract_table(page, table, settings));
  return out;
}

}  // namespace sorvane::platform::pdf_tables

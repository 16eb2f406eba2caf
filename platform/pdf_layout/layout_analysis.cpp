#include "platform/pdf_layout/layout_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>

#include "platform/pdf_layout/plane.hpp"
#include "base/interruption.hpp"
#include "base/python_text.hpp"
#include "base/unspaced_script.hpp"
#include "base/utf8.hpp"

namespace sorvane::platform::pdf_layout {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

bool is_voverlap(const Rect& a, const Rect& b) { return b.y0 <= a.y1 && a.y0 <= b.y1; }
bool is_hoverlap(const Rect& a, const Rect& b) { return b.x0 <= a.x1 && a.x0 <= b.x1; }

// The vertical overlap as the smaller distance between the opposite edges.
double voverlap(const Rect& a, const Rect& b) {
  return is_voverlap(a, b) ? std::min(std::abs(a.y0 - b.y1), std::abs(a.y1 - b.y0)) : 0.0;
}

double hdistance(const Rect& a, const Rect& b) {
  return is_hoverlap(a, b) ? 0.0 : std::min(std::abs(a.x0 - b.x1), std::abs(a.x1 - b.x0));
}

// The horizontal overlap and vertical distance, for columns of vertical writing.
double hoverlap(const Rect& a, const Rect& b) {
  return is_hoverlap(a, b) ? std::min(std::abs(a.x0 - b.x1), std::abs(a.x1 - b.x0)) : 0.0;
}

double vdistance(const Rect& a, const Rect& b) {
  return is_voverlap(a, b) ? 0.0 : std::min(std::abs(a.y0 - b.y1), std::abs(a.y1 - b.y0));
}

Rect union_of(const Rect& a, const Rect& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool is_blank_text(const std::string& text) {
  // Non-empty and white space only: the test of str.isspace().
  return !text.empty() && base::is_blank(text);
}

class LineBuilder {
 public:
  LineBuilder(PageLayout& page, double word_margin) : page_(page), word_margin_(word_margin) {
    line_.box = {INF, INF, -INF, -INF};
  }

  // Adds a character; a line takes the writing direction of its first one. A gap wider than the
  // word margin puts a space before it (along the line: rightward, or downward in a column),
  // except between two characters of a script written without spaces.
  void add(uint32_t index) {
    const Char& c = page_.chars[index];
    if (line_.items.empty()) line_.vertical = c.vertical;
    if (word_margin_ != 0 && last_ != NONE) {
      const double margin = word_margin_ * std::max(c.box.width(), c.box.height());
      const Rect& last = page_.chars[last_].box;
      const bool gap = line_.vertical ? c.box.y1 + margin < last.y0 : last.x1 < c.box.x0 - margin;
      if (gap && !base::joins_without_space(page_.chars[last_].text, c.text))
        line_.items.push_back({LineItem::Kind::Space, 0});
    }
    last_ = index;
    line_.items.push_back({LineItem::Kind::Char, index});
    line_.box = union_of(line_.box, c.box);
  }

  TextLine finish() {
    TextLine out = std::move(line_);
    line_ = TextLine{};
    line_.box = {INF, INF, -INF, -INF};
    last_ = NONE;
    return out;
  }

 private:
  static constexpr uint32_t NONE = UINT32_MAX;
  PageLayout& page_;
  double word_margin_;
  TextLine line_;
  uint32_t last_ = NONE;  // the character added last
};

// Step 1: characters in drawing order into lines.
std::vector<TextLine> group_chars(PageLayout& page, const LayoutParams& params) {
  std::vector<TextLine> lines;
  if (page.chars.empty()) return lines;
  LineBuilder builder(page, params.word_margin);
  bool open = false;
  for (uint32_t i = 1; i < page.chars.size(); ++i) {
    base::poll_stop();  // a page of millions of characters
    const Rect& a = page.chars[i - 1].box;
    const Rect& b = page.chars[i].box;
    const bool vertical = page.chars[i - 1].vertical;
    // Characters of vertical writing follow one another down a column: the same test turned
    // by a quarter. A change of direction ends the line.
    const bool aligned =
        vertical != page.chars[i].vertical ? false
        : vertical ? is_hoverlap(a, b) && std::min(a.width(), b.width()) * params.line_overlap < hoverlap(a, b) &&
                         vdistance(a, b) < std::max(a.height(), b.height()) * params.char_margin
                   : is_voverlap(a, b) && std::min(a.height(), b.height()) * params.line_overlap < voverlap(a, b) &&
                         hdistance(a, b) < std::max(a.width(), b.width()) * params.char_margin;
    if (aligned && open) {
      builder.add(i);
    } else if (open) {
      // The line ends before this character; it starts the next line or stands alone.
      lines.push_back(builder.finish());
      open = false;
    } else if (aligned) {
      builder.add(i - 1);
      builder.add(i);
      open = true;
    } else {
      builder.add(i - 1);
      lines.push_back(builder.finish());
    }
  }
  if (!open) builder.add(static_cast<uint32_t>(page.chars.size() - 1));
  lines.push_back(builder.finish());
  return lines;
}

bool within(double a, double b, double tolerance) { return std::abs(a - b) <= tolerance; }

// Work is counted in objects looked at by the spatial index; a page that needs more than the
// budget (stacks of thousands of lines drawn over each other) is refused rather than
// analysed for minutes.
constexpr uint64_t WORK_BUDGET = 300'000'000;

// Also where a long analysis answers a request to stop.
void spend(uint64_t& budget, uint64_t work) {
  base::poll_stop();
  if (work > budget) throw LayoutTooComplexError("the page is too complex for layout analysis");
  budget -= work;
}

// Step 3: lines into boxes. Returns the boxes as lists of line ids (in `lines`), each in the
// order its members were gathered, the boxes in the order of their first line.
//
// Each line gathers itself, its neighbours and the boxes they already belong to into a new
// box. Copying boxes that way costs the square of the lines of a tall box, so a page with
// more than MAX_EXACT_LINES lines joins the same lines with a union-find instead and lists
// each box's lines in drawing order (boxes sort their lines from the top down anyway).
constexpr size_t MAX_EXACT_LINES = 5000;

std::vector<std::vector<uint32_t>> group_lines(const std::vector<Rect>& lines, const std::vector<bool>& vertical,
                                               const Rect& page_box, const LayoutParams& params, uint64_t& budget) {
  Plane plane(page_box, &lines);
  for (uint32_t i = 0; i < lines.size(); ++i) plane.add(i);
  auto neighbours = [&](uint32_t i) {
    const Rect& line = lines[i];
    std::vector<uint32_t> out;
    if (vertical[i]) {
      // Columns neighbour across: widths alike, tops, bottoms or middles level.
      const double d = params.line_margin * line.width();
      for (uint32_t other : plane.find({line.x0 - d, line.y0, line.x1 + d, line.y1})) {
        const Rect& o = lines[other];
        if (!vertical[other] || !within(o.width(), line.width(), d)) continue;
        if (within(o.y0, line.y0, d) || within(o.y1, line.y1, d) ||
            within((o.y0 + o.y1) / 2, (line.y0 + line.y1) / 2, d))
          out.push_back(other);
      }
      spend(budget, plane.take_visits());
      return out;
    }
    const double d = params.line_margin * line.height();
    for (uint32_t other : plane.find({line.x0, line.y0 - d, line.x1, line.y1 + d})) {
      const Rect& o = lines[other];
      if (vertical[other] || !within(o.height(), line.height(), d)) continue;
      if (within(o.x0, line.x0, d) || within(o.x1, line.x1, d) ||
          within((o.x0 + o.x1) / 2, (line.x0 + line.x1) / 2, d))
        out.push_back(other);
    }
    spend(budget, plane.take_visits());
    return out;
  };

  std::vector<std::vector<uint32_t>> out;
  if (lines.size() > MAX_EXACT_LINES) {
    std::vector<uint32_t> parent(lines.size());
    for (uint32_t i = 0; i < parent.size(); ++i) parent[i] = i;
    auto root = [&](uint32_t i) {
      while (parent[i] != i) i = parent[i] = parent[parent[i]];
      return i;
    };
    for (uint32_t i = 0; i < lines.size(); ++i)
      for (uint32_t other : neighbours(i)) {
        const uint32_t a = root(i), b = root(other);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    std::vector<int64_t> slot(lines.size(), -1);
    for (uint32_t i = 0; i < lines.size(); ++i) {
      const uint32_t r = root(i);
      if (slot[r] < 0) {
        slot[r] = static_cast<int64_t>(out.size());
        out.emplace_back();
      }
      out[static_cast<size_t>(slot[r])].push_back(i);
    }
    return out;
  }

  std::vector<std::vector<uint32_t>> boxes;  // box id -> members
  std::vector<int64_t> box_of(lines.size(), -1);
  std::vector<uint32_t> seen_stamp(lines.size(), 0);
  uint32_t stamp = 0;
  for (uint32_t i = 0; i < lines.size(); ++i) {
    std::vector<uint32_t> members{i};
    for (uint32_t other : neighbours(i)) {
      members.push_back(other);
      // The neighbour's box joins this one whole.
      if (box_of[other] >= 0) {
        const auto& old = boxes[static_cast<size_t>(box_of[other])];
        members.insert(members.end(), old.begin(), old.end());
      }
    }
    ++stamp;
    std::vector<uint32_t> unique;
    unique.reserve(members.size());
    for (uint32_t m : members) {
      if (seen_stamp[m] == stamp) continue;
      seen_stamp[m] = stamp;
      unique.push_back(m);
    }
    const int64_t id = static_cast<int64_t>(boxes.size());
    for (uint32_t m : unique) {
      // A box whose lines all moved here is spent: free it.
      if (box_of[m] >= 0 && box_of[m] != id) std::vector<uint32_t>().swap(boxes[static_cast<size_t>(box_of[m])]);
      box_of[m] = id;
    }
    boxes.push_back(std::move(unique));
  }

  std::vector<uint8_t> done(boxes.size(), 0);
  for (uint32_t i = 0; i < lines.size(); ++i) {
    const auto id = static_cast<size_t>(box_of[i]);
    if (done[id]) continue;
    done[id] = 1;
    out.push_back(std::move(boxes[id]));
  }
  return out;
}

double order_key(const Rect& r, double boxes_flow) {
  return (1 - boxes_flow) * r.x0 - (1 + boxes_flow) * (r.y0 + r.y1);
}

// Two groups of vertical writing read from the right, then from the top.
double vertical_order_key(const Rect& r, double boxes_flow) {
  return -(1 + boxes_flow) * (r.x0 + r.x1) - (1 - boxes_flow) * r.y1;
}

// Step 4: the reading order of the boxes, as a permutation of their indices.
std::vector<uint32_t> order_boxes(const std::vector<TextBox>& boxes, std::vector<bool> vertical, const Rect& page_box,
                                  const LayoutParams& params, uint64_t& budget) {
  const size_t n = boxes.size();
  std::vector<uint32_t> order;
  if (n == 0) return order;
  if (n > MAX_HIERARCHY_BOXES) {
    order.resize(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return order_key(boxes[a].box, params.boxes_flow) < order_key(boxes[b].box, params.boxes_flow);
    });
    return order;
  }

  // Nodes 0..n-1 are the boxes, later ones the groups; a node's id is its creation rank.
  std::vector<Rect> rects;
  std::vector<std::pair<uint32_t, uint32_t>> children;  // of node id - n
  rects.reserve(2 * n);
  for (const TextBox& box : boxes) rects.push_back(box.box);

  auto dist = [&](uint32_t a, uint32_t b) {
    const Rect u = union_of(rects[a], rects[b]);
    return u.width() * u.height() - rects[a].width() * rects[a].height() - rects[b].width() * rects[b].height();
  };
  struct Pair {
    bool skip_check;  // the "third box inside" test was done and failed: wait for the others
    double distance;
    uint32_t a, b;
    bool operator>(const Pair& o) const {
      if (skip_check != o.skip_check) return skip_check;
      if (distance != o.distance) return distance > o.distance;
      if (a != o.a) return a > o.a;
      return b > o.b;
    }
  };
  std::vector<Pair> initial;
  initial.reserve(n * (n - 1) / 2);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = i + 1; j < n; ++j) initial.push_back({false, dist(i, j), i, j});
  std::priority_queue<Pair, std::vector<Pair>, std::greater<Pair>> heap(std::greater<Pair>(), std::move(initial));

  Plane plane(page_box, &rects);
  for (uint32_t i = 0; i < n; ++i) plane.add(i);
  std::vector<uint8_t> done(2 * n, 0);
  while (!heap.empty()) {
    const Pair pair = heap.top();
    heap.pop();
    if (done[pair.a] || done[pair.b]) continue;
    const Rect joint = union_of(rects[pair.a], rects[pair.b]);
    const bool blocked = !pair.skip_check && plane.any_other(joint, pair.a, pair.b);
    spend(budget, plane.take_visits() + 1);
    if (blocked) {
      heap.push({true, pair.distance, pair.a, pair.b});
      continue;
    }
    const auto group = static_cast<uint32_t>(rects.size());
    rects.push_back(joint);
    vertical.push_back(vertical[pair.a] && vertical[pair.b]);
    children.emplace_back(pair.a, pair.b);
    plane.remove(pair.a);
    plane.remove(pair.b);
    done[pair.a] = done[pair.b] = 1;
    for (uint32_t other : plane.members()) heap.push({false, dist(group, other), group, other});
    plane.add(group);
  }

  // Depth-first walk; each group reads its two members in the order of the flow key.
  const std::vector<uint32_t> roots = plane.members();
  std::vector<uint32_t> stack(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    const uint32_t node = stack.back();
    stack.pop_back();
    if (node < n) {
      order.push_back(node);
      continue;
    }
    auto [first, second] = children[node - n];
    const auto key = vertical[node] ? vertical_order_key : order_key;
    if (key(rects[second], params.boxes_flow) < key(rects[first], params.boxes_flow)) std::swap(first, second);
    stack.push_back(second);
    stack.push_back(first);
  }
  return order;
}

}  // namespace

void analyze_layout(PageLayout& page, const LayoutParams& params) {
  page.lines.clear();
  page.boxes.clear();
  page.containers.clear();

  std::vector<TextLine> grouped = group_chars(page, params);
  for (TextLine& line : grouped) line.items.push_back({LineItem::Kind::LineEnd, 0});

  // Step 2: lines without area or with blank text stay out of boxes.
  std::vector<uint32_t> empties, texts;
  for (uint32_t i = 0; i < grouped.size(); ++i) {
    const TextLine& line = grouped[i];
    std::string text;
    for (const LineItem& item : line.items) {
      if (item.kind == LineItem::Kind::Char) text += page.chars[item.index].text;
      else if (item.kind == LineItem::Kind::Space) text += ' ';
    }
    const bool empty = line.box.width() <= 0 || line.box.height() <= 0 || is_blank_text(text);
    (empty ? empties : texts).push_back(i);
  }
  page.lines = std::move(grouped);

  std::vector<Rect> text_rects;
  std::vector<bool> text_vertical;
  text_rects.reserve(texts.size());
  text_vertical.reserve(texts.size());
  for (uint32_t i : texts) {
    text_rects.push_back(page.lines[i].box);
    text_vertical.push_back(page.lines[i].vertical);
  }
  uint64_t budget = WORK_BUDGET;
  for (const auto& members : group_lines(text_rects, text_vertical, page.bbox, params, budget)) {
    TextBox box;
    box.box = {INF, INF, -INF, -INF};
    for (uint32_t m : members) {
      box.lines.push_back(texts[m]);
      box.box = union_of(box.box, page.lines[texts[m]].box);
    }
    // A box holds lines of one direction: rows read from the top, columns from the right.
    if (page.lines[box.lines.front()].vertical)
      std::stable_sort(box.lines.begin(), box.lines.end(),
                       [&](uint32_t a, uint32_t b) { return page.lines[a].box.x1 > page.lines[b].box.x1; });
    else
      std::stable_sort(box.lines.begin(), box.lines.end(),
                       [&](uint32_t a, uint32_t b) { return page.lines[a].box.y1 > page.lines[b].box.y1; });
    page.boxes.push_back(std::move(box));
  }

  std::vector<bool> box_vertical;
  box_vertical.reserve(page.boxes.size());
  for (const TextBox& box : page.boxes) box_vertical.push_back(page.lines[box.lines.front()].vertical);
  for (uint32_t index : order_boxes(page.boxes, std::move(box_vertical), page.bbox, params, budget))
    page.containers.push_back({Container::Kind::Box, index});
  for (uint32_t index : empties) page.containers.push_back({Container::Kind::Line, index});
}

}  // namespace sorvane::platform::pdf_layout

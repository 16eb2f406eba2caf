/*
 * Turns a PowerPoint package into plain structs that hold copies of the text, picture bytes,
 * tables and chart data they need. The constructor follows the package's relationships to the main
 * part and notes the slide parts in presentation order; read_slide() then parses one slide and
 * hands its shape tree to a SlideReader. That reader walks groups recursively and follows the
 * slide's own relationships to pictures, charts and link targets. Its picture and table cell
 * counters live in the presentation, so those limits apply to the sum of the slides read so far.
 * Damaged references mostly raise ValueError, while a chart that is merely unusual is described in
 * its own error fields.
 */
#include "platform/ooxml/pptx_presentation.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "base/errors.hpp"
#include "base/interruption.hpp"

namespace sorvane::platform::ooxml {

namespace {

// Serves twice: as the largest number of rows or columns a slide table may have, and as the number
// of empty positions a chart may lay out beyond the points it gives.
constexpr std::uint64_t kMaxTableSide = 16'384;

// A type missing from the map is returned as the file spells it, so callers may meet names outside
// the upper-case set. The map's views point at string literals and stay valid for the whole run.
std::string placeholder_type_name(std::string_view type) {
  static const std::map<std::string_view, std::string_view> kNames = {
      {"title", "TITLE"},         {"ctrTitle", "CENTER_TITLE"}, {"subTitle", "SUBTITLE"},
      {"body", "BODY"},           {"obj", "OBJECT"},            {"chart", "CHART"},
      {"tbl", "TABLE"},           {"clipArt", "CLIP_ART"},      {"dgm", "ORG_CHART"},
      {"media", "MEDIA_CLIP"},    {"sldImg", "SLIDE_IMAGE"},    {"pic", "PICTURE"},
      {"dt", "DATE"},             {"ftr", "FOOTER"},            {"hdr", "HEADER"},
      {"sldNum", "SLIDE_NUMBER"}, {"vertBody", "VERTICAL_BODY"}, {"vertTitle", "VERTICAL_TITLE"},
      {"vertObj", "VERTICAL_OBJECT"},
  };
  if (type.empty()) type = "obj";  // the schema's default
  const auto it = kNames.find(type);
  return it == kNames.end() ? std::string(type) : std::string(it->second);
}

// The number a value cell holds, as a host float() reads it (surrounding blanks allowed).
std::optional<double> parse_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  // Blank text is no number rather than zero, so a cell holding only spaces ends as nullopt.
  if (text.empty()) return std::nullopt;
  // std::from_chars takes a leading minus but no leading plus, so "+1.5" would be refused without
  // this step.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12abc" parses as 12 but leaves `end` short of the text's
  // end, and so counts as no number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// All descendants of `node` with this local name, in document order (iterative).
template <class Visit>
void for_each_descendant(pugi::xml_node node, std::string_view local_name, Visit visit) {
  // A null `node` has no first child, so the walk ends at once and visits nothing. Keeping the
  // position in `current` instead of recursing means deep nesting costs no call stack.
  for (pugi::xml_node current = node.first_child(); current;) {
    if (current.type() == pugi::node_element && name_of(current) == local_name) visit(current);
    // Children come before siblings, also below a node that was just visited, so a match nested in
    // another match is visited too.
    if (current.first_child()) {
      current = current.first_child();
      continue;
    }
    while (current && current != node && !current.next_sibling()) current = current.parent();
    // The climb above stops at the first ancestor with a next sibling, or at `node` itself. Ending
    // here in the latter case keeps the walk from running on into the siblings of `node`.
    if (!current || current == node) break;
    current = current.next_sibling();
  }
}

// The walk has no early exit, so it covers the whole subtree and the guard keeps the first hit.
// Without a match the result is a null node, whose child_value() is an empty string in pugixml.
pugi::xml_node first_descendant(pugi::xml_node node, std::string_view local_name) {
  pugi::xml_node found;
  for_each_descendant(node, local_name, [&](pugi::xml_node hit) {
    if (!found) found = hit;
  });
  return found;
}

}  // namespace

// Line breaks are stored as runs of "\n", so the text of a single paragraph can itself span
// several lines.
std::string PptxParagraph::text() const {
  std::string out;
  for (const auto& run : runs) out += run.text;
  return out;
}

// The separator goes before each paragraph but the first, so empty paragraphs keep their line:
// "A", "" and "B" give "A\n\nB". A frame without paragraphs gives an empty string.
std::string PptxTextFrame::text() const {
  std::string out;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    if (i) out += '\n';
    out += paragraphs[i].text();
  }
  return out;
}

// Reads the shapes of one slide part.
class SlideReader {
 public:
  // Keeps a reference to `owner`, which must outlive the reader. Of relationships sharing an id
  // the first one stands, as emplace does not overwrite.
  SlideReader(PptxPresentation& owner, std::string part) : owner_(owner), part_(std::move(part)) {
    for (auto& relationship : owner_.package_->relationships(part_)) relationships_.emplace(relationship.id, relationship);
  }

  // `depth` is 0 for the slide's own tree and grows by one per group. With max_nesting at 2, a
  // group within a group is still read and a third level is refused, which also bounds this
  // recursion. Elements of other names are passed over without an error.
  void shapes(pugi::xml_node tree, std::vector<PptxShape>& out, size_t depth) {
    if (depth > owner_.limits_.max_nesting)
      throw ValueError("Slide part '" + part_ + "' nests groups too deeply");
    for (pugi::xml_node child = tree.first_child(); child; child = child.next_sibling()) {
      base::poll_stop();  // a slide of many shapes
      const std::string_view name = name_of(child);
      if (name == "grpSp") {
        shapes(child, out, depth + 1);  // the members stand in the group's place
      } else if (name == "sp" || name == "pic" || name == "graphicFrame" || name == "cxnSp") {
        out.push_back(shape(child, name));
      }
    }
  }

 private:
  // Fills in only what the kind calls for; a connector ("cxnSp") gets nothing beyond its
  // placeholder data.
  PptxShape shape(pugi::xml_node node, std::string_view kind) {
    PptxShape out;
    pugi::xml_node non_visual;
    // The element with the non-visual properties is named after its shape kind (nvSpPr, nvPicPr
    // and so on), so it is found by its "nv" prefix and one loop serves them all.
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
      if (name_of(child).substr(0, 2) == "nv") {
        non_visual = child;
        break;
      }
    if (const pugi::xml_node placeholder = child_named(child_named(non_visual, "nvPr"), "ph")) {
      out.is_placeholder = true;
      out.placeholder_type = placeholder_type_name(attribute_value(placeholder, "type"));
    }
    if (kind == "sp") {
      if (const pugi::xml_node body = child_named(node, "txBody")) {
        out.has_text_frame = true;
        out.text_frame = text_frame(body);
      }
    } else if (kind == "pic") {
      out.is_picture = true;
      const pugi::xml_node blip = child_named(child_named(node, "blipFill"), "blip");
      // A picture without an embed id leaves `image` unset and is no error; an id that leads
      // nowhere makes image_bytes() throw.
      if (const std::string_view id = attribute_value(blip, "embed"); !id.empty()) out.image = image_bytes(id);
      // The click address is read from the picture's own properties. Links inside text belong to
      // runs and are read by append_run().
      if (const pugi::xml_node click = child_named(child_named(non_visual, "cNvPr"), "hlinkClick"))
        out.click_address = external_target(attribute_value(click, "id"));
    } else if (kind == "graphicFrame") {
      const pugi::xml_node data = child_named(child_named(node, "graphic"), "graphicData");
      // A graphic frame can hold other content than a table or a chart. It then yields a shape
      // with neither flag set, so the shape still keeps its place in the list.
      if (const pugi::xml_node table_node = child_named(data, "tbl")) {
        out.has_table = true;
        out.table = table(table_node);
      } else if (const pugi::xml_node chart_node = child_named(data, "chart")) {
        out.has_chart = true;
        out.chart = chart(std::string(attribute_value(chart_node, "id")));
      }
    }
    return out;
  }

  // An unknown id, a target inside the package and an empty target all give nullopt here.
  // append_run() looks the id up itself first because it has to tell the unknown id from the other
  // two.
  std::optional<std::string> external_target(std::string_view id) const {
    const auto it = relationships_.find(std::string(id));
    if (it == relationships_.end() || !it->second.external || it->second.target.empty()) return std::nullopt;
    return it->second.target;
  }

  void append_run(pugi::xml_node node, PptxParagraph& paragraph) const {
    PptxRun run;
    run.text = child_named(node, "t").child_value();
    // A link without an id gives neither an address nor an error. An unknown id is recorded in
    // link_error and the run keeps its text, so one broken link does not stop the slide from being
    // read.
    if (const pugi::xml_node click = child_named(child_named(node, "rPr"), "hlinkClick")) {
      const std::string id(attribute_value(click, "id"));
      if (!id.empty()) {
        if (relationships_.find(id) == relationships_.end()) run.link_error = "'" + id + "'";
        else run.address = external_target(id);
      }
    }
    paragraph.runs.push_back(std::move(run));
  }

  // Also used for table cells and chart titles, whose callers flatten the result with text() and
  // so drop the link data.
  PptxTextFrame text_frame(pugi::xml_node body) const {
    PptxTextFrame out;
    for (pugi::xml_node node = body.first_child(); node; node = node.next_sibling()) {
      base::poll_stop();  // a text frame of many paragraphs
      if (name_of(node) != "p") continue;
      PptxParagraph paragraph;
      for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        const std::string_view name = name_of(child);
        // A field ("fld") carries its current text in a "t" child just as a run does, so both take
        // the same path.
        if (name == "r" || name == "fld") append_run(child, paragraph);
        else if (name == "br") paragraph.runs.push_back(PptxRun{"\n", std::nullopt, std::nullopt});
      }
      out.paragraphs.push_back(std::move(paragraph));
    }
    return out;
  }

  // Pictures are checked in two steps so that the message tells a bad reference, named by its id,
  // from a part absent from the package, named by its path.
  std::string image_bytes(std::string_view id) {
    const auto it = relationships_.find(std::string(id));
    if (it == relationships_.end() || it->second.external)
      throw ValueError("Slide part '" + part_ + "' refers to a missing picture '" + std::string(id) + "'");
    if (!owner_.package_->has_part(it->second.target))
      throw ValueError("Picture part '" + it->second.target + "' is missing");
    std::string bytes = owner_.package_->read_part(it->second.target);
    // The sum is kept per read, not per distinct picture: a 3 MiB image shown on four slides adds
    // 12 MiB, and reading a slide again adds its pictures again. The bytes are already in memory
    // when the limit is tested.
    owner_.media_bytes_ += bytes.size();
    if (owner_.media_bytes_ > owner_.limits_.max_media_bytes)
      throw ValueError("Presentation '" + owner_.path_ + "' holds more than " +
                       std::to_string(owner_.limits_.max_media_bytes >> 20) + " MiB of pictures");
    return bytes;
  }

  // The width comes from the "gridCol" entries alone, and each row is made to fit it, so
  // cells[r][c] is valid for every r below row_count and c below column_count.
  PptxTable table(pugi::xml_node node) {
    PptxTable out;
    for (pugi::xml_node column : child_named(node, "tblGrid").children())
      if (name_of(column) == "gridCol") ++out.column_count;
    for (pugi::xml_node row = node.first_child(); row; row = row.next_sibling()) {
      base::poll_stop();  // a table of many rows
      if (name_of(row) != "tr") continue;
      // Tested before the row is built: with 16384 rows stored, the next one is refused, whereas
      // exactly 16384 columns still pass.
      if (out.column_count > kMaxTableSide || out.cells.size() >= kMaxTableSide)
        throw ValueError("Slide part '" + part_ + "' has a table larger than " + std::to_string(kMaxTableSide) +
                         " rows or columns");
      std::vector<PptxTableCell> cells;
      for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
        // Cells past the declared width are dropped. Covered cells stand in the file as cells of
        // their own, so the position in `cells` is the grid column.
        if (name_of(cell) != "tc" || cells.size() >= out.column_count) continue;
        PptxTableCell entry;
        if (const pugi::xml_node body = child_named(cell, "txBody")) entry.text = text_frame(body).text();
        // A span of 0 is raised to 1. Spans are otherwise kept as the file states them and are not
        // cut to the grid, so code that walks a merged area has to clip it.
        entry.span_width = std::max<std::uint64_t>(1, unsigned_attribute(cell, "gridSpan", 1));
        entry.span_height = std::max<std::uint64_t>(1, unsigned_attribute(cell, "rowSpan", 1));
        entry.is_spanned = boolean_attribute(cell, "hMerge", false) || boolean_attribute(cell, "vMerge", false);
        // A covered cell is not an origin, even if it states a span. For a title across two
        // columns, the cell with gridSpan="2" is the origin with width 2, and its neighbour with
        // hMerge="1" is spanned.
        entry.is_merge_origin = !entry.is_spanned && (entry.span_width > 1 || entry.span_height > 1);
        cells.push_back(std::move(entry));
      }
      // Cells added here have the defaults of PptxTableCell: empty text, a span of one by one and
      // no merge flags.
      cells.resize(out.column_count);
      // Counts the full grid width, padding included, since that is what takes memory. A row is at
      // most kMaxTableSide wide, so the total can pass the limit by no more than one row before
      // the throw.
      owner_.table_cells_ += out.column_count;
      if (owner_.table_cells_ > owner_.limits_.max_table_cells)
        throw ValueError("Presentation '" + owner_.path_ + "' has more than " +
                         std::to_string(owner_.limits_.max_table_cells) + " table cells");
      out.cells.push_back(std::move(cells));
    }
    out.row_count = out.cells.size();
    return out;
  }

  // A reference that cannot be followed throws, while a chart without a plot, of an unnamed kind
  // or with bad values is returned with type_error or data_error set.
  PptxChart chart(const std::string& id) {
    const auto it = relationships_.find(id);
    if (it == relationships_.end() || it->second.external)
      throw ValueError("Slide part '" + part_ + "' refers to a missing chart '" + id + "'");
    // Nodes are handles into this document, which ends with the call, so whatever goes into `out`
    // has to be copied as a string or number.
    pugi::xml_document document;
    load_xml_part(*owner_.package_, it->second.target, owner_.limits_.max_xml_part_size, document, "chartSpace");
    const pugi::xml_node chart_node = child_named(document.document_element(), "chart");
    PptxChart out;
    if (const pugi::xml_node title = child_named(chart_node, "title")) {
      // Set for the title element itself: a title without text of its own leaves has_title true
      // and `title` empty.
      out.has_title = true;
      const pugi::xml_node text = child_named(title, "tx");
      if (const pugi::xml_node rich = child_named(text, "rich")) {
        out.title = text_frame(rich).text();
      } else if (const pugi::xml_node reference = child_named(text, "strRef")) {
        // A title linked to a worksheet cell is taken from the text cached in the chart part; the
        // embedded workbook is not opened.
        out.title = first_descendant(reference, "v").child_value();
      }
    }
    // The plot area also holds axes and layout elements, so plots are recognised by their full
    // names. Being listed here makes an element count as a plot; whether it has a type name is up
    // to chart_type().
    static constexpr std::string_view kPlots[] = {
        "area3DChart", "areaChart", "bar3DChart", "barChart", "bubbleChart", "doughnutChart",
        "line3DChart", "lineChart", "ofPieChart", "pie3DChart", "pieChart", "radarChart",
        "scatterChart", "stockChart", "surface3DChart", "surfaceChart"};
    pugi::xml_node first_plot;
    for (pugi::xml_node child : child_named(chart_node, "plotArea").children()) {
      bool is_plot = false;
      for (const auto kind : kPlots) is_plot = is_plot || name_of(child) == kind;
      if (!is_plot) continue;
      // In a chart combining columns and a line, plot_count is 2, but the type, categories and
      // series come from whichever plot stands first.
      if (!first_plot) first_plot = child;
      ++out.plot_count;
    }
    if (!first_plot) {
      out.type_error = "the chart has no plot";
      return out;
    }
    out.chart_type = chart_type(first_plot);
    // Reading goes on after this error, so a stock chart, for one, still delivers its categories
    // and series.
    if (!out.chart_type) out.type_error = "unsupported plot type '" + std::string(name_of(first_plot)) + "'";
    read_plot_data(first_plot, out);
    return out;
  }

  // Tells a missing element, which gives `fallback`, from one without a value, which gives
  // "standard". The view returned may point into the document and must not outlive it.
  static std::string_view grouping(pugi::xml_node plot, std::string_view fallback) {
    const pugi::xml_node node = child_named(plot, "grouping");
    const std::string_view value = attribute_value(node, "val");
    return node ? (value.empty() ? std::string_view("standard") : value) : fallback;
  }

  // One series with its marker symbol set to "none" is enough to class the whole plot as having no
  // markers.
  static bool has_marker_none(pugi::xml_node plot) {
    for (pugi::xml_node series : plot.children())
      if (name_of(series) == "ser" && attribute_value(child_named(child_named(series, "marker"), "symbol"), "val") == "none")
        return true;
    return false;
  }

  static bool any_series_has(pugi::xml_node plot, std::string_view name) {
    for (pugi::xml_node series : plot.children())
      if (name_of(series) == "ser" && child_named(series, name)) {
        // An explosion of 0 means the slices are not pulled out, so the element's presence alone
        // is not enough. The first series that has the element decides.
        if (name == "explosion") return unsigned_attribute(child_named(series, name), "val", 0) > 0;
        return true;
      }
    return false;
  }

  static std::optional<std::string> chart_type(pugi::xml_node plot) {
    const std::string_view kind = name_of(plot);
    // A grouping other than the two stacked ones gets the plain name, so "clustered" and
    // "standard" both end there.
    const auto by_grouping = [&](std::string_view fallback, const char* standard, const char* stacked,
                                 const char* percent) -> std::optional<std::string> {
      const std::string_view group = grouping(plot, fallback);
      if (group == "stacked") return stacked;
      if (group == "percentStacked") return percent;
      return standard;
    };
    if (kind == "areaChart") return by_grouping("standard", "AREA", "AREA_STACKED", "AREA_STACKED_100");
    if (kind == "area3DChart")
      return by_grouping("standard", "THREE_D_AREA", "THREE_D_AREA_STACKED", "THREE_D_AREA_STACKED_100");
    if (kind == "barChart") {
      // Bar and column charts share one element and differ only in direction; without a "bar"
      // direction the chart is taken as columns.
      if (attribute_value(child_named(plot, "barDir"), "val") == "bar")
        return by_grouping("clustered", "BAR_CLUSTERED", "BAR_STACKED", "BAR_STACKED_100");
      return by_grouping("clustered", "COLUMN_CLUSTERED", "COLUMN_STACKED", "COLUMN_STACKED_100");
    }
    if (kind == "bubbleChart") {
      // The first series speaks for the plot, and a plot without series is a plain bubble chart.
      for (pugi::xml_node series : plot.children())
        if (name_of(series) == "ser")
          return boolean_attribute(child_named(series, "bubble3D"), "val", false) ? "BUBBLE_THREE_D_EFFECT" : "BUBBLE";
      return "BUBBLE";
    }
    if (kind == "doughnutChart") return any_series_has(plot, "explosion") ? "DOUGHNUT_EXPLODED" : "DOUGHNUT";
    if (kind == "pieChart") return any_series_has(plot, "explosion") ? "PIE_EXPLODED" : "PIE";
    // Markers are assumed unless a series turns them off, so a line chart that says nothing about
    // them is "LINE_MARKERS".
    if (kind == "lineChart") {
      if (has_marker_none(plot)) return by_grouping("standard", "LINE", "LINE_STACKED", "LINE_STACKED_100");
      return by_grouping("standard", "LINE_MARKERS", "LINE_MARKERS_STACKED", "LINE_MARKERS_STACKED_100");
    }
    if (kind == "radarChart") {
      const pugi::xml_node style = child_named(plot, "radarStyle");
      if (!style) return "RADAR";
      if (attribute_value(style, "val") == "filled") return "RADAR_FILLED";
      return has_marker_none(plot) ? "RADAR" : "RADAR_MARKERS";
    }
    if (kind == "scatterChart") {
      const std::string_view style = attribute_value(child_named(plot, "scatterStyle"), "val");
      const bool no_markers = has_marker_none(plot);
      // A series whose line has no fill makes the chart one of points alone, so this is tested
      // before the markers are considered.
      if (style == "lineMarker") {
        bool no_line = false;
        for (pugi::xml_node series : plot.children())
          if (name_of(series) == "ser" && child_named(child_named(child_named(series, "spPr"), "ln"), "noFill")) no_line = true;
        if (no_line) return "XY_SCATTER";
        return no_markers ? "XY_SCATTER_LINES_NO_MARKERS" : "XY_SCATTER_LINES";
      }
      if (style == "smoothMarker") return no_markers ? "XY_SCATTER_SMOOTH_NO_MARKERS" : "XY_SCATTER_SMOOTH";
      return "XY_SCATTER";
    }
    return std::nullopt;
  }

  // Points of a data reference or literal: ptCount positions, each the text of its c:v. The
  // count is what the file claims; the points are its data. A count far beyond the points given
  // would only make room for nothing: the positions then reach the last point given, as long as
  // the positions up to it stay within a table side of the points they hold (a point placed
  // beyond that is left out).
  struct Points {
    // nullopt marks a position without a point, whereas a point without a "v" child holds an empty
    // string. Later code treats the two differently: the first is a gap, the second a value that
    // is not a number.
    std::vector<std::optional<std::string>> values;
    std::uint64_t given = 0;  // the points the file gives at positions laid out
  };

  // One past the last position of a point within `count` that keeps the positions up to it
  // within a table side of the points they hold.
  static std::uint64_t reach_of_points(pugi::xml_node cache, std::uint64_t count) {
    std::vector<std::uint64_t> indices;
    for (pugi::xml_node point : cache.children())
      if (name_of(point) == "pt")
        if (const std::uint64_t index = unsigned_attribute(point, "idx", count); index < count) indices.push_back(index);
    std::sort(indices.begin(), indices.end());
    // Repeated indices must go, or `held` would count the same position twice and let the reach
    // grow too far.
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    std::uint64_t reach = 0;
    // With points at 0, 1 and 20000, the first two pass and the third fails, as 20000 is not below
    // 3 + 16384, so the reach is 2. The indices are distinct and ascending, so index minus `held`
    // cannot shrink: after one failure the later ones fail too, and no break is needed.
    for (size_t held = 1; held <= indices.size(); ++held)
      if (indices[held - 1] < held + kMaxTableSide) reach = indices[held - 1] + 1;
    return reach;
  }

  static Points points(pugi::xml_node data) {
    pugi::xml_node cache;
    // The cache is found through its point count, so references and literals, of text or numbers,
    // need no separate handling.
    for_each_descendant(data, "ptCount", [&](pugi::xml_node hit) {
      if (!cache) cache = hit.parent();
    });
    Points out;
    if (!cache) return out;
    // Must be read before `cache` may move to a level below, because the count stands beside the
    // levels and not inside them.
    const std::uint64_t count = unsigned_attribute(child_named(cache, "ptCount"), "val", 0);
    // Multi-level categories keep their points per level; the first level holds the labels.
    if (!child_named(cache, "pt") && child_named(cache, "lvl")) cache = child_named(cache, "lvl");
    std::uint64_t given = 0;
    for (pugi::xml_node point : cache.children()) given += name_of(point) == "pt";
    // A count of 10 with 3 points gives 10 positions, 7 of them empty. A count of 1000000 with
    // points 0, 1 and 2 exceeds 3 + 16384, so the positions end at 3.
    const std::uint64_t positions = count <= given + kMaxTableSide ? count : reach_of_points(cache, count);
    out.values.resize(positions);
    for (pugi::xml_node point : cache.children()) {
      if (name_of(point) != "pt") continue;
      // A point without an index gets `positions` as its index and is dropped by the next test, as
      // is one placed past the end.
      const std::uint64_t index = unsigned_attribute(point, "idx", positions);
      if (index >= positions) continue;
      // Has to run before the assignment below: it adds one only while the position is still
      // empty. Of points sharing an index the last text stands, but they count once.
      out.given += !out.values[index];
      out.values[index] = child_named(point, "v").child_value();
    }
    return out;
  }

  // What a chart lays out is bounded by what its file gives: the positions its counts declare
  // and the value cells of the table its categories and series make may exceed the points given by
  // at most one table side in all. A count repeated over many series would otherwise make
  // millions of empty cells out of a few bytes; such a chart is read as one that cannot be laid
  // out, before its room is taken.
  void read_plot_data(pugi::xml_node plot, PptxChart& out) const {
    bool first_series = true;
    std::uint64_t declared = 0;
    std::uint64_t given = 0;
    const auto take = [&](const Points& read) {
      declared += read.values.size();
      given += read.given;
    };
    // Both measures are needed. With 1000 labels and series that give no points, the declared
    // positions stay at 1000 while the value cells grow by 1000 per series; the 18th makes 18000,
    // more than 1000 + 16384, and is refused.
    const auto within_bounds = [&] {
      const std::uint64_t cells = out.categories.size() * out.series.size();  // value cells
      const std::uint64_t laid_out = std::max(declared, cells);
      if (laid_out <= given + kMaxTableSide) return true;
      // Replaces an earlier message about a bad value, since the series that message spoke of are
      // dropped next. The categories stay.
      out.data_error = "the chart would lay out " + std::to_string(laid_out) + " cells but holds " +
                       std::to_string(given) + " points";
      out.series.clear();
      return false;
    };
    for (pugi::xml_node series : plot.children()) {
      if (name_of(series) != "ser") continue;
      if (first_series) {
        first_series = false;
        // Categories are taken from the first series alone; those repeated in later series are not
        // read. A position without a label becomes an empty string to keep labels and values
        // aligned.
        Points labels = points(child_named(series, "cat"));
        take(labels);  // one cache alone stays within a table side of its points
        for (auto& label : labels.values) out.categories.push_back(label.value_or(""));
      }
      PptxSeries entry;
      const pugi::xml_node text = child_named(series, "tx");
      // The first "v" below "tx" serves both a name typed in directly and the cached text of a
      // cell reference.
      if (const pugi::xml_node value = first_descendant(text, "v")) entry.name = value.child_value();
      pugi::xml_node values = child_named(series, "val");
      // Scatter and bubble series keep their values under "yVal"; their x values are not read.
      if (!values) values = child_named(series, "yVal");
      Points read = points(values);
      for (auto& point : read.values) {
        if (!point) {
          entry.values.emplace_back();
          continue;
        }
        const std::optional<double> number = parse_number(*point);
        // The first bad value is the one reported. It is stored as nullopt like a gap, so the
        // values after it keep their positions.
        if (!number && out.data_error.empty()) out.data_error = "could not convert string to float: '" + *point + "'";
        entry.values.push_back(number);
      }
      out.series.push_back(std::move(entry));
      take(read);
      // Checked after each series, with that series already in `out.series`, so a chart with many
      // series is stopped at the one that passes the bound.
      if (!within_bounds()) return;
    }
  }

  PptxPresentation& owner_;
  std::string part_;
  std::map<std::string, Relationship> relationships_;
};

PptxPresentation::PptxPresentation(const std::string& path, OfficeLimits limits)
    : path_(path), limits_(limits), package_(std::make_unique<ZipPackage>(path, limits.package)) {
  std::string main_part;
  for (const auto& relationship : package_->relationships(""))
    if (!relationship.external && relationship_type_is(relationship.type, "officeDocument")) {
      main_part = relationship.target;
      break;
    }
  if (main_part.empty()) throw ValueError("File is not a presentation: '" + path_ + "' has no main part");
  pugi::xml_document document;
  load_xml_part(*package_, main_part, limits_.max_xml_part_size, document, "presentation");
  // External relationships are left out, so a slide entry pointing outside the package ends in the
  // error below.
  std::map<std::string, std::string> targets;
  for (const auto& relationship : package_->relationships(main_part))
    if (!relationship.external) targets.emplace(relationship.id, relationship.target);
  // The order of this list is the presentation order; part names such as slide1.xml need not
  // follow it.
  for (pugi::xml_node slide : child_named(document.document_element(), "sldIdLst").children()) {
    if (name_of(slide) != "sldId") continue;
    // A slide entry has two attributes with the local name "id": a plain number and the prefixed
    // relationship id. Only the prefixed one leads to a part.
    const auto it = targets.find(std::string(prefixed_attribute_value(slide, "id")));
    if (it == targets.end())
      throw ValueError("Presentation '" + path_ + "' lists a slide without a part ('" +
                       std::string(prefixed_attribute_value(slide, "id")) + "')");
    slide_parts_.push_back(it->second);
  }
}

PptxPresentation::~PptxPresentation() = default;

// Not const, because reading adds to the presentation's picture and table cell counters, which are
// not reset between calls.
PptxSlide PptxPresentation::read_slide(size_t index, bool read_hidden_shapes) {
  pugi::xml_document document;
  // at() throws std::out_of_range for an index past the last slide, which is why plain indexing is
  // enough further down.
  load_xml_part(*package_, slide_parts_.at(index), limits_.max_xml_part_size, document, "sld");
  PptxSlide out;
  const pugi::xml_node root = document.document_element();
  // A slide without the attribute is visible.
  out.hidden = has_attribute(root, "show") && !boolean_attribute(root, "show", true);
  // The part had to be parsed to learn this, but pictures, charts and tables are not touched, so a
  // skipped slide uses up none of the media or table cell limits.
  if (out.hidden && !read_hidden_shapes) return out;
  SlideReader reader(*this, slide_parts_[index]);
  reader.shapes(child_named(child_named(root, "cSld"), "spTree"), out.shapes, 0);
  return out;
}

}  // namespace sorvane::platform::ooxml

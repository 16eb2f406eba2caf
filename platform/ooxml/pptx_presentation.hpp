#pragma once
// A PowerPoint presentation as the slide view a loader needs: for each slide its `show`
// attribute and its shapes in document order (members of groups in place of the group), each
// shape with its text frame (paragraphs of runs with their link addresses), its placeholder
// type, its picture (embedded bytes and click address), its table grid with merge spans, or
// its chart (title, type name, first plot's categories and series).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ooxml/xml_part.hpp"
#include "platform/ooxml/zip_package.hpp"

namespace sorvane::platform::ooxml {

struct PptxRun {
  std::string text;
  // The run's link address (external targets only); nullopt when it has none.
  std::optional<std::string> address;
  // Set when the run names a link that cannot be resolved.
  std::optional<std::string> link_error;
};

struct PptxParagraph {
  // Text runs, fields (their current text) and line breaks ("\n"), in order.
  std::vector<PptxRun> runs;
  std::string text() const;
};

struct PptxTextFrame {
  std::vector<PptxParagraph> paragraphs;
  // The paragraphs' texts joined by line feeds.
  std::string text() const;
};

struct PptxTableCell {
  std::string text;
  bool is_merge_origin = false;
  bool is_spanned = false;
  std::uint64_t span_height = 1;
  std::uint64_t span_width = 1;
};

struct PptxTable {
  size_t row_count = 0;
  size_t column_count = 0;
  // cells[r][c] for every grid position (a row missing cells is padded with empty ones).
  std::vector<std::vector<PptxTableCell>> cells;
};

struct PptxSeries {
  std::string name;
  std::vector<std::optional<double>> values;
};

struct PptxChart {
  bool has_title = false;
  std::string title;  // the title's text when it has one
  size_t plot_count = 0;
  // The type name of the first plot ("COLUMN_CLUSTERED"); nullopt with `type_error` set when
  // the chart has no plot or its first plot is of a kind without a type name.
  std::optional<std::string> chart_type;
  std::string type_error;
  // Categories and series of the first plot.
  std::vector<std::string> categories;
  std::vector<PptxSeries> series;
  // Set when a value of the first plot is not a number, or when its series would lay out far more
  // cells than the points they give.
  std::string data_error;
};

struct PptxShape {
  bool has_text_frame = false;
  PptxTextFrame text_frame;
  bool is_placeholder = false;
  std::string placeholder_type;  // "TITLE", "CENTER_TITLE", "BODY", ... for placeholders
  bool is_picture = false;
  std::optional<std::string> image;  // the embedded bytes; nullopt for a linked-only picture
  std::optional<std::string> click_address;
  bool has_table = false;
  PptxTable table;
  bool has_chart = false;
  PptxChart chart;
};

struct PptxSlide {
  bool hidden = false;  // show="0" or show="false"
  std::vector<PptxShape> shapes;
};

class PptxPresentation {
 public:
  // OSError for a missing file; ValueError for a file that is not a presentation.
  explicit PptxPresentation(const std::string& path, OfficeLimits limits = {});
  ~PptxPresentation();
  PptxPresentation(const PptxPresentation&) = delete;
  PptxPresentation& operator=(const PptxPresentation&) = delete;

  size_t slide_count() const { return slide_parts_.size(); }
  // The slide at `index` in presentation order; the shapes of a hidden slide are read only when
  // `read_hidden_shapes` is true. ValueError for malformed or missing parts and for content
  // beyond the limits.
  PptxSlide read_slide(size_t index, bool read_hidden_shapes = true);

 private:
  std::string path_;
  OfficeLimits limits_;
  std::unique_ptr<ZipPackage> package_;
  std::vector<std::string> slide_parts_;
  std::uint64_t media_bytes_ = 0;
  std::uint64_t table_cells_ = 0;

  friend class SlideReader;
};

}  // namespace sorvane::platform::ooxml

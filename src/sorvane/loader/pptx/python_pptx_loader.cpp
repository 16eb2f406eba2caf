/*
 * Turns the shapes of a PowerPoint file into text, image, table and chart elements, slide by
 * slide, handing each element to a sink as soon as its shape is read. The load sends every shape
 * to one dispatcher, which picks a single extractor by what the shape holds. Extractors and their
 * replaceable helpers are called through the step table, so that a derived class's replacement
 * takes effect inside a load. While a load runs, a thread-local record lends its logger to the
 * steps; a step called outside a load looks one up itself.
 */
#include "sorvane/loader/pptx/python_pptx_loader.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "platform/dataframe/pipe_table.hpp"
#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "base/json_values.hpp"
#include "sorvane/model/media.hpp"
#include "base/base64.hpp"
#include "base/python_text.hpp"

namespace sorvane::loader::pptx {

namespace {

// Copies the metadata into a new object, so that what an extractor adds stays out of the metadata
// shared by the slide's other shapes. The three fields given to the constructor are skipped in the
// loop, which carries over only the rest.
model::ElementMetadata extended(const model::ElementMetadata& metadata) {
  model::ElementMetadata out(metadata.source(), metadata.source_type(), metadata.loaded_datetime());
  for (const auto& [key, value] : metadata.model_dump().items())
    if (key != "source" && key != "source_type" && key != "loaded_datetime") out.set(key, value);
  return out;
}

Json table_json(const Table& table) {
  Json out = Json::array();
  for (const auto& row : table) out.push_back(Json(row));
  return out;
}

// The chart's title as the chart shows it, or the placeholder title.
std::string chart_title(const platform::ooxml::PptxChart& chart) {
  if (!chart.has_title) return std::string(UNTITLED_CHART);
  const std::string_view title = base::strip_space(chart.title);
  // A title of nothing but white space counts as missing.
  return title.empty() ? std::string(UNTITLED_CHART) : std::string(title);
}

// The logger of the load running on this thread, with the loader it serves.
struct LoadLogger {
  const PythonPPTXLoader* loader = nullptr;
  const PythonPPTXLoader::Logger* logger = nullptr;
};
// Each thread has its own record, so loads on different threads do not see each other's logger.
// The pointers own nothing: they hold only while the scope that set them is alive.
thread_local LoadLogger current_load_logger;

// Hands `logger` to the steps `loader` runs on this thread until the scope ends.
class LoadLoggerScope {
 public:
  // The record found is saved before it is replaced. A load started inside another on the same
  // thread thus writes to its own logger, and the outer load gets its logger back when the inner
  // scope ends.
  LoadLoggerScope(const PythonPPTXLoader& loader, const PythonPPTXLoader::Logger& logger)
      : outer_(current_load_logger) {
    current_load_logger = {&loader, &logger};
  }
  ~LoadLoggerScope() { current_load_logger = outer_; }
  // A copy would put the outer record back a second time, at the end of its own life.
  LoadLoggerScope(const LoadLoggerScope&) = delete;
  LoadLoggerScope& operator=(const LoadLoggerScope&) = delete;

 private:
  LoadLogger outer_;
};

// The logger a step of `loader` writes to: its load's, else one looked up for the step.
class StepLogger {
 public:
  // The loader is compared by address, so a step run on another loader object during a load does
  // not write to that load's logger.
  explicit StepLogger(const PythonPPTXLoader& loader) {
    if (current_load_logger.loader == &loader) {
      logger_ = current_load_logger.logger;
    } else {
      own_.emplace(loader.class_logger());
      // The pointer may lead into this object's own member, so a StepLogger is used in place, as a
      // local or a temporary, and not copied.
      logger_ = &*own_;
    }
  }
  const PythonPPTXLoader::Logger* operator->() const { return logger_; }

 private:
  std::optional<PythonPPTXLoader::Logger> own_;
  const PythonPPTXLoader::Logger* logger_ = nullptr;
};

// Checks that the value can be converted to a Table of strings. An empty list passes, and so do
// empty rows and rows of unequal length.
bool is_text_table(const Json& table) {
  if (!table.is_array()) return false;
  for (const Json& row : table) {
    if (!row.is_array()) return false;
    for (const Json& cell : row)
      if (!cell.is_string()) return false;
  }
  return true;
}

}  // namespace

// The flag decides which slides yield elements, so results with and without hidden slides must not
// share a cache key.
AttributeMap PythonPPTXLoader::attribute_map() const {
  return {{"include_hidden_slides", held_json_stable_value(Json(include_hidden_slides_))}};
}

// Runs the same path as load_each and collects what it sends; the earlier loader's elements play
// no part.
Json PythonPPTXLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  return gather_elements([&](const ElementSink& sink) { load_each(source, options, sink); });
}

void PythonPPTXLoader::load_each(const std::string& source, const Json& options, const ElementSink& sink) {
  // The extension is checked before the logger is looked up or the file opened.
  validate_file_extension(source, {"PPTX"}, "PythonPPTX Loader");
  const Logger logger = class_logger();
  // Declared after the logger it points to, so it is destroyed first and no step is left with a
  // dangling pointer.
  const LoadLoggerScope scope(*this, logger);
  logger.info("Loading PPTX from source: " + source +
              ", hidden slides included: " + (include_hidden_slides_ ? "True" : "False"));
  platform::ooxml::PptxPresentation presentation(source);
  const model::ElementMetadata base =
      create_base_element_metadata(metadata_source(source, options), std::string(model::PPTX));
  for (size_t index = 0; index < presentation.slide_count(); ++index) {
    const platform::ooxml::PptxSlide slide = presentation.read_slide(index, include_hidden_slides_);
    // A skipped slide still uses up its number: with the second of three slides hidden, the
    // elements carry slide numbers 1 and 3.
    if (slide.hidden && !include_hidden_slides_) {
      logger.debug("Skipping hidden slide " + std::to_string(index + 1));
      continue;
    }
    // Built afresh from the base for each slide, so nothing set for one slide carries over to the
    // next.
    model::ElementMetadata slide_metadata(base.source(), base.source_type(), base.loaded_datetime());
    slide_metadata.set("slide_number", static_cast<std::int64_t>(index + 1));
    for (const auto& shape : slide.shapes) {
      base::poll_stop();  // a slide of many shapes
      // Elements leave at once, so the sink already holds those of earlier shapes if a later one
      // raises.
      for (auto& element : common::call_step<&PythonPPTXLoader::extract_shape_elements>(*this, shape, slide_metadata))
        sink(std::move(element).to_dict());
    }
  }
}

// The first matching kind wins, in the order text, picture, table, chart, so a picture with text
// in its frame gives a text element only. A frame with blank text does not count and the later
// kinds are still tried. A shape of no known kind gives an empty list.
std::vector<model::Element> PythonPPTXLoader::extract_shape_elements(const platform::ooxml::PptxShape& shape,
                                                                     const model::ElementMetadata& shape_metadata) const {
  const StepLogger logger(*this);
  if (shape.has_text_frame && !base::is_blank(shape.text_frame.text())) {
    logger->debug("Extracting text element.");
    return {common::call_step<&PythonPPTXLoader::extract_text_element>(*this, shape, shape_metadata)};
  }
  if (shape.is_picture) {
    logger->debug("Extracting image element.");
    return common::call_step<&PythonPPTXLoader::extract_image_element>(*this, shape, shape_metadata);
  }
  if (shape.has_table) {
    logger->debug("Extracting table element.");
    return {common::call_step<&PythonPPTXLoader::extract_table_element>(*this, shape.table, shape_metadata)};
  }
  if (shape.has_chart) {
    logger->debug("Extracting chart element.");
    return {common::call_step<&PythonPPTXLoader::extract_chart_element>(*this, shape.chart, shape_metadata)};
  }
  return {};
}

std::string PythonPPTXLoader::convert_hyperlink_to_markdown(const PythonPPTXLoader*, const std::string& content,
                                                            const std::string& link) {
  return hyperlink_markdown(content, link);
}

// The text "Docs" with the link "a.html" gives "[Docs](a.html)".
std::string PythonPPTXLoader::hyperlink_markdown(std::string_view content, std::string_view link) {
  std::string out = "[";
  out += content;
  out += "](";
  out += link;
  out += ")";
  return out;
}

// Makes one line of each paragraph that is not blank. The paragraphs "Title", " " and "See "
// followed by a run "docs" linked to "x.html" give "Title\nSee [docs](x.html)", with links
// ["x.html"].
model::Element PythonPPTXLoader::extract_text_element(const platform::ooxml::PptxShape& text_shape,
                                                      const model::ElementMetadata& text_metadata) const {
  const StepLogger logger(*this);
  std::vector<std::string> lines;
  Json links = Json::array();
  for (const auto& paragraph : text_shape.text_frame.paragraphs) {
    base::poll_stop();  // a text box of many paragraphs
    if (base::is_blank(paragraph.text())) continue;
    std::string line;
    for (const auto& run : paragraph.runs) {
      // A link that could not be read costs only the link: the warning is logged and the run's
      // text is kept below.
      if (run.link_error) {
        logger->warning("Failed to extract hyperlink for run text '" + run.text + "': " + *run.link_error +
                        ". Falling back to plain text.");
      }
      if (!run.link_error && run.address && !run.address->empty()) {
        line += common::call_step<&PythonPPTXLoader::convert_hyperlink_to_markdown>(*this, run.text, *run.address);
        // Addresses are kept in reading order, and one used twice is listed twice.
        links.push_back(*run.address);
      } else {
        line += run.text;
      }
    }
    lines.push_back(std::move(line));
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  model::ElementMetadata metadata = extended(text_metadata);
  // Without links the key is left out rather than set to an empty list.
  if (!links.empty()) metadata.set("links", std::move(links));
  if (text_shape.is_placeholder && !text_shape.placeholder_type.empty())
    metadata.set("placeholder", text_shape.placeholder_type);
  return model::Element(std::move(text), std::string(model::UNCATEGORIZED_TEXT), std::move(metadata));
}

// Gives no element without embedded image data, one for a plain picture and two for a picture with
// a click address. With the media id "m1" and the link "x.html" these are the paragraph
// "[[m1]](x.html)" and then the image "[m1]".
std::vector<model::Element> PythonPPTXLoader::extract_image_element(const platform::ooxml::PptxShape& image,
                                                                    const model::ElementMetadata& image_metadata) const {
  if (!image.image) {
    StepLogger(*this)->debug("Skipping picture shape: no embedded image");
    return {};
  }
  const model::Media media{model::MediaType::IMAGE, base::base64_encode(*image.image), model::MediaContentType::BASE64};
  Json dumped = media.to_dict();
  // The same id stands in the text and in the metadata's media entry, which ties the reference to
  // its image. It is read here because the entry is moved away below.
  const std::string reference = "[" + dumped["media_id"].get<std::string>() + "]";
  model::ElementMetadata metadata = extended(image_metadata);
  metadata.set("media", Json::array({std::move(dumped)}));
  std::vector<model::Element> out;
  if (image.click_address && !image.click_address->empty())
    out.emplace_back(common::call_step<&PythonPPTXLoader::convert_hyperlink_to_markdown>(*this, reference, *image.click_address),
                     std::string(model::PARAGRAPH),
                     metadata);
  // The metadata may be moved only here, after the linked paragraph has taken its copy.
  out.emplace_back(reference, std::string(model::structure::IMAGE), std::move(metadata));
  return out;
}

// Repeats a merged cell's text in every cell it covers: an origin at row 0, column 0 with height 2
// and width 2 and the text "A" puts "A" into four cells. The loops index the cells by the table's
// row and column counts, so the reader must supply that many.
Table PythonPPTXLoader::normalize_table(const platform::ooxml::PptxTable& table) const {
  const size_t rows = table.row_count;
  const size_t columns = table.column_count;
  StepLogger(*this)->info("Normalizing table with " + std::to_string(rows) + " rows and " + std::to_string(columns) + " columns.");
  Table grid(rows, std::vector<std::string>(columns));
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns; ++c) {
      const platform::ooxml::PptxTableCell& cell = table.cells[r][c];
      // The origin flag is tested first, so a cell marked both origin and spanned still supplies
      // its text.
      if (!cell.is_merge_origin && cell.is_spanned) continue;  // filled from its origin
      const std::string text(base::strip_space(cell.text));
      // A span reaching past the grid is cut at its edge.
      const size_t last_row = static_cast<size_t>(std::min<std::uint64_t>(rows, r + cell.span_height));
      // With 4 columns, a cell at column 3 that spans 3 ends at min(4, 6) = 4 and fills column 3
      // alone.
      const size_t last_column = static_cast<size_t>(std::min<std::uint64_t>(columns, c + cell.span_width));
      for (size_t i = r; i < last_row; ++i)
        for (size_t j = c; j < last_column; ++j) grid[i][j] = text;
    }
  }
  return grid;
}

model::Element PythonPPTXLoader::extract_table_element(const platform::ooxml::PptxTable& table,
                                                       const model::ElementMetadata& table_metadata) const {
  // Merged cells are filled before trimming, so the trim sees their text and not the blanks the
  // merge left. The markdown and raw_table both come from this trimmed grid and so agree.
  const Table trimmed = trim_table_empty_cells(common::call_step<&PythonPPTXLoader::normalize_table>(*this, table));
  std::string text = platform::dataframe::to_markdown(trimmed);
  model::ElementMetadata metadata = extended(table_metadata);
  metadata.set("raw_table", table_json(trimmed));
  return model::Element(std::move(text), std::string(model::TABLE), std::move(metadata));
}

Json PythonPPTXLoader::build_raw_chart_table(const PythonPPTXLoader*, const Json& categories, const Json& series_data) {
  return raw_chart_table(categories, series_data);
}

// Puts the series side by side, one row for each category under a header. The categories Q1 and Q2
// with a series "A" holding only 2 give [["Category", "A"], ["Q1", "2"], ["Q2", ""]]. Values
// beyond the last category are left out.
Json PythonPPTXLoader::raw_chart_table(const Json& categories, const Json& series_data) {
  if (!categories.is_array()) throw TypeError("categories must be a list, not " + host_type_name(categories));
  if (!series_data.is_array()) throw TypeError("series_data must be a list, not " + host_type_name(series_data));
  const auto field = [](const Json& series, const char* key) -> const Json& {
    if (!series.is_object()) throw TypeError("a series record must be a mapping, not " + host_type_name(series));
    const auto found = series.find(key);
    if (found == series.end()) throw KeyError(key);
    return *found;
  };
  Json out = Json::array();
  Json header = Json::array({"Category"});
  for (const auto& series : series_data) header.push_back(field(series, "name"));
  out.push_back(std::move(header));
  for (size_t i = 0; i < categories.size(); ++i) {
    Json row = Json::array({categories[i]});
    for (const auto& series : series_data) {
      // Values are looked up and checked once per category, so with no categories a series without
      // them raises nothing, while a missing name has already raised in the header.
      const Json& values = field(series, "values");
      if (!values.is_array()) throw TypeError("the values of a series must be a list, not " + host_type_name(values));
      // Values as text, the way the host writes them: 2, 2.5, 10.0.
      row.push_back(i < values.size() && !values[i].is_null() ? display_text(values[i]) : std::string());
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Ends in one of three ways: the full table as markdown, a short note for a chart without data, or
// a fallback paragraph. Errors noted by the reader and exceptions of the table step lead to the
// fallback, so one bad chart does not end the load.
model::Element PythonPPTXLoader::extract_chart_element(const platform::ooxml::PptxChart& chart,
                                                       const model::ElementMetadata& chart_metadata) const {
  const StepLogger logger(*this);
  const std::string title = chart_title(chart);
  const auto fallback = [&](const std::string& error) {
    logger->warning("Chart extraction failed: " + error);
    // The fallback carries the metadata as it was passed in, so it has no chart_type even when the
    // type is known.
    return model::Element("[Unsupported Chart: " + title + "]", std::string(model::PARAGRAPH), chart_metadata);
  };
  if (!chart.chart_type) return fallback(chart.type_error);
  const std::string& type = *chart.chart_type;
  logger->debug("Extracting chart: " + title + " of type " + type);
  model::ElementMetadata metadata = extended(chart_metadata);
  metadata.set("chart_type", type);
  // Tested before the data error, so a chart with no plot or no categories is reported as empty
  // even if the reader also noted an error.
  if (chart.plot_count == 0 || chart.categories.empty()) {
    metadata.set("raw_chart_table", Json::array());
    return model::Element("[Chart: " + title + "]\nType: " + type + "\n(No data or empty plot)",
                          std::string(model::PARAGRAPH), std::move(metadata));
  }
  if (!chart.data_error.empty()) return fallback(chart.data_error);
  // Series and table grow with the chart, so they are held where dropping them takes no memory.
  Json series_data = Json::array();
  for (size_t i = 0; i < chart.series.size(); ++i) {
    Json values = Json::array();
    // A missing point stays in the list as null, so later values keep to their categories; the
    // table shows it as empty text.
    for (const auto& value : chart.series[i].values) values.push_back(value ? Json(*value) : Json());
    Json entry = Json::object();
    // Unnamed series are numbered from 0 by their place among all series: if only the second lacks
    // a name, it becomes "Series 1".
    entry["name"] = chart.series[i].name.empty() ? "Series " + std::to_string(i) : chart.series[i].name;
    entry["values"] = std::move(values);
    // Moved in from its owner: should the list fail to grow, the owner still drops it.
    series_data.push_back(std::move(entry));
  }
  Json categories = Json(chart.categories);
  Json raw;
  try {
    raw = common::call_step<&PythonPPTXLoader::build_raw_chart_table>(*this, categories, series_data);
  } catch (const std::bad_alloc&) {
    // This handler must stand before the next one: bad_alloc is a std::exception too and would
    // otherwise end as a fallback.
    throw;  // a lack of memory says nothing of the chart
  } catch (const std::exception& error) {
    // A replaced table step that raises, or answers what cannot be taken, costs this chart only.
    return fallback(error.what());
  }
  // Every cell is text when the table is ours (the reader's labels, names and numbers); a
  // subclass's table of another shape cannot be rendered and the chart falls back.
  if (!is_text_table(raw))
    return fallback(std::string(common::step_row<&PythonPPTXLoader::build_raw_chart_table>().name) +
                    " answered a raw chart table that is not a list of rows of texts");
  // The text is rendered from a converted copy of the table first, since the next line moves the
  // table into the metadata.
  std::string text = "[Chart: " + title + "]\n" + platform::dataframe::to_markdown(raw.get<Table>()) + "\n\nType: " + type;
  metadata.set("raw_chart_table", std::move(raw));
  return model::Element(std::move(text), std::string(model::PARAGRAPH), std::move(metadata));
}

}  // namespace sorvane::loader::pptx

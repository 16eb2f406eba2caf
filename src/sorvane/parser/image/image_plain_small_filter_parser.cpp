/*
 * Drops image elements whose picture has too little contrast or whose box is too small, and passes
 * the rest on in order. parse copies the settings once, so a setter called meanwhile does not
 * affect a running call. It then either walks the elements one by one through the replaceable
 * steps, or analyses the pictures on several threads first and decides afterwards. The built-in
 * decision is keep_decision on both paths, with only the source of the content verdict differing.
 * A thread-local record hands the copied settings to steps whose signatures have no room for them.
 */
#include "sorvane/parser/image/image_plain_small_filter_parser.hpp"

#include <cmath>
#include <utility>

#include "platform/concurrency/parallel_for.hpp"
#include "platform/logging/logger_manager.hpp"
#include "platform/multimodal/image_utils.hpp"
#include "platform/vips/picture.hpp"
#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "sorvane/parser/parser_values.hpp"
#include "base/python_text.hpp"

namespace sorvane::parser::image {

namespace {

const platform::logging::Logger& module_logger() {
  static const platform::logging::Logger logger =
      platform::logging::LoggerManager().get_logger("sorvane.parser.image.image_plain_small_filter_parser");
  return logger;
}

// A setting as the host prints it: 4, 4.5, True.
std::string setting_text(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_number_float()) return base::real_literal(value.get<double>());
  if (value.is_string()) return value.get<std::string>();
  return display_text(value);
}

// The constructor and setters store settings unchecked, so a value that is not a number raises
// TypeError only here, when a size is compared with it.
double number_of(const Json& value, const char* what) {
  double out = 0;
  if (!number_value(value, out))
    throw TypeError(std::string("'<' not supported between instances of '") + host_type_name_of_option(value) +
                    "' and '" + what + "'");
  return out;
}

}  // namespace

ImagePlainSmallFilterParser::ImagePlainSmallFilterParser(Json min_width, Json min_height, Json contrast_threshold)
    : settings_{std::move(min_width), std::move(min_height), std::move(contrast_threshold)} {}

// Returns a copy taken under the lock, so the caller can read it without holding the mutex. Each
// setter locks separately, so a reader may see the first of two changes without the second.
ImagePlainSmallFilterParser::Settings ImagePlainSmallFilterParser::settings() const {
  const std::lock_guard<std::mutex> lock(settings_mutex_);
  return settings_;
}
void ImagePlainSmallFilterParser::set_min_width(Json value) {
  const std::lock_guard<std::mutex> lock(settings_mutex_);
  settings_.min_width = std::move(value);
}
void ImagePlainSmallFilterParser::set_min_height(Json value) {
  const std::lock_guard<std::mutex> lock(settings_mutex_);
  settings_.min_height = std::move(value);
}
void ImagePlainSmallFilterParser::set_contrast_threshold(Json value) {
  const std::lock_guard<std::mutex> lock(settings_mutex_);
  settings_.contrast_threshold = std::move(value);
}

namespace {

// The settings a parse call read when it started, for the steps it calls on this thread.
struct CallSettings {
  // Both pointers are borrowed: the parser and settings must outlive the scope that sets them.
  const ImagePlainSmallFilterParser* parser = nullptr;
  const ImagePlainSmallFilterParser::Settings* settings = nullptr;
};
// Each thread has its own record, so worker threads do not see the one set by parse. For that
// reason the analysis gets the threshold as an argument.
thread_local CallSettings current_call;

// Sets the record for one parse call and puts the former one back at the end, also when an
// exception leaves the call. A parse started inside a step of another on the same thread therefore
// returns to the outer call's settings.
class CallSettingsScope {
 public:
  CallSettingsScope(const ImagePlainSmallFilterParser& parser, const ImagePlainSmallFilterParser::Settings& settings)
      : outer_(current_call) {
    current_call = {&parser, &settings};
  }
  ~CallSettingsScope() { current_call = outer_; }
  // A copy would restore the outer record a second time, possibly in the middle of a later call.
  CallSettingsScope(const CallSettingsScope&) = delete;
  CallSettingsScope& operator=(const CallSettingsScope&) = delete;

 private:
  CallSettings outer_;
};

}  // namespace

// The parser is compared because the record may belong to another instance whose step called this
// one. Outside a parse call the current settings are read under the lock.
ImagePlainSmallFilterParser::Settings ImagePlainSmallFilterParser::call_settings() const {
  if (current_call.parser == this) return *current_call.settings;
  return settings();
}

namespace {

// The first media content of an image element, or nullptr when it has none (or a malformed
// one, which the keep decision reports in its turn).
const std::string* first_media_content(const model::Element& element) {
  const Json* media = element.metadata.find("media");
  if (!media || !media->is_array() || media->empty()) return nullptr;
  const Json& first = (*media)[0];
  if (!first.is_object()) return nullptr;
  auto it = first.find("media_content");
  if (it == first.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

Json ImagePlainSmallFilterParser::parse(const Json& loaded_elements, const Json&) {
  std::vector<model::Element> elements = model::Element::read_element_list(loaded_elements);
  std::vector<model::Element> kept;
  kept.reserve(elements.size());
  const Settings settings = this->settings();
  // Declared after settings, so it is destroyed first and the record never points at a dead copy.
  const CallSettingsScope scope(*this, settings);
  // Pictures are analysed on several threads only when the keep decision and its tests are
  // ours (verdicts and log lines stay in list order); a subclass replacing a step gets the
  // plain walk, each step through the table.
  if (common::any_step_replaced<ImagePlainSmallFilterParser>(*this)) {
    for (auto& element : elements) {
      // Elements of other structures are kept without any test.
      if (element.structure == model::structure::IMAGE &&
          !common::call_step<&ImagePlainSmallFilterParser::should_keep_image_element>(*this, std::as_const(element)))
        continue;
      kept.push_back(std::move(element));
    }
    return model::Element::to_list_dict(std::move(kept));
  }
  // Fetching and decoding pictures dominates: analyse them all first, on a few threads.
  std::vector<const std::string*> contents(elements.size(), nullptr);
  std::vector<size_t> to_analyse;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].structure != model::structure::IMAGE) continue;
    contents[i] = first_media_content(elements[i]);
    // An image without usable content gets no job and keeps a default verdict. That verdict is not
    // read: keep_decision either skips the content test or throws for the malformed record.
    if (contents[i]) to_analyse.push_back(i);
  }
  std::vector<ContentVerdict> verdicts(elements.size());
  platform::concurrency::parallel_for(to_analyse.size(), platform::concurrency::worker_count(to_analyse.size()),
                                      [&](size_t job) {
                                        const size_t i = to_analyse[job];
                                        // Each job fills the slot of its own element: if only
                                        // elements 1 and 4 have content, jobs 0 and 1 write
                                        // verdicts 1 and 4. Analysis failures derived from
                                        // std::exception become verdicts, so one bad picture does
                                        // not stop the others.
                                        verdicts[i] = analyse_content(*contents[i], settings.contrast_threshold);
                                      });
  const auto& logger = module_logger();
  for (size_t i = 0; i < elements.size(); ++i) {
    model::Element& element = elements[i];
    if (element.structure == model::structure::IMAGE) {
      // The content argument is ignored, since the verdict was made from the same first media
      // record. Logging here instead of in the jobs keeps the lines in list order.
      const bool keep = keep_decision(element, settings, [&](const std::string&) {
        const ContentVerdict& verdict = verdicts[i];
        if (!verdict.log_line.empty()) logger.debug(verdict.log_line);
        return verdict.meaningful;
      });
      if (!keep) continue;
    }
    kept.push_back(std::move(element));
  }
  return model::Element::to_list_dict(std::move(kept));
}

bool ImagePlainSmallFilterParser::should_keep_image_element(const model::Element& element) {
  // The content test goes through the step table, so a replaced has_meaningful_content is used
  // even when this method is not replaced.
  return keep_decision(element, call_settings(), [this](const std::string& content) {
    return common::call_step<&ImagePlainSmallFilterParser::has_meaningful_content>(*this, content);
  });
}

// Tests content before size, so an image rejected for its content never has its coordinates
// checked, and malformed ones there raise nothing. Only the first media record counts.
template <class ContentTest>
bool ImagePlainSmallFilterParser::keep_decision(const model::Element& element, const Settings& settings,
                                                ContentTest&& content_test) {
  const Json& min_width = settings.min_width;
  const Json& min_height = settings.min_height;
  const auto& logger = module_logger();
  const Json* media = element.metadata.find("media");
  if (media && sorvane::is_truthy(*media)) {
    if (!media->is_array()) throw TypeError("metadata 'media' must be a list, not " + host_type_name(*media));
    // An empty list is not truthy, so a first entry exists here.
    const Json& first = (*media)[0];
    if (!first.is_object()) throw not_a_dictionary("a media record", first);
    if (!first.contains("media_content")) throw KeyError("media_content");
    const Json& content = first["media_content"];
    if (!content.is_string()) throw TypeError("media_content must be text, not " + host_type_name(content));
    if (!content_test(content.get_ref<const std::string&>())) {
      logger.debug("Image has insufficient meaningful content");
      return false;
    }
  }
  const Json* coordinates = element.metadata.find("coordinates");
  // Without coordinates there is no size to judge, so the image is kept.
  if (!coordinates || !sorvane::is_truthy(*coordinates)) return true;
  const auto [width, height] =
      common::call_step<&ImagePlainSmallFilterParser::calculate_image_dimensions>(*this, *coordinates);
  // The minimum itself is accepted: width 10 passes a minimum of 10, and 9 fails. When the width
  // fails, min_height is not converted, so a height setting that is not a number raises only for
  // images wide enough.
  if (static_cast<double>(width) < number_of(min_width, "int") ||
      static_cast<double>(height) < number_of(min_height, "int")) {
    logger.debug("Image too small: " + std::to_string(width) + "x" + std::to_string(height) + ", minimum: " +
                 setting_text(min_width) + "x" + setting_text(min_height));
    return false;
  }
  return true;
}

std::pair<int64_t, int64_t> ImagePlainSmallFilterParser::calculate_image_dimensions(const Json& coordinates) {
  if (!coordinates.is_array()) throw TypeError("coordinates must be a sequence, not " + host_type_name(coordinates));
  if (coordinates.size() > 4) throw ValueError("too many values to unpack (expected 4)");
  if (coordinates.size() < 4)
    throw ValueError("not enough values to unpack (expected 4, got " + std::to_string(coordinates.size()) + ")");
  double values[4];
  for (size_t i = 0; i < 4; ++i) {
    if (!number_value(coordinates[i], values[i]))
      throw TypeError("unsupported operand type(s) for -: '" + host_type_name_of_option(coordinates[i]) + "'");
  }
  // The order is both horizontal ends, then both vertical ends. [10, 50, 20, 45.9] gives width 40
  // and height 25.9, returned as 25 because the cast cuts the fraction. The absolute value lets
  // the ends come in either order.
  const double width = std::fabs(values[1] - values[0]);
  const double height = std::fabs(values[3] - values[2]);
  // Casting NaN or infinity to an integer is undefined in C++, so these are refused first.
  if (!std::isfinite(width) || !std::isfinite(height)) throw ValueError("cannot convert an infinite or NaN size to integer");
  return {static_cast<int64_t>(width), static_cast<int64_t>(height)};
}

bool ImagePlainSmallFilterParser::has_meaningful_content(const std::string& media_content) {
  // During a parse on this thread this uses the threshold that the call copied at its start,
  // otherwise the current one.
  const ContentVerdict verdict = analyse_content(media_content, call_settings().contrast_threshold);
  if (!verdict.log_line.empty()) module_logger().debug(verdict.log_line);
  return verdict.meaningful;
}

// Returns its log line instead of writing it, so the caller decides when it appears.
ImagePlainSmallFilterParser::ContentVerdict ImagePlainSmallFilterParser::analyse_content(
    const std::string& media_content, const Json& contrast_threshold) const {
  try {
    const std::string bytes = platform::multimodal::get_image_binary(media_content).first;
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> grey = platform::vips::grey_levels(bytes, width, height);
    // Grey levels run from 0 to 255, so a deviation of 51 gives the ratio 0.2.
    const double contrast_ratio = platform::vips::grey_standard_deviation(grey) / 255.0;
    double threshold = 0;
    // Thrown inside the try block, so a threshold that is not a number leads to a kept image and a
    // log line, not to an error for the caller.
    if (!number_value(contrast_threshold, threshold))
      throw TypeError("'<=' not supported between instances of 'float' and '" +
                      host_type_name_of_option(contrast_threshold) + "'");
    // Equality counts as too low, so a picture of one flat grey, with deviation 0, is dropped even
    // at threshold 0.
    if (contrast_ratio <= threshold) return {false, "Image has very low contrast: " + base::real_literal(contrast_ratio)};
    // The comparison matters for NaN: both tests are then false, and the verdict is not
    // meaningful, with no line of its own.
    return {contrast_ratio > threshold, {}};
  } catch (const std::exception& error) {
    // A picture that cannot be fetched or decoded is not dropped for its content; the size test
    // still applies to it.
    return {true, std::string("Failed to analyze image content, assuming meaningful: ") + error.what()};
  }
}

}  // namespace sorvane::parser::image

/*
 * Renders each page of a PDF to an image element and, when earlier elements are passed in, merges
 * their text and media into the pages they belong to. load checks the extension, the resolution
 * and the components before it opens the file, then builds the page elements and hands both lists
 * to the combining step, which a host's subclass may replace. combine does the merging for the
 * static helper and the member alike; they differ only in the deduplication they pass. The
 * resolution is the setting kept between loads, read and written under a mutex.
 */
#include "sorvane/loader/pdf/pdf_page_loader.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "platform/pdf/document.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/loader/pdf/pymupdf_pages.hpp"
#include "sorvane/loader/pdf/pymupdf_utils.hpp"
#include "base/json_values.hpp"
#include "base/python_text.hpp"

namespace sorvane::loader::pdf {

namespace {

// The value as the host would print it in a message.
std::string value_text(const Json& value) {
  // Quoting keeps the text "2" apart from the number 2 in the error message.
  if (value.is_string()) return base::quoted_literal(value.get_ref<const std::string&>());
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  if (value.is_number_float()) return base::real_literal(value.get<double>());
  return display_text(value);
}

// The page (1-based) a component belongs to, or 0 when its page_number names no page of
// 1..page_count.
size_t page_of(const Json& page_number, size_t page_count) {
  if (!page_number.is_number() || page_number.is_boolean()) return 0;
  const double value = page_number.get<double>();
  // The negated range test also turns away NaN, and it comes before the cast so that the value
  // fits. With three pages, 2 and 2.0 give page 2, while 0, 2.5 and 4 give 0.
  if (!(value >= 1 && value <= static_cast<double>(page_count)) || std::floor(value) != value) return 0;
  return static_cast<size_t>(value);
}

}  // namespace

// The value is stored as given; load passes it to checked_dpi, so a bad one is reported there and
// not here.
PDFPageLoader::PDFPageLoader(Json dpi) : dpi_(std::move(dpi)) {}

Json PDFPageLoader::dpi() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller's value does not change when another thread
  // sets a new one.
  return dpi_;
}

void PDFPageLoader::set_dpi(Json value) {
  std::lock_guard lock(mutex_);
  dpi_ = std::move(value);
}

AttributeMap PDFPageLoader::attribute_map() const { return {{"dpi", held_json_stable_value(dpi())}}; }

Json PDFPageLoader::_deduplicate_media(const Json& media_list) {
  if (!media_list.is_array()) throw TypeError("media must be a list, not " + host_type_name(media_list));
  Json out = Json::array();
  std::unordered_set<std::string> seen;
  for (const Json& media : media_list) {
    if (!media.is_object()) throw not_a_dictionary("a media record", media);
    const auto id = media.find("media_id");
    // The first record with a given id wins and the order is kept. Records whose id is missing or
    // falsy are all kept, as they cannot be told to be duplicates. The key is the id's JSON text,
    // in which the string "1" has quotes and so differs from the number 1.
    if (id != media.end() && is_truthy(*id) && !seen.insert(id->dump()).second) continue;
    out.push_back(media);
  }
  return out;
}

std::vector<model::Element> PDFPageLoader::_combine_page_and_component_elements(
    const std::vector<model::Element>& page_elements, const std::vector<model::Element>& component_elements) {
  // Passes the built-in deduplication directly: without an object there is no replaced step to
  // ask.
  return combine(page_elements, component_elements, &_deduplicate_media);
}

std::vector<model::Element> PDFPageLoader::combine_page_and_component_elements(
    const std::vector<model::Element>& page_elements, const std::vector<model::Element>& component_elements) const {
  return combine(page_elements, component_elements, [this](const Json& media) {
    constexpr auto step = &PDFPageLoader::deduplicate_media;
    // Runs once per page, on the page's own records followed by those of its components.
    Json kept = common::call_step<step>(*this, media);
    // The page's media records: a replacement's answer is held to a list of them.
    const bool records = kept.is_array() && std::all_of(kept.begin(), kept.end(), [](const Json& m) { return m.is_object(); });
    if (!records)
      throw TypeError(std::string(common::step_row<step>().name) + " returned " + host_type_name(kept) +
                      ", expected list[dict]");
    return kept;
  });
}

std::vector<model::Element> PDFPageLoader::combine(const std::vector<model::Element>& page_elements,
                                                   const std::vector<model::Element>& component_elements,
                                                   const std::function<Json(const Json&)>& deduplicate) {
  // Components by page, each page's in their order; every component must name a page.
  std::vector<std::vector<const model::Element*>> by_page(page_elements.size() + 1);
  // by_page has one slot more than there are pages, so a 1-based page number indexes it directly
  // and slot 0 stays empty. All components are checked in this loop before any page is put
  // together, so a bad one fails the merge with nothing built.
  for (const model::Element& component : component_elements) {
    const Json* page_number = component.metadata.find("page_number");
    if (!page_number) throw AttributeError("'ElementMetadata' object has no attribute 'page_number'");
    const size_t page = page_of(*page_number, page_elements.size());
    if (page == 0)
      throw ValueError("A loaded element has page_number " + value_text(*page_number) + ", but the document has " +
                       std::to_string(page_elements.size()) + " page" + (page_elements.size() == 1 ? "" : "s"));
    by_page[page].push_back(&component);
  }

  std::vector<model::Element> out;
  out.reserve(page_elements.size() + component_elements.size());
  for (size_t index = 0; index < page_elements.size(); ++index) {
    const auto& components = by_page[index + 1];
    model::Element page = page_elements[index];
    // The blank line is added even when the page has no components. A page text "P" with
    // components "a" and "b" becomes "P\n\na\nb", and "P\n\n" without them.
    std::string text = page.text + "\n\n";
    Json media = Json::array();
    // The page's own records go in first, so in the built-in deduplication they win over a
    // component's record with the same id.
    if (const Json* own = page.metadata.find("media")) media = *own;
    for (size_t i = 0; i < components.size(); ++i) {
      if (i) text += '\n';
      text += components[i]->text;
      if (const Json* extra = components[i]->metadata.find("media")) {
        // Looping over a JSON object would give its values as if they were records, so anything
        // but a list is refused first.
        if (!extra->is_array()) throw TypeError("media must be a list, not " + host_type_name(*extra));
        for (const Json& item : *extra) media.push_back(item);
      }
    }
    page.text = std::move(text);
    // Sets the key even on a page that had none, then with an empty list if no component brings
    // media. The components' own media lists are not touched.
    page.metadata.set("media", deduplicate(media));
    out.push_back(std::move(page));
    // Each page is followed at once by its components in their given order, so every component
    // appears exactly once in the result.
    for (const model::Element* component : components) out.push_back(*component);
  }
  return out;
}

Json PDFPageLoader::load(const std::string& source, const Json& loaded_elements, const Json& options) {
  validate_file_extension(source, {"PDF"}, "PDF Page Loader");
  const model::ElementMetadata base =
      create_base_element_metadata(metadata_source(source, options), std::string(model::PDF));
  // Read once, so a set_dpi during the load cannot give the pages different resolutions. The
  // this-> is needed because the new local variable already hides the method in its own
  // initializer.
  const double dpi = checked_dpi(this->dpi(), "dpi");
  // Components are read before the file is opened: bad ones fail the load at once.
  const bool merge = is_truthy(loaded_elements);
  // A falsy value means there is nothing to merge, so only a truthy value that is not a list
  // raises.
  if (merge && !loaded_elements.is_array())
    throw TypeError("loaded_elements must be a list of elements, not " + host_type_name(loaded_elements));
  const std::vector<model::Element> components =
      merge ? model::Element::from_list_dict(loaded_elements) : std::vector<model::Element>{};

  std::vector<model::Element> pages;
  {
    // The inner scope closes the document before the combining step runs, which may be a host's
    // code.
    platform::pdf::Document document(source);
    pages.reserve(static_cast<size_t>(document.page_count()));
    for (int index = 0; index < document.page_count(); ++index) {
      platform::pdf::Page page = document.page(index);
      // The page number is 1-based here, the same counting by which combine matches components to
      // pages.
      pages.push_back(create_page_element(convert_page_to_image_base64(page, dpi), index + 1, page.rect().width(),
                                          page.rect().height(), base, model::PAGE));
    }
  }
  // Without components combine is skipped, so the page texts do not get the added blank line.
  if (!merge) return model::Element::to_list_dict(std::move(pages));
  return model::Element::to_list_dict(
      common::call_step<&PDFPageLoader::combine_page_and_component_elements>(*this, pages, components));
}

}  // namespace sorvane::loader::pdf

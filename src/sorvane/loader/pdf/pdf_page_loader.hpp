#pragma once
// Loads every page of a PDF file as one page element holding a PNG image of the whole page,
// and folds into each page the elements that earlier loaders of a pipeline made for it.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sorvane/common/step_table.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::loader::pdf {

class PDFPageLoader : public BaseLoader {
 public:
  // `dpi` (the resolution of the page images) is kept as given and checked when a load runs.
  explicit PDFPageLoader(Json dpi = 150);

  // `source` is the path of a PDF file (extension pdf in any case, else
  // UnsupportedFileExtensionError before anything else); the option original_source names
  // the document in the metadata. Without `loaded_elements` (null or empty) the result is the
  // page elements alone. Otherwise each page element is followed by the loaded elements of its
  // page, in their order, and takes in their texts and media (see
  // _combine_page_and_component_elements). ValueError for a dpi that is no positive number,
  // before the file is opened; OSError for a missing file, PDFDocumentError for one that is no
  // readable PDF; the document is closed before the merge, on every path.
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override;
  std::string type_name() const override { return "PDFPageLoader"; }
  AttributeMap attribute_map() const override;

  Json dpi() const;
  void set_dpi(Json value);

  // Each page element (copied) followed by the components of its page. Components are
  // grouped by their metadata page_number, keeping their order within a page; the copy's text
  // becomes its own text, "\n\n" and the components' texts joined by "\n", and its media its
  // own followed by the components', without repeated media ids. AttributeError for a
  // component without page_number, ValueError for a page number no page element has, TypeError
  // for media that are not a list of dictionaries. Components themselves are not changed.
  static std::vector<model::Element> _combine_page_and_component_elements(
      const std::vector<model::Element>& page_elements, const std::vector<model::Element>& component_elements);
  // The media in order, without the records whose non-empty media_id came before; records
  // without one (or with an empty one) are all kept.
  static Json _deduplicate_media(const Json& media_list);

  // The two steps as `load` runs them: the merge deduplicates each page's media through
  // `deduplicate_media`, and a host's subclass may replace either (the table after the class).
  std::vector<model::Element> combine_page_and_component_elements(
      const std::vector<model::Element>& page_elements, const std::vector<model::Element>& component_elements) const;
  Json deduplicate_media(const Json& media_list) const { return _deduplicate_media(media_list); }

 private:
  static std::vector<model::Element> combine(const std::vector<model::Element>& page_elements,
                                             const std::vector<model::Element>& component_elements,
                                             const std::function<Json(const Json&)>& deduplicate);

  mutable std::mutex mutex_;  // the host may change the setting while a load runs
  Json dpi_;
};

}  // namespace sorvane::loader::pdf

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::pdf::PDFPageLoader> = step_table(
    step<&loader::pdf::PDFPageLoader::combine_page_and_component_elements>(
        "_combine_page_and_component_elements", {"page_elements", "component_elements"}),
    step<&loader::pdf::PDFPageLoader::deduplicate_media>("_deduplicate_media", {"media_list"}));

}  // namespace sorvane::common

/*
 * Picks the parser kind from the source type recorded in the first loaded element. The source may
 * be the path of a JSON file or the loaded value itself; route turns either into elements and
 * looks the type up in the table the constructor fills. Unusable input is logged as a warning and
 * answered as uncategorized, while a lack of memory is passed to the caller.
 */
#include "sorvane/tvr_router/parser_router.hpp"

#include <new>

#include "sorvane/tvr_router/source_tests.hpp"
#include "base/json_file.hpp"

namespace sorvane::tvr_router {

using model::ParserType;

namespace {

Json answer(ParserType kind) {
  Json result = Json::object();
  result[std::string(model::PARSER_TYPE_KEY)] = std::string(model::text_of(kind));
  return result;
}

}  // namespace

ParserRouter::ParserRouter()
    : source_type_to_parser_type_{
          {"pdf", ParserType::PDF_PARSER},     {"docx", ParserType::DOCX_PARSER},
          {"pptx", ParserType::PPTX_PARSER},   {"xlsx", ParserType::XLSX_PARSER},
          {"html", ParserType::HTML_PARSER},   {"csv", ParserType::CSV_PARSER},
          {"txt", ParserType::TXT_PARSER},     {"audio", ParserType::AUDIO_PARSER},
          {"video", ParserType::VIDEO_PARSER}, {"image", ParserType::IMAGE_PARSER},
          {"google_docs", ParserType::GOOGLE_DOCS_PARSER},
      } {}

Json ParserRouter::invalid_structure(const std::string& detail, const platform::logging::Logger& logger) {
  logger.warning("Invalid loaded elements structure: " + detail);
  return answer(ParserType::UNCATEGORIZED);
}

Json ParserRouter::route(const Json& source, const Json&, const platform::logging::Logger& logger) const {
  // The file's elements grow with it: held so that a lack of memory drops them without taking more.
  Json data;
  if (source.is_string()) {
    const auto& path = source.get_ref<const std::string&>();
    try {
      data = base::read_json_file(path);
    } catch (const std::bad_alloc&) {
      throw;  // a lack of memory says nothing of the file
    } catch (const std::exception& error) {
      logger.warning("Failed to load json from '" + path + "': " + error.what());
      return answer(ParserType::UNCATEGORIZED);
    }
  }
  // Both operands are lvalues, so this binds to one of them without copying a possibly large
  // document.
  const Json& elements_value = source.is_string() ? data : source;
  std::vector<model::Element> elements;
  try {
    // The whole list is converted though only its first element is consulted, so an error the
    // conversion raises for a later one also ends as uncategorized.
    elements = elements_from_value(elements_value);
  } catch (const std::bad_alloc&) {
    throw;  // nor of the list
  } catch (const std::exception& error) {
    return invalid_structure(error.what(), logger);
  }
  if (elements.empty()) {
    logger.warning("Loaded elements is empty.");
    return answer(ParserType::UNCATEGORIZED);
  }
  const std::string& source_type = elements.front().metadata.source_type();
  ParserType kind = ParserType::UNCATEGORIZED;
  // "csv" gives CSV_PARSER, while a type not in the table, such as "json", leaves the kind
  // uncategorized. The loop runs on after a match, so the keys need to stay distinct: of two equal
  // ones the later would win.
  for (const auto& [key, value] : source_type_to_parser_type_)
    if (key == source_type) kind = value;
  logger.debug("Routed source_type '" + source_type + "' to parser_type '" + std::string(model::text_of(kind)) + "'");
  return answer(kind);
}

}  // namespace sorvane::tvr_router

/*
 * Turns one scrape answer into a saved JSON record. The options go to the service, null entries
 * are stripped from the answer, the metadata is added, one HTML entry is moved to "content", and
 * the record is written under a name made from the address. The cleaning and the move are called
 * through the step table, so a replacement in a subclass takes effect here. The "formats" value
 * sent to the service is also the one that later decides which entry becomes the content.
 */
#include "sorvane/downloader/html/firecrawl_downloader.hpp"

#include "sorvane/downloader/html/utils/web_utils.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/model/element_metadata.hpp"
#include "sorvane/utils/file_utils.hpp"

namespace sorvane::downloader::html {

namespace {

// Called once lists, objects and texts are ruled out, so the default catches the integer kinds,
// signed and unsigned alike.
std::string host_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_float: return "float";
    default: return "int";
  }
}

bool contains_format(const Json& formats, const std::string& name) {
  if (formats.is_array()) {
    for (const auto& item : formats)
      if (item.is_string() && item.get_ref<const std::string&>() == name) return true;
    return false;
  }
  if (formats.is_object()) return formats.contains(name);
  // The search is case-sensitive: the text "rawHtml" does not count as asking for "html", because
  // its "H" is a capital.
  if (formats.is_string()) return formats.get_ref<const std::string&>().find(name) != std::string::npos;
  throw TypeError("argument of type '" + host_type_name(formats) + "' is not iterable");
}

}  // namespace

HTMLFirecrawlDownloader::HTMLFirecrawlDownloader(const std::string& api_key, const std::optional<std::string>& api_url,
                                                 const std::string& logger_name,
                                                 std::shared_ptr<const platform::http::HttpClient> client)
    : logger_(platform::logging::LoggerManager().get_logger(logger_name)),
      firecrawl_(std::make_shared<platform::firecrawl::Firecrawl>(api_key, api_url.value_or(std::string()),
                                                                   std::move(client))) {}

Json HTMLFirecrawlDownloader::clean_firecrawl_response(const Json& response) {
  Json out = Json::object();
  if (!response.is_object()) return out;
  // An entry the service sent as null counts as absent from here on, so a null "html" lets
  // "rawHtml" be chosen later.
  for (auto it = response.begin(); it != response.end(); ++it)
    if (!it.value().is_null()) out[it.key()] = it.value();
  return out;
}

std::optional<std::string> HTMLFirecrawlDownloader::content_entry(const std::function<bool(const char*)>& wanted,
                                                                   const std::function<bool(const char*)>& present) {
  // The order gives "html" priority. With both formats wanted but just "rawHtml" in the result,
  // the first test fails on presence and "rawHtml" is returned.
  for (const char* name : {"html", "rawHtml"})
    if (wanted(name) && present(name)) return name;
  return std::nullopt;
}

Json HTMLFirecrawlDownloader::set_content_from_formats(const Json& result, const Json& formats) {
  Json copy = result;
  const auto entry = content_entry([&](const char* name) { return contains_format(formats, name); },
                                   [&](const char* name) { return copy.contains(name); });
  if (entry) {
    // The value is taken out before the erase destroys its entry; a "content" already in the
    // result is overwritten.
    Json content = std::move(copy[*entry]);
    copy.erase(*entry);
    copy["content"] = std::move(content);
  }
  return copy;
}

std::optional<std::vector<std::string>> HTMLFirecrawlDownloader::download(const std::string& source,
                                                                          const std::string& output,
                                                                          const Json& options) {
  Json scrape_options = options.is_object() ? options : Json::object();
  // Stored in the local copy, so the caller's options stay unchanged and the content step below
  // sees the same default.
  if (!scrape_options.contains("formats")) scrape_options["formats"] = Json::array({"html"});
  const Json result = firecrawl_->scrape(source, scrape_options);
  Json cleaned = common::call_step<&HTMLFirecrawlDownloader::clean_firecrawl_response_step>(*this, result);
  // A subclass's cleaning may answer any value; the record is an object.
  if (!cleaned.is_object())
    throw TypeError("_clean_firecrawl_response returned " + std::string(cleaned.type_name()) + ", expected a dict");
  // Set after the cleaning, so it replaces any entry of that name in the service's answer.
  cleaned["element_metadata"] = loader::create_base_element_metadata(source, std::string(model::HTML)).model_dump();
  const Json record = common::call_step<&HTMLFirecrawlDownloader::set_content_from_formats_step>(
      *this, cleaned, scrape_options["formats"]);
  const std::string stem = utils::generate_filename_from_url(source);
  return std::vector<std::string>{sorvane::utils::save_to_json(record, output, stem)};
}

}  // namespace sorvane::downloader::html

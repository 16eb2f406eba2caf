/*
 * Has a PDF file extracted by the remote service and unpacks the resulting zip archive into one
 * object keyed by member name. load checks the extension, runs the extraction step, then hands the
 * archive's bytes to the unpacking step, moving them instead of copying. Unpacking chooses a
 * reader by name ending and keeps one running total of expanded bytes across the members. An
 * exception from any step leaves load, so no partial object comes back.
 */
#include "sorvane/loader/pdf/adobe_pdf_extract_loader.hpp"

#include <map>

#include "platform/dataframe/csv_rows.hpp"
#include "platform/dataframe/text_decoder.hpp"
#include "platform/ooxml/zip_package.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "base/base64.hpp"
#include "base/json_file.hpp"
#include "base/json_values.hpp"
#include "base/text_file.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::pdf {

namespace {

namespace services = platform::adobe_pdf_services;

// The size test comes first because the subtraction would wrap for a text shorter than the suffix.
// Case counts: ".JSON" does not match ".json".
bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The encoding of a JSON document in bytes, told from its first bytes as the host's JSON
// reader tells it.
std::string json_encoding(std::string_view b) {
  auto starts = [&](std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; };
  using namespace std::string_view_literals;
  // The four-byte marks go first, since FF FE 00 00 also begins with the UTF-16 mark FF FE. The sv
  // literals keep the zero bytes, at which a plain C string would end.
  if (starts("\x00\x00\xFE\xFF"sv) || starts("\xFF\xFE\x00\x00"sv)) return "utf-32";
  if (starts("\xFE\xFF"sv) || starts("\xFF\xFE"sv)) return "utf-16";
  if (starts(base::UTF8_BOM)) return "utf-8-sig";
  // Without a mark, the zero bytes around the leading ASCII characters tell the encoding. 7B 00 22
  // 00 is utf-16-le, 7B 00 00 00 utf-32-le, 00 7B 00 22 utf-16-be and 00 00 00 7B utf-32-be.
  if (b.size() >= 4) {
    if (b[0] == 0) return b[1] ? "utf-16-be" : "utf-32-be";
    if (b[1] == 0) return b[2] || b[3] ? "utf-16-le" : "utf-32-le";
  } else if (b.size() == 2) {
    // Two bytes can be a whole document of one character, such as 00 31 for the number 1.
    if (b[0] == 0) return "utf-16-be";
    if (b[1] == 0) return "utf-16-le";
  }
  return "utf-8";
}

// Takes the bytes by value so that it can cut off the mark in place or move them into the decoder.
Json parse_json_member(std::string bytes) {
  const std::string encoding = json_encoding(bytes);
  if (encoding == "utf-8") return base::parse_json_text(bytes);
  if (encoding == "utf-8-sig") {
    bytes.erase(0, base::UTF8_BOM.size());
    return base::parse_json_text(bytes);
  }
  platform::dataframe::TextDecoder decoder(encoding);
  return base::parse_json_text(decoder.decode_all(std::move(bytes)));
}

Json csv_member_rows(const std::string& bytes) {
  base::check_utf8(bytes);  // strict "utf-8": a bad byte is a decoding error
  Json rows = Json::array();
  for (auto& row : platform::dataframe::read_csv_rows(platform::dataframe::universal_newlines(bytes)))
    rows.push_back(Json(std::move(row)));
  return rows;
}

}  // namespace

// Each call needs the result of the one before: the uploaded asset, the job's location, the result
// asset, then its content.
StreamAsset AdobePDFExtractLoader::_extract_pdf_with_adobe_pdf_extract(const std::string& source) const {
  services::PDFServices pdf_services(credentials);
  // The lambda limits the life of the file's bytes: they are freed after the upload, before the
  // job is submitted and its result fetched.
  services::CloudAsset input_asset = [&] {
    const std::string input_stream = base::read_file_bytes(source);  // closed once read
    return pdf_services.upload(input_stream, "application/pdf");
  }();
  services::ExtractPDFParams extract_pdf_params;
  extract_pdf_params.elements_to_extract = {"text", "tables"};
  extract_pdf_params.elements_to_extract_renditions = {"tables", "figures"};
  extract_pdf_params.table_structure_type = "csv";
  extract_pdf_params.styling_info = true;
  extract_pdf_params.add_char_info = true;
  const std::string location = pdf_services.submit_extract(input_asset, extract_pdf_params);
  const services::CloudAsset result_asset = pdf_services.get_job_result(location);
  return StreamAsset{pdf_services.get_content(result_asset)};
}

Json AdobePDFExtractLoader::_result_stream_to_dict(const AdobePDFExtractLoader*, ResultStream result_stream) {
  const platform::ooxml::ZipPackage zip_ref(platform::ooxml::ZipPackage::InMemory{}, std::move(result_stream.bytes),
                                            "result archive");
  const std::vector<std::string> names = zip_ref.entry_names();
  // A repeated name reads the last member stored under it, at the place of its first listing.
  std::map<std::string, std::uint64_t> last_index;
  // Later indexes overwrite earlier ones: for a.json, b.csv, a.json the map holds 2 for a.json and
  // 1 for b.csv.
  for (std::uint64_t i = 0; i < names.size(); ++i) last_index[names[i]] = i;

  // Lives outside the lambda so that the limit covers the members together, not each alone.
  std::uint64_t expanded = 0;
  auto read_member = [&](const std::string& name) {
    platform::ooxml::PartStream stream = zip_ref.open_entry(last_index.at(name));
    std::string out;
    char buffer[65536];
    while (const size_t count = stream.read(buffer, sizeof buffer)) {
      // Counted and tested before the append, so the chunk that passes the limit is never stored.
      // A total of exactly the limit is accepted.
      expanded += count;
      if (expanded > MAX_ARCHIVE_EXPANDED_BYTES)
        throw ValueError("the result archive expands beyond the limit of " +
                         std::to_string(MAX_ARCHIVE_EXPANDED_BYTES >> 20) + " MiB (possible zip bomb)");
      out.append(buffer, count);
    }
    return out;
  };

  Json output = Json::object();
  for (const std::string& name : names) {
    // The first listing already read the last member of that name, so later listings are skipped
    // and not expanded again.
    if (output.contains(name)) continue;
    // Members with other endings are never opened and so add nothing to the expanded total.
    if (ends_with(name, ".json")) output[name] = parse_json_member(read_member(name));
    else if (ends_with(name, ".csv")) output[name] = csv_member_rows(read_member(name));
    else if (ends_with(name, ".png")) output[name] = base::base64_encode(read_member(name));
  }
  return output;
}

Json AdobePDFExtractLoader::load(const std::string& source, const Json&, const Json&) {
  validate_file_extension(source, {"PDF"}, "Adobe PDF Extract Loader");
  StreamAsset asset = common::call_step<&AdobePDFExtractLoader::_extract_pdf_with_adobe_pdf_extract>(*this, source);
  constexpr auto unpack = &AdobePDFExtractLoader::_result_stream_to_dict;
  // The asset's bytes are moved out here and must not be read from it afterwards.
  Json result = common::call_step<unpack>(*this, ResultStream{std::move(asset.input_stream)});
  // The archive's members by name; a replaced unpacking is held to the same.
  if (!result.is_object())
    throw TypeError(std::string(common::step_row<unpack>().name) + " returned " + host_type_name(result) +
                    ", expected dict");
  return result;
}

}  // namespace sorvane::loader::pdf

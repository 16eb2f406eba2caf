/*
 * Reads a delimited text file into a single table element. load_table checks the extension and
 * options, settles the separator, reads the cells and renders them as markdown; load adds the
 * cells as JSON and wraps the result as a list. When no separator is given, _detect_separator
 * takes it from the extension or sniffs a decoded sample of the file, and falls back to a comma if
 * that fails. The file is therefore opened once for the sample and read again for the data.
 */
#include "sorvane/loader/csv/pandas_loader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/dataframe/cell_table.hpp"
#include "platform/dataframe/csv_reader.hpp"
#include "platform/dataframe/csv_sniffer.hpp"
#include "platform/dataframe/pipe_table.hpp"
#include "platform/dataframe/text_decoder.hpp"
#include "base/errors.hpp"
#include "base/interruption.hpp"
#include "sorvane/loader/loader_utils.hpp"
#include "sorvane/model/element.hpp"
#include "base/utf8.hpp"

namespace sorvane::loader::csv {

namespace {

namespace dataframe = platform::dataframe;

// Counted in decoded characters, so a sample of multi-byte text takes more than 4096 bytes.
constexpr size_t kSampleCharacters = 4096;
// The delimiters the sniffer may choose from. A space is not among them, so it is used only for
// the ssv extension or when the caller names it.
constexpr char kCandidates[] = "\t|,;";

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Appends `piece` with CRLF and CR turned into LF (as text-mode reading sees lines), keeping
// a CR at the very end back in `pending_cr` until the next piece shows what follows it.
void append_translated(std::string& sample, std::string_view piece, bool& pending_cr) {
  // A CRLF split over two pieces still makes one line end: "a\r" leaves the CR pending, then "\nb"
  // writes one LF for it and skips its own, giving "a\nb". Two CRs in a row make two line ends.
  for (char c : piece) {
    if (pending_cr) {
      pending_cr = false;
      sample += '\n';
      if (c == '\n') continue;
    }
    if (c == '\r') pending_cr = true;
    else sample += c;
  }
}

// The first `limit` characters of `utf8` (whole characters).
std::string_view first_characters(std::string_view utf8, size_t limit) {
  // Counts the bytes that start a character, skipping UTF-8 continuation bytes, and cuts just
  // before the one that would start character limit + 1. The result is a view into the argument.
  size_t count = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xc0) != 0x80) {
      if (count == limit) return utf8.substr(0, i);
      ++count;
    }
  }
  return utf8;
}

// The first 4096 characters of the file, decoded, with line ends read as in text mode. Reads
// only as much of the file as that takes.
std::string read_sample(const std::string& source, const std::string& encoding) {
  // c_str() would end at the null byte, and open would then see a shorter path than the one given.
  if (source.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OSError(errno, source);
  std::string sample;
  std::string decoded;
  bool pending_cr = false;
  char buffer[4096];
  // The decoder is built inside the try block so that the descriptor is closed even when its
  // constructor throws.
  try {
    dataframe::TextDecoder decoder(encoding);
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        // A signal interrupted the read before any data came, so it is simply repeated.
        if (errno == EINTR) continue;
        throw OSError(errno, source);
      }
      decoded.clear();
      // One decoder serves the whole file, since a read can end in the middle of a character. At
      // the end of the file it is called once more with an empty piece and true.
      decoder.decode(std::string_view(buffer, static_cast<size_t>(got)), got == 0, decoded);
      append_translated(sample, decoded, pending_cr);
      if (got == 0 || base::code_points(sample) > kSampleCharacters) break;
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  // A CR at the end of the file is a line end as well. If the loop stopped because of the size,
  // the sample is already over the limit and the added LF is cut off below.
  if (pending_cr) sample += '\n';
  return std::string(first_characters(sample, kSampleCharacters));
}

// The header option: null for none, else a row number.
std::optional<long long> header_option(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean())
    throw TypeError(
        "Passing a bool to header is invalid. Use header=None for no header or header=int to specify the row "
        "making up the column names");
  // The row number is not range-checked here; a negative one goes on to read_csv as it is.
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_unsigned()) throw ValueError("header is too large");
  throw ValueError("header must be integer or None");
}

// The labels, when the table has them, become the first row: labels and two data rows give three
// rows. Without labels the data rows stand alone.
Json raw_table(const dataframe::CellTable& table) {
  Json rows = Json::array();
  auto& list = rows.get_ref<Json::array_t&>();
  list.reserve(table.rows() + (table.has_labels() ? 1 : 0));
  if (table.has_labels()) list.emplace_back(table.labels());
  for (size_t r = 0; r < table.rows(); ++r) {
    base::poll_stop();
    Json row = Json::array();
    auto& cells = row.get_ref<Json::array_t&>();
    cells.reserve(table.columns());
    for (size_t c = 0; c < table.columns(); ++c) cells.emplace_back(table.cell(r, c));
    list.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::string PandasLoader::_detect_separator(const std::string& source, const std::string& encoding) const {
  const size_t dot = source.rfind('.');
  // Everything after the last dot of the whole path, in lower case, so "data.TSV" gives "tsv".
  // Without a dot the whole path is compared. "csv" matches none of the cases below and leads to
  // sniffing.
  const std::string extension = lower(dot == std::string::npos ? source : source.substr(dot + 1));
  if (extension == "tsv") {
    class_logger().debug("Detected TSV file extension, using tab separator.");
    return "\t";
  }
  if (extension == "psv") {
    class_logger().debug("Detected PSV file extension, using pipe separator.");
    return "|";
  }
  if (extension == "ssv") {
    class_logger().debug("Detected SSV file extension, using space separator.");
    return " ";
  }
  // Covers opening, decoding and sniffing, so a file that cannot be opened also gives "," and
  // load_table goes on to read_csv.
  try {
    // The sample is read as the data will be, so a byte order mark does not count as text.
    const std::string sample = read_sample(source, encoding);
    const std::string separator =
        dataframe::sniff_delimiter(base::strip_bom(sample), std::string_view(kCandidates));
    class_logger().debug("separator: " + separator);
    return separator;
  } catch (const std::exception& error) {
    class_logger().warning("Could not detect separator automatically: " + std::string(error.what()) +
                    ". Using default comma separator.");
    return ",";
  }
}

PandasLoader::TableElement PandasLoader::load_table(const std::string& source, const Json& options) const {
  // The checks up to the separator stand outside the try block, so what they throw is not logged
  // as a loading error.
  validate_file_extension(source, CSV_VARIANTS, "Pandas Loader");
  model::ElementMetadata metadata = create_base_element_metadata(metadata_source(source, options), std::string(model::CSV));

  // A missing option, an explicit null and options that are not an object all read as null, which
  // selects the default.
  const auto option = [&](const char* name) -> Json {
    if (!options.is_object()) return nullptr;
    const auto it = options.find(name);
    return it == options.end() ? Json() : *it;
  };
  const Json encoding_option = option("encoding");
  if (!encoding_option.is_null() && !encoding_option.is_string()) throw TypeError("encoding must be str or None");
  const std::string encoding = encoding_option.is_string() ? encoding_option.get<std::string>() : "utf-8";
  Json sep = option("sep");
  const Json header = option("header");
  // A given separator skips the detection and its extra read. The call goes through call_step so
  // that a subclass's replacement of the step is used.
  if (sep.is_null()) sep = common::call_step<&PandasLoader::_detect_separator>(*this, source, encoding);

  try {
    if (!sep.is_string()) throw TypeError("sep must be str or None");
    dataframe::CsvReadOptions read_options;
    read_options.separator = sep.get<std::string>();
    read_options.encoding = encoding;
    read_options.header = header_option(header);
    dataframe::CellTable table = dataframe::read_csv(source, read_options);
    std::string text;
    try {
      text = dataframe::to_markdown(table);
    } catch (const dataframe::TableTooLargeError& error) {
      // to_markdown sees only the table, so the source is added to the error here.
      throw error.for_source(source);
    }
    return TableElement{std::move(metadata), std::move(text), std::move(table)};
  } catch (const std::exception& error) {
    class_logger().error("Error loading delimited text file: " + std::string(error.what()));
    // Rethrows the original exception with its type intact; the handler only adds the log entry.
    throw;
  }
}

Json PandasLoader::load(const std::string& source, const Json& /*loaded_elements*/, const Json& options) {
  TableElement element = load_table(source, options);
  // The cells are converted before the text and metadata are moved out of the element below.
  element.metadata.set("raw_table", raw_table(element.table));
  std::vector<model::Element> elements;
  elements.emplace_back(std::move(element.text), std::string(model::TABLE), std::move(element.metadata));
  return model::Element::to_list_dict(std::move(elements));
}

}  // namespace sorvane::loader::csv

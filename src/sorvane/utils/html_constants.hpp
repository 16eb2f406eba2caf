#pragma once
// The fixed vocabulary of the HTML loaders and parsers: key names of page metadata, content
// nodes and element items, the tag names acted on, error texts, table keys, inline formatting
// templates and the indentation unit. Members are plain texts, interchangeable across groups.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace sorvane::utils {

// Inline formatting tag -> template; "{}" stands for the tagged text.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 16> FORMATTING_TAGS = {{
    {"strong", "**{}**"},
    {"cite", "*{}*"},
    {"var", "*{}*"},
    {"em", "*{}*"},
    {"mark", "=={}=="},
    {"dfn", "*{}*"},
    {"q", "\"{}\""},
    {"b", "**{}**"},
    {"code", "```{}```"},
    {"kbd", "```{}```"},
    {"sub", "~{}~"},
    {"sup", "^{}^"},
    {"s", "~~{}~~"},
    {"del", "~~{}~~"},
    {"samp", "```{}```"},
    {"blockquote", "> {}"},
}};

// One level of list indentation.
inline constexpr std::string_view SPACING = "    ";

// Keys of web page metadata: head `meta` attributes, address, title and base element metadata.
struct MetaDataKeys {
  static constexpr std::string_view CHARSET = "charset";
  static constexpr std::string_view PROPERTY = "property";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view HTTP_EQUIV = "http_equiv";
  static constexpr std::string_view URL = "url";
  static constexpr std::string_view TITLE = "title";
  static constexpr std::string_view METADATA = "metadata";
  static constexpr std::string_view SOURCE = "source";
  static constexpr std::string_view SOURCE_TYPE = "source_type";
  static constexpr std::string_view LOADED_DATETIME = "loaded_datetime";
};

// Keys of one content node made from a tag.
struct ContentDataKeys {
  static constexpr std::string_view TAG = "tag";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view SOURCE = "source";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view SRC = "src";
  static constexpr std::string_view PLACEHOLDER = "placeholder";
  static constexpr std::string_view TABLE = "table";
  static constexpr std::string_view HREF = "href";
  static constexpr std::string_view ALT = "alt";
  static constexpr std::string_view CLASS = "class";
  static constexpr std::string_view VALUE = "value";
};

// Keys of the element items the HTML mergers and parsers build.
struct ItemDataKeys {
  static constexpr std::string_view ELEMENTS = "elements";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view STRUCTURE = "structure";
  static constexpr std::string_view ELEMENT_ID = "element_id";
  static constexpr std::string_view INDEX = "index";
  static constexpr std::string_view LINK = "link";
  static constexpr std::string_view FORMATS = "formats";
  static constexpr std::string_view COMBINE_PREV = "combine_prev";
  static constexpr std::string_view LIST_TYPE = "list_type";
  static constexpr std::string_view IS_LIST_FIRST_ITEM = "is_list_first_item";
  static constexpr std::string_view METADATA = "metadata";
  static constexpr std::string_view URL = "url";
  static constexpr std::string_view GROUP_ID = "group_id";
  static constexpr std::string_view PARENT_ID = "parent_id";
  static constexpr std::string_view LINE_BREAK = "line_break";
  static constexpr std::string_view HTML_TAGS = "html_tags";
  static constexpr std::string_view ROW_ITEM = "row_item";
  static constexpr std::string_view COLSPAN = "colspan";
  static constexpr std::string_view ROWSPAN = "rowspan";
};

// Tag names; TEXT is the tag given to plain-text content nodes.
struct HTMLTags {
  static constexpr std::string_view IMG = "img";
  static constexpr std::string_view INPUT = "input";
  static constexpr std::string_view SVG = "svg";
  static constexpr std::string_view SOURCE = "source";
  static constexpr std::string_view TABLE = "table";
  static constexpr std::string_view A = "a";
  static constexpr std::string_view VIDEO = "video";
  static constexpr std::string_view AUDIO = "audio";
  static constexpr std::string_view IFRAME = "iframe";
  static constexpr std::string_view EMBED = "embed";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view UL = "ul";
  static constexpr std::string_view OL = "ol";
  static constexpr std::string_view LI = "li";
  static constexpr std::string_view P = "p";
  static constexpr std::string_view BR = "br";
  // Indexed by heading level (1 to 6); index 0 holds no tag.
  static constexpr std::array<std::optional<std::string_view>, 7> H = {
      std::nullopt, "h1", "h2", "h3", "h4", "h5", "h6"};
  static constexpr std::string_view HEADER = "header";
  static constexpr std::string_view TITLE = "title";
  static constexpr std::string_view FOOTER = "footer";
  static constexpr std::array<std::string_view, 6> MEDIA_TAGS = {IMG, VIDEO, SVG, AUDIO, IFRAME, EMBED};
  static constexpr std::string_view TR = "tr";
  static constexpr std::string_view TD = "td";
  static constexpr std::string_view TH = "th";
  static constexpr std::string_view TBODY = "tbody";
  static constexpr std::string_view TFOOT = "tfoot";
  static constexpr std::string_view THEAD = "thead";
  static constexpr std::array<std::string_view, 2> IMAGE_TAGS = {IMG, SVG};
};

struct ErrorMessage {
  static constexpr std::string_view ERROR_FAILED_SAVE_JSON = "Failed to save to JSON";
  static constexpr std::string_view ERROR_FAILED_SAVE_CSV = "Failed to save to CSV";
  static constexpr std::string_view ERROR_FAILED_EXTRACT_DATA = "Failed to extract data";
  static constexpr std::string_view ERROR_MISSING_KEY = "Missing key in dictionary";
  static constexpr std::string_view ERROR_FAILED_TO_PROCESS_ITEM = "Failed to process item";
  static constexpr std::string_view ERROR_FAILED_TO_OPEN_SPIDER = "Failed to open spider";
  static constexpr std::string_view ERROR_UNKNOWN_SOURCE = "unknown source";
};

// The structure an HTML tag stands for.
struct Structure {
  // The tag -> structure name map, in its fixed order.
  static const std::array<std::pair<std::string_view, std::string_view>, 14>& entries();
  // Exact, case-sensitive lookup; nullopt when the tag stands for no structure.
  static std::optional<std::string_view> get_structure(std::string_view tag);
};

// Keys and row types of extracted tables.
struct TableConstants {
  static constexpr std::string_view TABLE_META_KEY = "table_meta";
  static constexpr std::string_view TABLE_CONTENT_KEY = "table_content";
  static constexpr std::string_view TABLE_ROW_TYPE_KEY = "table_row_type";
  static constexpr std::string_view MAX_CHAR_COUNT_PER_COLUMN = "max_char_count_per_column";
  static constexpr std::string_view HEADER = "header";
  static constexpr std::string_view BODY = "body";
  static constexpr std::string_view FOOTER = "footer";
};

}  // namespace sorvane::utils

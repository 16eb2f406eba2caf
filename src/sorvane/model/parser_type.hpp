/*
 * Ties each parser kind to its text through the position both share, which text_of and member_of
 * use to go from one to the other.
 */
#pragma once
// The kinds of parser the parser router answers with, under the key "parser_type".

#include "sorvane/model/str_enum.hpp"

namespace sorvane::model {

inline constexpr std::string_view PARSER_TYPE_KEY = "parser_type";

// Reordering or inserting here needs the same change in the table: IMAGE_PARSER is 5, and
// members[5] holds "image_parser".
enum class ParserType {
  AUDIO_PARSER, CSV_PARSER, DOCX_PARSER, GOOGLE_DOCS_PARSER, HTML_PARSER, IMAGE_PARSER,
  PDF_PARSER, PPTX_PARSER, TXT_PARSER, VIDEO_PARSER, XLSX_PARSER, UNCATEGORIZED, KEY,
};

template <>
struct StrEnumTraits<ParserType> {
  static constexpr std::string_view type_name = "ParserType";
  // A size larger than the rows given still compiles and leaves blank entries at the end.
  static constexpr std::array<StrEnumMember, 13> members{{
      {"AUDIO_PARSER", "audio_parser"}, {"CSV_PARSER", "csv_parser"},
      {"DOCX_PARSER", "docx_parser"}, {"GOOGLE_DOCS_PARSER", "google_docs_parser"},
      {"HTML_PARSER", "html_parser"}, {"IMAGE_PARSER", "image_parser"},
      {"PDF_PARSER", "pdf_parser"}, {"PPTX_PARSER", "pptx_parser"},
      {"TXT_PARSER", "txt_parser"}, {"VIDEO_PARSER", "video_parser"},
      {"XLSX_PARSER", "xlsx_parser"}, {"UNCATEGORIZED", "uncategorized"},
      {"KEY", PARSER_TYPE_KEY},
  }};
};

}  // namespace sorvane::model

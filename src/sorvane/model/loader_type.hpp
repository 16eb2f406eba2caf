/*
 * Ties each loader kind to its text by position alone: text_of indexes the member table with the
 * enumerator's value, and member_of casts the index of the matching text back to an enumerator.
 */
#pragma once
// The kinds of loader the loader router answers with, under the key "loader_type".

#include "sorvane/model/str_enum.hpp"

namespace sorvane::model {

inline constexpr std::string_view LOADER_TYPE_KEY = "loader_type";

// Must keep the order of the table below: PDF_LOADER is 7, and members[7] holds "pdf_loader".
enum class LoaderType {
  AUDIO_LOADER, CSV_LOADER, DOCX_LOADER, GOOGLE_DOCS_LOADER, HTML_LOADER, IMAGE_LOADER,
  JSON_ELEMENTS_LOADER, PDF_LOADER, PPTX_LOADER, TXT_LOADER, VIDEO_LOADER, XLSX_LOADER,
  UNCATEGORIZED, KEY,
};

template <>
struct StrEnumTraits<LoaderType> {
  static constexpr std::string_view type_name = "LoaderType";
  // KEY carries the dictionary key's text, not a kind, so member_of("loader_type") yields KEY.
  static constexpr std::array<StrEnumMember, 14> members{{
      {"AUDIO_LOADER", "audio_loader"}, {"CSV_LOADER", "csv_loader"},
      {"DOCX_LOADER", "docx_loader"}, {"GOOGLE_DOCS_LOADER", "google_docs_loader"},
      {"HTML_LOADER", "html_loader"}, {"IMAGE_LOADER", "image_loader"},
      {"JSON_ELEMENTS_LOADER", "json_elements_loader"}, {"PDF_LOADER", "pdf_loader"},
      {"PPTX_LOADER", "pptx_loader"}, {"TXT_LOADER", "txt_loader"},
      {"VIDEO_LOADER", "video_loader"}, {"XLSX_LOADER", "xlsx_loader"},
      {"UNCATEGORIZED", "uncategorized"}, {"KEY", LOADER_TYPE_KEY},
  }};
};

}  // namespace sorvane::model

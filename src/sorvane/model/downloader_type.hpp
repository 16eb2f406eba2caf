/*
 * Ties each downloader kind to the lowercase text that stands for it, through a specialization of
 * StrEnumTraits.
 */
#pragma once
// The kinds of source the downloader router answers with, under the key "downloader_type".

#include "sorvane/model/str_enum.hpp"

namespace sorvane::model {

inline constexpr std::string_view DOWNLOADER_TYPE_KEY = "downloader_type";

enum class DownloaderType {
  LOCAL_FILE, YOUTUBE_URL, GOOGLE_DRIVE_URL, DIRECT_FILE_URL, WEB_PAGE_URL, VANTIRO, UNCATEGORIZED,
};

template <>
struct StrEnumTraits<DownloaderType> {
  static constexpr std::string_view type_name = "DownloaderType";
  // The pairs stand in the enumerators' order. A new enumerator needs its pair here and a larger
  // array size.
  static constexpr std::array<StrEnumMember, 7> members{{
      {"LOCAL_FILE", "local_file"}, {"YOUTUBE_URL", "youtube_url"},
      {"GOOGLE_DRIVE_URL", "google_drive_url"}, {"DIRECT_FILE_URL", "direct_file_url"},
      {"WEB_PAGE_URL", "web_page_url"}, {"VANTIRO", "vantiro"},
      {"UNCATEGORIZED", "uncategorized"},
  }};
};

}  // namespace sorvane::model

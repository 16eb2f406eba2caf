/*
 * Writes test packages into one folder per process and returns their paths. A workbook goes from
 * WorkbookContent through workbook_parts, which turns it into named parts, to write_zip, which
 * stores them; tests that need an odd package change the part list between those two steps.
 * Reusing a file name overwrites the earlier file, so a test must be done with a package before
 * another is written under its name.
 */
#pragma once
// Builds small zip packages on disk for the OOXML tests: arbitrary parts, or a workbook made
// of the given sheet XML, shared strings and styles.

#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::platform::ooxml::testing {

using Parts = std::vector<std::pair<std::string, std::string>>;

// A scratch folder for this test process, removed when the process ends.
inline std::filesystem::path scratch_path(const std::string& name) {
  struct Folder {
    // The process id keeps test processes that run at the same time out of each other's files.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("sorvane_ooxml_" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      // The overload taking an error code does not throw on a failed removal; an exception leaving
      // this destructor would end the process.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  // Created on the first call and shared by all later ones, then destroyed at normal program exit,
  // which removes the folder with its files.
  static Folder folder;
  return folder.path / name;
}

inline std::string write_zip(const std::string& name, const Parts& parts) {
  const std::string path = scratch_path(name).string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create " + path);
  for (const auto& [part, data] : parts) {
    // The final 0 leaves ownership of the bytes with the caller, and libzip reads them only when
    // the archive is closed. The loop must therefore bind by reference: a copy made per pass would
    // be gone by then.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!source || zip_file_add(archive, part.c_str(), source, ZIP_FL_OVERWRITE) < 0)
      throw std::runtime_error("cannot add " + part);
  }
  // The archive is written to disk here, so failures to write show up at this call and not while
  // parts are added.
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + path);
  return path;
}

inline std::string write_file(const std::string& name, const std::string& bytes) {
  const auto path = scratch_path(name);
  // The temporary stream is closed at the end of this statement, before the path is returned, and
  // binary mode keeps line ends as given.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

inline const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves both as the namespace of the r: prefix and as the start of relationship types, which add
// "/" and a kind.
inline const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Initialised by position in the tests and in write_sheet, so the order of the fields matters.
struct WorkbookContent {
  // (sheet name, sheet body inside <worksheet>)
  std::vector<std::pair<std::string, std::string>> sheets;
  std::string shared_strings;  // the <si> items; no part when empty
  std::string styles;          // the body of <styleSheet>; no part when empty
  bool date1904 = false;
};

// Returns the parts unwritten so that a test can edit or erase some before calling write_zip.
inline Parts workbook_parts(const WorkbookContent& workbook) {
  Parts parts;
  parts.emplace_back("[Content_Types].xml",
                     "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                     "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                     "<Override PartName=\"/xl/workbook.xml\" "
                     "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                     "</Types>");
  parts.emplace_back("_rels/.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelNs) +
                         "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  std::string sheets, rels;
  for (size_t i = 0; i < workbook.sheets.size(); ++i) {
    // Numbers start at 1 and tie three places together: the first sheet gets sheetId 1,
    // relationship rIdS1 and part sheet1.xml. A mismatch would leave the sheet without its part.
    const std::string n = std::to_string(i + 1);
    sheets += "<sheet name=\"" + workbook.sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rIdS" + n + "\"/>";
    rels += "<Relationship Id=\"rIdS" + n + "\" Type=\"" + std::string(kRelNs) + "/worksheet\" Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml",
                       "<worksheet xmlns=\"" + std::string(kMainNs) + "\">" + workbook.sheets[i].second + "</worksheet>");
  }
  // The relationship and the part are added together, so an empty string leaves no dangling
  // reference.
  if (!workbook.shared_strings.empty()) {
    rels += "<Relationship Id=\"rIdSST\" Type=\"" + std::string(kRelNs) + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts.emplace_back("xl/sharedStrings.xml", "<sst xmlns=\"" + std::string(kMainNs) + "\">" + workbook.shared_strings + "</sst>");
  }
  if (!workbook.styles.empty()) {
    rels += "<Relationship Id=\"rIdST\" Type=\"" + std::string(kRelNs) + "/styles\" Target=\"styles.xml\"/>";
    parts.emplace_back("xl/styles.xml", "<styleSheet xmlns=\"" + std::string(kMainNs) + "\">" + workbook.styles + "</styleSheet>");
  }
  // Built after the loop and the optional parts, because `sheets` and `rels` are complete only
  // now.
  parts.emplace_back("xl/workbook.xml", "<workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" + kRelNs +
                                            "\"><workbookPr date1904=\"" + (workbook.date1904 ? "1" : "0") +
                                            "\"/><sheets>" + sheets + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + rels +
                         "</Relationships>");
  return parts;
}

inline std::string write_workbook(const std::string& name, const WorkbookContent& workbook) {
  return write_zip(name, workbook_parts(workbook));
}

// A workbook of one sheet with the given <sheetData> content (and anything after it).
inline std::string write_sheet(const std::string& name, const std::string& body) {
  return write_workbook(name, WorkbookContent{{{"S", body}}, "", "", false});
}

}  // namespace sorvane::platform::ooxml::testing

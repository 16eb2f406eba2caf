// Feeds arbitrary bytes to both Word document readers (the section view and the content view)
// as a file. The limits are lowered so that inputs which merely ask for a large (allowed)
// document do not run the fuzzer out of memory; the checks themselves stay on the path.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ooxml/docx_content.hpp"
#include "platform/ooxml/docx_document.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/docx/docx2python_loader.hpp"
#include "sorvane/loader/docx/python_docx_loader.hpp"

namespace {

struct ScratchFile {
  std::string path = "/tmp/sorvane_docx_fuzz_" + std::to_string(::getpid()) + ".docx";
  ~ScratchFile() { std::remove(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile scratch;
  if (std::FILE* file = std::fopen(scratch.path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
  } else {
    return 0;
  }
  static const sorvane::loader::docx::PythonDOCXLoader sections_loader;
  static const sorvane::loader::docx::DOCX2PythonLoader content_loader;
  sorvane::platform::ooxml::OfficeLimits limits;
  limits.package.max_part_size = std::uint64_t{16} << 20;
  limits.package.ratio_threshold = std::uint64_t{1} << 20;
  limits.max_xml_part_size = std::uint64_t{16} << 20;
  limits.max_table_cells = 200'000;
  limits.max_table_text_bytes = std::uint64_t{16} << 20;
  limits.max_media_bytes = std::uint64_t{16} << 20;
  try {
    for (const auto& section : sorvane::platform::ooxml::read_docx_sections(scratch.path, limits)) {
      const sorvane::model::ElementMetadata base("s", "docx", "t");
      sections_loader.extract_element_per_section(section, base);
    }
  } catch (const sorvane::Error&) {
  }
  try {
    const auto content = sorvane::platform::ooxml::read_docx_content(scratch.path, {}, limits);
    const sorvane::model::ElementMetadata base("s", "docx", "t");
    std::vector<sorvane::model::Element> elements;
    for (size_t i = 0; i < content.body.size(); ++i)
      content_loader.append_block_elements(content.body[i], content.body_cells.at(i), base, elements);
    elements = content_loader.add_header_footer_info(std::move(elements), base, content);
    elements = content_loader.process_and_embed_media_references(std::move(elements), content, base);
    content_loader.append_endnote_footnote_information(elements, content);
    content_loader.convert_hyperlink_to_markdown(elements);
  } catch (const sorvane::Error&) {
  }
  return 0;
}

#pragma once
// A small pull parser for the large parts of a package (sheets, shared strings). It reads the
// XML from a byte source chunk by chunk and hands out one event at a time, so memory stays
// bounded by the largest single token rather than the size of the part. It checks that tags
// nest properly, decodes the predefined and numeric character references and normalises line
// ends as an XML processor must; it refuses document type declarations (no entity expansion).
// Namespaces are not resolved: callers match elements and attributes by local name.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::platform::ooxml {

class XmlPullReader {
 public:
  // Fills the buffer with up to `capacity` bytes and returns how many; 0 at the end.
  using Source = std::function<size_t(char* buffer, size_t capacity)>;

  enum class Event { StartElement, EndElement, Text, EndOfDocument };

  // `document_name` names the part in error messages.
  XmlPullReader(Source source, std::string document_name);
  // Reads from a string that must outlive the reader.
  static XmlPullReader from_string(std::string_view text, std::string document_name);

  Event next();

  // The local name (without prefix) of the element of the current start or end event. Like
  // every view handed out, it stays valid until the next call of next() or skip_element().
  std::string_view local_name() const { return local_name_; }
  // The decoded value of the attribute with this local name on the current start element.
  std::optional<std::string_view> attribute(std::string_view local_name) const;
  // The decoded text of the current text event (character data or a CDATA section).
  const std::string& text() const { return text_; }
  // The number of open elements, counting the current start element.
  size_t depth() const { return stack_.size(); }
  // After a start event: consumes everything up to and including the matching end event.
  void skip_element();

  static constexpr size_t kMaxDepth = 512;

 private:
  [[noreturn]] void fail(const std::string& what) const;
  bool fill();
  bool ensure(size_t count);
  size_t find(std::string_view delimiter, bool keep_skipped);
  void read_text();
  void read_start_tag();
  void read_end_tag();
  void decode_into(std::string& out, std::string_view raw, bool attribute) const;
  static bool needs_decoding(std::string_view raw, bool attribute);

  struct Attribute {
    std::string_view name;   // local name, inside the buffer
    std::string_view value;  // inside the buffer, or inside decoded_ when it had to be decoded
  };

  Source source_;
  std::string name_;
  std::string buffer_;
  size_t pos_ = 0;
  bool at_end_ = false;
  bool started_ = false;
  bool pending_end_ = false;
  bool seen_root_ = false;
  std::vector<std::string> stack_;
  std::string ended_;  // the qualified name of the element of the current end event
  std::string_view local_name_;
  std::string text_;
  std::string raw_;
  std::vector<Attribute> attributes_;
  std::vector<std::string> decoded_;
};

}  // namespace sorvane::platform::ooxml

/*
 * Converts HTML to Markdown by walking the tree that libxml2 parses from it. convert_to_markdown
 * keeps an explicit stack of open elements instead of recursing, so deep nesting does not use up
 * the call stack. For an element, enter writes the separators and remembers the output position,
 * its children append to the one shared string in Writer, and leave rewrites what stands after
 * that position. The depth counters in Writer steer how text is written, so whatever enter raises
 * leave must lower again.
 */
#include "platform/markdown/html_to_markdown.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/errors.hpp"
#include "platform/html/attribute_limit.hpp"

namespace sorvane::platform::markdown {

namespace {

// How an element is treated, as chosen by kind_of from its tag name. Skip drops the element with
// everything in it; Plain keeps the content and adds no markup.
enum class Kind {
  Skip,
  Plain,
  Block,
  Heading,
  Strong,
  Emphasis,
  Code,
  Link,
  Pre,
  Quote,
  List,
  Item,
  Table,
  TableSection,
  Row,
  Cell,
};

// Elements whose markup rewrites the text written inside them (so each nesting level costs a
// pass over that text). Deeper than this, further ones keep their text plainly.
constexpr int kMaxRewriteDepth = 32;

// One open element of the walk. next_child is where the walk resumes; once it is null the children
// are done and the element can be left.
struct Frame {
  xmlNode* node = nullptr;
  xmlNode* next_child = nullptr;
  Kind kind = Kind::Plain;
  size_t start = 0;  // output size when the element was entered
  int level = 0;     // heading level; list: 1 when ordered
  int counter = 0;   // list: items so far; table: rows so far; row: cells so far
  // Prefix of a list item, such as "- " or "3. ", made by enter and written by leave.
  std::string marker;
};

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool name_is(const xmlNode* node, const char* name) {
  return node->name && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// xmlGetProp hands out an allocated copy, hence the free. An absent attribute gives nullopt, which
// differs from an empty value.
std::optional<std::string> attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

// Names are compared in lower case, the form in which libxml2's HTML parser stores known tags. The
// level is written only for headings (h3 gives 3) and lists (0 or 1), so the caller has to
// initialize it.
Kind kind_of(const xmlNode* node, int* level) {
  const char* name = reinterpret_cast<const char*>(node->name);
  if (!name) return Kind::Plain;
  // Evaluated left to right, so a short name stops at its terminator and nothing is read beyond
  // it.
  if (name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && name[2] == '\0') {
    *level = name[1] - '0';
    return Kind::Heading;
  }
  static const char* const skipped[] = {"script", "style", "head", "noscript", "template", "iframe", "object", "svg", "canvas"};
  for (const char* s : skipped)
    if (std::strcmp(name, s) == 0) return Kind::Skip;
  static const char* const blocks[] = {"p",      "div",     "section", "article", "header", "footer", "main",
                                       "nav",    "aside",   "figure",  "figcaption", "form", "fieldset", "address",
                                       "dl",     "dt",      "dd",      "details", "summary", "center", "caption"};
  for (const char* s : blocks)
    if (std::strcmp(name, s) == 0) return Kind::Block;
  if (!std::strcmp(name, "strong") || !std::strcmp(name, "b")) return Kind::Strong;
  if (!std::strcmp(name, "em") || !std::strcmp(name, "i")) return Kind::Emphasis;
  if (!std::strcmp(name, "code") || !std::strcmp(name, "kbd") || !std::strcmp(name, "samp")) return Kind::Code;
  if (!std::strcmp(name, "a")) return Kind::Link;
  if (!std::strcmp(name, "pre")) return Kind::Pre;
  if (!std::strcmp(name, "blockquote")) return Kind::Quote;
  if (!std::strcmp(name, "ul") || !std::strcmp(name, "menu")) {
    *level = 0;
    return Kind::List;
  }
  if (!std::strcmp(name, "ol")) {
    *level = 1;
    return Kind::List;
  }
  if (!std::strcmp(name, "li")) return Kind::Item;
  if (!std::strcmp(name, "table")) return Kind::Table;
  if (!std::strcmp(name, "thead") || !std::strcmp(name, "tbody") || !std::strcmp(name, "tfoot"))
    return Kind::TableSection;
  if (!std::strcmp(name, "tr")) return Kind::Row;
  if (!std::strcmp(name, "td") || !std::strcmp(name, "th")) return Kind::Cell;
  // Tags not listed above, span for example, pass their content through.
  return Kind::Plain;
}

// Decides which kinds count towards kMaxRewriteDepth; enter and leave both ask it, so the count
// stays balanced.
bool rewrites(Kind kind) {
  switch (kind) {
    case Kind::Heading:
    case Kind::Strong:
    case Kind::Emphasis:
    case Kind::Code:
    case Kind::Link:
    case Kind::Pre:
    case Kind::Quote:
    case Kind::Item:
    case Kind::Cell:
      return true;
    default:
      return false;
  }
}

// Collects the output. The depths are counters rather than flags because the elements behind them
// can nest.
class Writer {
 public:
  std::string out;
  int pre_depth = 0;     // inside pre: text verbatim
  int code_depth = 0;    // inside a code span: no escaping
  int inline_depth = 0;  // inside a heading or a cell: no line breaks
  int rewrite_depth = 0;

  void text(const char* data) {
    if (pre_depth > 0) {
      out += data;
      return;
    }
    for (const char* p = data; *p; ++p) {
      const char c = *p;
      if (is_html_space(c)) {
        // White space is collapsed against what is already written, so a run split over two text
        // nodes still gives one space, and none is added at the start of the output or of a line.
        if (!out.empty() && out.back() != ' ' && out.back() != '\n') out.push_back(' ');
        continue;
      }
      // These characters could start Markdown markup. A code span shows its text literally, so a
      // backslash added there would become visible.
      if (code_depth == 0 && (c == '*' || c == '_' || c == '\\' || c == '`')) out.push_back('\\');
      out.push_back(c);
    }
  }

  void trim_trailing_spaces() {
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  }

  // A paragraph break (or a space inside a heading or cell).
  void blank_line() {
    if (inline_depth > 0) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      return;
    }
    // Trailing blanks go first, so that the newlines are looked for at the true end. A second call
    // in a row adds nothing, and the output never begins with a break.
    trim_trailing_spaces();
    if (out.empty()) return;
    if (out.back() != '\n') out.push_back('\n');
    if (out.size() < 2 || out[out.size() - 2] != '\n') out.push_back('\n');
  }

  // Ends the current line unless it is ended already; unlike blank_line it adds no empty line.
  void line_break() {
    if (inline_depth > 0) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      return;
    }
    trim_trailing_spaces();
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
  }
};

// The text between `from` and the end with white space runs (line breaks included) made one
// space, trimmed.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_html_space(c)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The result is a view into the argument, so it must be copied before the underlying string
// changes.
std::string_view trimmed(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && is_html_space(text[a])) ++a;
  while (b > a && is_html_space(text[b - 1])) --b;
  return text.substr(a, b - a);
}

// Every line of `text` prefixed: the first with `first`, the others with `rest` (empty lines
// get `rest` without its trailing blanks).
std::string prefixed_lines(std::string_view text, std::string_view first, std::string_view rest) {
  std::string out;
  out.reserve(text.size() + first.size());
  bool at_start = true;
  bool first_line = true;
  for (size_t i = 0; i < text.size(); ++i) {
    // The prefix waits for a line's first character, so a final newline gets no prefixed line
    // after it. With "> " for both prefixes, "a\n\nb" becomes "> a\n>\n> b".
    if (at_start) {
      std::string_view prefix = first_line ? first : rest;
      if (text[i] == '\n') {
        while (!prefix.empty() && prefix.back() == ' ') prefix.remove_suffix(1);
      }
      out.append(prefix);
      at_start = false;
      first_line = false;
    }
    out.push_back(text[i]);
    if (text[i] == '\n') at_start = true;
  }
  return out;
}

// Wraps the non-blank part of out[start..] in `mark` on both sides; blank content is dropped.
void wrap_inline(std::string& out, size_t start, std::string_view open, std::string_view close) {
  // Blanks at the edges stay outside the marks, because Markdown does not open strong text before
  // a space: " word " becomes " **word** ".
  size_t a = start, b = out.size();
  while (a < b && is_html_space(out[a])) ++a;
  while (b > a && is_html_space(out[b - 1])) --b;
  if (a == b) return;
  // The closing mark goes in first; inserting the opening one earlier would shift the position b.
  out.insert(b, close);
  out.insert(a, open);
}

// Spaces and unbalanced parentheses could end a link target early, so they are percent-encoded: "a
// b" becomes "a%20b". Line breaks and tabs are removed.
std::string link_target(std::string href) {
  std::string out;
  out.reserve(href.size());
  for (char c : href) {
    if (c == ' ') out += "%20";
    else if (c == '(') out += "%28";
    else if (c == ')') out += "%29";
    else if (c == '\n' || c == '\r' || c == '\t') continue;
    else out.push_back(c);
  }
  return out;
}

// The text ends up between square brackets, so brackets and backslashes in it are escaped: "a[1]"
// becomes "a\[1\]".
std::string escaped_alt(std::string_view text) {
  std::string out;
  for (char c : one_line(text)) {
    if (c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Expects frame to be the top entry of stack already, which is why the searches for an enclosing
// element start one entry below the top.
void enter(Writer& w, Frame& frame, std::vector<Frame>& stack) {
  switch (frame.kind) {
    case Kind::Block:
    case Kind::Table:
      w.blank_line();
      break;
    case Kind::Heading:
      w.blank_line();
      ++w.inline_depth;
      break;
    case Kind::Pre:
      w.blank_line();
      ++w.pre_depth;
      break;
    case Kind::Code:
      ++w.code_depth;
      break;
    case Kind::Quote:
      w.blank_line();
      break;
    case Kind::List: {
      // A list inside an item starts on the next line; otherwise as a block.
      bool nested = false;
      // The decrement happens in the test, so the first index looked at is size - 2, the parent;
      // with a single frame the loop does not run.
      for (size_t i = stack.size() - 1; i-- > 0;)
        if (stack[i].kind == Kind::Item) {
          nested = true;
          break;
        }
      if (nested) w.line_break();
      else w.blank_line();
      break;
    }
    case Kind::Item: {
      w.line_break();
      Frame* list = nullptr;
      for (size_t i = stack.size() - 1; i-- > 0;)
        if (stack[i].kind == Kind::List) {
          list = &stack[i];
          break;
        }
      int number = 0;
      // The nearest list does the counting, so an inner list starts at 1 while the outer one keeps
      // its own number. An item outside a list gets a dash.
      if (list) number = ++list->counter;
      frame.marker = (list && list->level == 1) ? std::to_string(number) + ". " : "- ";
      break;
    }
    case Kind::Row:
      w.line_break();
      break;
    case Kind::Cell:
      ++w.inline_depth;
      break;
    default:
      break;
  }
  // Taken after the separators above, so that the rewriting in leave begins behind them.
  frame.start = w.out.size();
  if (rewrites(frame.kind)) ++w.rewrite_depth;
}

// Gets a copy of the top frame while the original is still on the stack. The searches therefore
// pass over the last entry, and counts added by child elements are already in the copy.
void leave(Writer& w, Frame& frame, std::vector<Frame>& stack) {
  std::string& out = w.out;
  // A block inside may have trimmed white space written before this element began.
  frame.start = std::min(frame.start, out.size());
  if (rewrites(frame.kind)) --w.rewrite_depth;
  switch (frame.kind) {
    case Kind::Block:
    case Kind::Table:
      w.blank_line();
      break;
    case Kind::Heading: {
      --w.inline_depth;
      // The text is copied and cut off first, so that blank_line acts on what precedes the
      // heading. Level 2 with "Title" gives "## Title"; an empty heading writes no # signs.
      std::string content = one_line(std::string_view(out).substr(frame.start));
      out.resize(frame.start);
      w.trim_trailing_spaces();
      if (!content.empty()) {
        w.blank_line();
        out.append(static_cast<size_t>(frame.level), '#');
        out.push_back(' ');
        out += content;
      }
      w.blank_line();
      break;
    }
    case Kind::Strong:
      wrap_inline(out, frame.start, "**", "**");
      break;
    case Kind::Emphasis:
      wrap_inline(out, frame.start, "*", "*");
      break;
    case Kind::Code: {
      --w.code_depth;
      if (w.pre_depth > 0) break;
      // A backtick inside would close a single-backtick span, so the delimiter is doubled and
      // padded: a`b becomes `` a`b ``.
      const bool has_tick = std::string_view(out).substr(frame.start).find('`') != std::string_view::npos;
      wrap_inline(out, frame.start, has_tick ? "`` " : "`", has_tick ? " ``" : "`");
      break;
    }
    case Kind::Link: {
      const std::optional<std::string> href = attribute(frame.node, "href");
      // Without a usable address the text stays as its children wrote it.
      if (!href || trimmed(*href).empty()) break;
      const std::string text = one_line(std::string_view(out).substr(frame.start));
      if (text.empty()) break;
      // one_line strips blanks at the edges, so they are noted here and put back outside the
      // brackets; otherwise the link would run into its neighbouring words.
      const bool space_before = frame.start < out.size() && is_html_space(out[frame.start]);
      const bool space_after = out.size() > frame.start && is_html_space(out.back());
      out.resize(frame.start);
      if (space_before && !out.empty() && out.back() != ' ' && out.back() != '\n') out.push_back(' ');
      out += "[" + text + "](" + link_target(std::string(trimmed(*href)));
      if (const auto title = attribute(frame.node, "title"); title && !title->empty()) {
        std::string quoted;
        for (char c : one_line(*title)) {
          if (c == '"') quoted += "\\\"";
          else quoted.push_back(c);
        }
        out += " \"" + quoted + "\"";
      }
      out += ")";
      if (space_after) out.push_back(' ');
      break;
    }
    case Kind::Pre: {
      --w.pre_depth;
      std::string_view raw = std::string_view(out).substr(frame.start);
      while (!raw.empty() && raw.front() == '\n') raw.remove_prefix(1);
      while (!raw.empty() && (raw.back() == '\n' || raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
      // An inner pre leaves its text to the outermost one, which alone writes a fence.
      if (w.pre_depth > 0) break;
      // The fence has to be longer than every run of backticks in the text: if three occur inside,
      // four are used.
      std::string fence = "```";
      while (raw.find(fence) != std::string_view::npos) fence.push_back('`');
      // raw still points into out, so the block is assembled before the resize below.
      std::string block = fence + "\n" + std::string(raw) + "\n" + fence;
      out.resize(frame.start);
      out += block;
      w.blank_line();
      break;
    }
    case Kind::Quote: {
      // Inner quotes have been prefixed by the time the outer one is left, so nesting adds up to
      // "> > text". The copy is needed because out is cut right after.
      const std::string content(trimmed(std::string_view(out).substr(frame.start)));
      out.resize(frame.start);
      w.trim_trailing_spaces();
      if (!content.empty()) {
        w.blank_line();
        out += prefixed_lines(content, "> ", "> ");
      }
      w.blank_line();
      break;
    }
    case Kind::List:
      // The list itself, the last entry, is left out of the search. A list within an item closes
      // with one line break, so the next item follows directly.
      if (std::any_of(stack.begin(), stack.end() - 1, [](const Frame& f) { return f.kind == Kind::Item; }))
        w.line_break();
      else
        w.blank_line();
      break;
    case Kind::Item: {
      std::string content(trimmed(std::string_view(out).substr(frame.start)));
      // Paragraphs inside an item stay together on consecutive lines.
      std::string compact;
      compact.reserve(content.size());
      // A newline followed by another is dropped, so a run shrinks to its last one: "a\n\nb"
      // becomes "a\nb".
      for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\n' && i + 1 < content.size() && content[i + 1] == '\n') continue;
        compact.push_back(content[i]);
      }
      out.resize(frame.start);
      w.trim_trailing_spaces();
      // Continuation lines are indented by the marker's width, three spaces for "1. ", which keeps
      // them part of the item and moves nested lists to the right.
      out += prefixed_lines(compact, frame.marker, std::string(frame.marker.size(), ' '));
      w.line_break();
      break;
    }
    case Kind::Cell: {
      --w.inline_depth;
      std::string content = one_line(std::string_view(out).substr(frame.start));
      out.resize(frame.start);
      std::string cell;
      for (char c : content) {
        // A bare pipe would end the cell.
        if (c == '|') cell += "\\|";
        else cell.push_back(c);
      }
      out += "| " + cell + " ";
      // Credits the cell to the nearest row, whose count decides whether that row is kept and how
      // many columns the separator line gets.
      for (size_t i = stack.size() - 1; i-- > 0;)
        if (stack[i].kind == Kind::Row) {
          ++stack[i].counter;
          break;
        }
      break;
    }
    case Kind::Row: {
      // A row without cells is undone before the table counts it, so it cannot take the header's
      // place.
      if (frame.counter == 0) {
        out.resize(frame.start);
        break;
      }
      out += "|\n";
      Frame* table = nullptr;
      for (size_t i = stack.size() - 1; i-- > 0;)
        if (stack[i].kind == Kind::Table) {
          table = &stack[i];
          break;
        }
      // The first row with cells becomes the header, whether it uses th or td. With two cells the
      // line below it reads "| --- | --- |".
      if (table && table->counter++ == 0) {
        for (int i = 0; i < frame.counter; ++i) out += "| --- ";
        out += "|\n";
      }
      break;
    }
    default:
      break;
  }
}

// Text directly inside these is layout white space, not content.
bool drops_text(Kind kind) { return kind == Kind::Table || kind == Kind::TableSection || kind == Kind::Row || kind == Kind::List; }

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

}  // namespace

std::string convert_to_markdown(std::string_view html) {
  // htmlReadMemory takes the length as an int, so the size must fit before the cast.
  if (html.size() >= static_cast<size_t>(INT_MAX)) throw ValueError("the HTML text is too large to convert (2 GiB or more)");
  Writer w;
  if (trimmed(html).empty()) return std::string();
  html::check_tag_attributes(html);
  // RECOVER builds a tree from malformed markup too, and NONET forbids network access. The frames
  // point into this document, so it has to outlive the walk.
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                         HTML_PARSE_COMPACT | XML_PARSE_HUGE));
  if (!doc) return std::string();
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return std::string();

  std::vector<Frame> stack;
  Frame top;
  top.node = root;
  top.next_child = root->children;
  // The root never passes through enter but does reach leave; that balances only because Plain
  // changes no counter.
  top.kind = Kind::Plain;
  stack.push_back(top);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    xmlNode* child = frame.next_child;
    if (!child) {
      Frame done = frame;
      leave(w, done, stack);
      stack.pop_back();
      continue;
    }
    // Advanced before a child is pushed, because push_back may move the stack's storage and
    // invalidate this reference.
    frame.next_child = child->next;
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      if (drops_text(frame.kind) && w.pre_depth == 0) continue;
      if (child->content) w.text(reinterpret_cast<const char*>(child->content));
      continue;
    }
    // Comments and other node types produce no output.
    if (child->type != XML_ELEMENT_NODE) continue;
    int level = 0;
    Kind kind = kind_of(child, &level);
    if (kind == Kind::Skip) continue;
    // br, hr and img are finished on the spot: they get no frame and so pass through neither enter
    // nor leave.
    if (name_is(child, "br")) {
      if (w.pre_depth > 0) w.out.push_back('\n');
      else if (w.inline_depth > 0) w.text(" ");
      else {
        w.trim_trailing_spaces();
        // Two spaces before the newline are Markdown's hard line break; trimming first makes it
        // exactly two.
        w.out += "  \n";
      }
      continue;
    }
    if (name_is(child, "hr")) {
      if (w.inline_depth == 0 && w.pre_depth == 0) {
        w.blank_line();
        w.out += "---";
        w.blank_line();
      }
      continue;
    }
    if (name_is(child, "img")) {
      const auto src = attribute(child, "src");
      if (src && !trimmed(*src).empty()) {
        const auto alt = attribute(child, "alt");
        w.out += "![" + escaped_alt(alt ? *alt : std::string()) + "](" + link_target(std::string(trimmed(*src))) + ")";
      }
      continue;
    }
    // At the limit, kinds that need lines of their own become Block and the others Plain. Neither
    // counts as a rewrite, so rewrite_depth stays at 32 or below.
    if (rewrites(kind) && w.rewrite_depth >= kMaxRewriteDepth)
      kind = (kind == Kind::Quote || kind == Kind::Item || kind == Kind::Heading || kind == Kind::Pre) ? Kind::Block
                                                                                                       : Kind::Plain;
    // Inside preformatted text only the text counts.
    if (w.pre_depth > 0 && kind != Kind::Pre) kind = Kind::Plain;
    Frame next;
    next.node = child;
    next.next_child = child->children;
    next.kind = kind;
    next.level = level;
    stack.push_back(next);
    // The reference is taken after the push, since the push may reallocate the stack.
    enter(w, stack.back(), stack);
  }
  // Removes the breaks that the last block left at the end; the view is copied because w is local.
  std::string_view result = trimmed(w.out);
  return std::string(result);
}

}  // namespace sorvane::platform::markdown

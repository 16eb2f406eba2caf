// The steps of the HTML loaders, one by one: the flat base-element handlers, the flat element
// merger, the flat table builder and the handlers of the nested element walk.
//
// Steps that read a page node take the host's selection of it (a Selector or SelectorList of
// the page selection library, or the crawler's own). The selection's markup is parsed again
// and the step runs on the node of the same name in that parse; a text node's text becomes a
// text node of its own. Steps that take elements hand the caller's very objects back where the
// step returns its input items, with the changes the step made to them written into them.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "platform/html/html_document.hpp"
#include "platform/svg/svg_renderer.hpp"
#include "sorvane/loader/html/flat/flat_item.hpp"
#include "sorvane/loader/html/flat/html_flat_base_handler.hpp"
#include "sorvane/loader/html/flat/html_flat_loader.hpp"
#include "sorvane/loader/html/flat/html_flat_merger.hpp"
#include "sorvane/loader/html/nested/html_nested_base_handler.hpp"
#include "sorvane/loader/html/nested/html_nested_element_handler.hpp"
#include "sorvane/loader/html/utils/flat_table_utils.hpp"
#include "sorvane/loader/html/utils/removed_components.hpp"
#include "sorvane/loader/html/utils/string_utils.hpp"
#include "sorvane/loader/html/utils/table_utils.hpp"

namespace sorvane::bindings {

namespace {

using loader::html::flat::FlatItem;
using loader::html::utils::FlatTableUtils;
using loader::html::utils::RemovedComponents;
using loader::html::utils::TableUtils;
using platform::html::HtmlDocument;
using platform::html::Node;
using Items = std::vector<FlatItem>;

// Largest size_t value, the mark for an item that has no place in the caller's list. items_of
// gives each item it builds a real index, and results_of makes a fresh element wherever it meets
// this mark.
constexpr size_t kNoOrigin = static_cast<size_t>(-1);

// Only the three characters that could open markup or an entity are replaced. The result is used
// as element content, never inside an attribute value, so quotes can stay as they are. Each input
// character is looked at once, so an ampersand written here is not escaped a second time: "a < b &
// c" becomes "a &lt; b &amp; c", which the parser reads back as the first string.
std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// The nodes of a host selection, each from a parse of its own markup.
class HostSelection {
 public:
  // None leaves the selection empty instead of raising. A list or tuple, subclasses included, is
  // taken apart selector by selector, in order; anything else is treated as one selector.
  explicit HostSelection(py::handle selection) {
    if (selection.is_none()) return;
    if (py::isinstance<py::list>(selection) || py::isinstance<py::tuple>(selection)) {
      for (py::handle selector : selection) add(selector);
    } else {
      add(selection);
    }
  }
  // An empty selection gives a default-constructed Node rather than an error, so the steps below
  // call this without checking first.
  Node first() const { return nodes_.empty() ? Node() : nodes_.front(); }
  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  // Gives each selector its own parse and appends at most one node for it. nodes() can therefore
  // be shorter than the host's selection: an empty text adds no node, while markup that lacks its
  // own element raises.
  void add(py::handle selector) {
    // A text node has no name: the query fails, or gives nothing or an empty name.
    py::object name = py::none();
    // A Python error from the query is swallowed on purpose: name stays None and the selector
    // takes the text branch. Errors from the get() call that follows the block are not caught here
    // and reach the caller.
    try {
      name = selector.attr("xpath")("name()").attr("get")();
    } catch (const py::error_already_set&) {
    }
    py::object markup = selector.attr("get")();
    const std::string text = markup.is_none() ? std::string() : text_to_utf8(markup);
    if (name.is_none() || (PyUnicode_Check(name.ptr()) && PyUnicode_GetLength(name.ptr()) == 0)) {
      // The text is escaped before it goes between the body tags, so a string such as "<b>" comes
      // back from the parser as characters and not as an element. The first text child of the body
      // then stands for the host's text node.
      auto document = std::make_unique<HtmlDocument>("", "<html><body>" + escape_text(text) + "</body></html>");
      const auto body = document->body();
      if (!body.empty())
        for (const Node& child : body.front().text_and_element_children())
          if (child.is_text()) {
            nodes_.push_back(child);
            break;
          }
      // Only the owning pointer moves; the document itself stays where it is in memory, so the
      // node taken from it just before remains usable.
      documents_.push_back(std::move(document));
      return;
    }
    const std::string tag = text_to_utf8(name);
    auto document = std::make_unique<HtmlDocument>("", text);
    bool found = false;
    // An HTML parse may put elements such as html and body around the markup, so the root need not
    // be the selected node. The search goes down from the root to the first element of the wanted
    // name: for "<p>x</p>" with tag "p" the wrappers are passed over, and for a div inside a div
    // the outer one is met first.
    for (const Node& node : document->xpath(document->root(), "descendant-or-self::*"))
      if (node.name() == tag) {
        nodes_.push_back(node);
        found = true;
        break;
      }
    if (!found) throw ValueError("The selection's markup holds no <" + tag + "> element");
    documents_.push_back(std::move(document));
  }

  // Declared before nodes_, so it is destroyed after it: members go in reverse order, and the
  // nodes belong to these documents. Keep this order. The pointers also keep every document at a
  // fixed address while the vector grows.
  std::vector<std::unique_ptr<HtmlDocument>> documents_;
  std::vector<Node> nodes_;
};

// The name is copied into a string of its own, so the result does not depend on the parse it came
// from. The result is empty when the selection holds no node or its first node has no name.
std::optional<std::string> tag_of(const HostSelection& selection) {
  const auto name = selection.first().name();
  if (!name) return std::nullopt;
  return std::string(*name);
}

// None becomes a null pointer, which callers pass on through get() as "no rules". Any other type
// raises a TypeError. Callers keep the returned shared pointer in a local for the length of the
// step, because the raw pointer they hand over owns nothing.
std::shared_ptr<RemovedComponents> rules_of(py::handle removed_components) {
  if (removed_components.is_none()) return nullptr;
  if (!py::isinstance<RemovedComponents>(removed_components))
    throw py::type_error("removed_components must be a RemovedComponents");
  return removed_components.cast<std::shared_ptr<RemovedComponents>>();
}

// Whether a walk stops at the node `content_selector` selects, by `is_base` (the flat or the
// nested rule): text, no node at all and a node that cannot be inspected stop it, so they go to
// the base-element handler. An empty selection is no node: it has no tag and no class, so
// nothing removes it and it is no leaf.
template <class IsBase>
bool stops_walk(py::handle content_selector, py::handle removed_components, IsBase is_base) {
  if (content_selector.is_none() || PyUnicode_Check(content_selector.ptr())) return true;
  try {
    const HostSelection selection(content_selector);
    const auto rules = rules_of(removed_components);
    // Tested only after the selection and the rules have been read, so a failure in either still
    // ends in the catch below. An empty list differs from None: None stops the walk, the empty
    // list does not.
    if ((py::isinstance<py::list>(content_selector) || py::isinstance<py::tuple>(content_selector)) &&
        py::len(content_selector) == 0)
      return false;
    // The selection is a local of this block, so the rule has to give its answer here; no node may
    // leave the function.
    return is_base(selection.first(), rules.get());
  } catch (const std::exception&) {
    return true;
  }
}

// None counts as an empty head, so the steps can rely on having an object to read keys from.
Json head_of(py::handle html_head) { return html_head.is_none() ? Json::object() : to_json(html_head); }

// The import runs when a step needs the class, not when the bindings are set up. The Python module
// therefore has to be importable only by then, and repeated calls find it in the interpreter's
// module cache.
py::object element_class() { return py::module_::import("sorvane.model.element").attr("Element"); }

// Consumes the item and builds a new Python object from its dictionary form. Steps that must
// return the caller's own objects go through results_of instead.
py::object element_of(FlatItem&& item) {
  return element_class().attr("from_dict")(to_python(std::move(item).to_dict()));
}

py::list elements_of(Items&& items) {
  py::list out;
  for (auto& item : items) out.append(element_of(std::move(item)));
  return out;
}

// The caller's elements as items, each knowing its place in `contents`.
Items items_of(const py::list& contents) {
  Items items;
  items.reserve(contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    FlatItem item = FlatItem::from_dict(to_json(contents[i]));
    item.origin = i;
    items.push_back(std::move(item));
  }
  return items;
}

// Writes what a step made of a caller's element into that very element.
void write_back(py::handle target, FlatItem&& item) {
  Json element = std::move(item).to_dict();
  if (py::isinstance<py::dict>(target)) {
    // For a dict, the keys of the result are written over the old ones and nothing is removed: a
    // key that the result lacks keeps its earlier value.
    for (auto it = element.begin(); it != element.end(); ++it) target[py::str(it.key())] = to_python(it.value());
    return;
  }
  // For an element object, only these two fields and the metadata are written. Each is assigned
  // only when it compares unequal, so an unchanged field keeps the very value object it had.
  for (const char* field : {"text", "structure"}) {
    py::object value = to_python(element[field]);
    if (!py::object(target.attr(field)).equal(value)) target.attr(field) = value;
  }
  py::object metadata = target.attr("metadata");
  // A dump taken before any change serves as the reference for both loops. With before {page: 1,
  // lang: "en"} and after {page: 1, link: "x"}, page is left alone, link is set and lang is
  // deleted.
  py::dict before = metadata.attr("model_dump")();
  const Json& after = element["metadata"];
  for (auto it = after.begin(); it != after.end(); ++it) {
    py::object value = to_python(it.value());
    py::str key(it.key());
    if (!before.contains(key) || !py::object(before[key]).equal(value)) py::setattr(metadata, key, value);
  }
  // Walks the dump and not the live metadata, so deleting an attribute does not disturb the
  // iteration. A key that the step dropped must go from the caller's object too, or it would
  // survive the step there.
  for (auto entry : before) {
    const std::string key = py::str(entry.first);
    if (!after.contains(key)) py::delattr(metadata, entry.first);
  }
}

// A step's result: the caller's own elements where the step returned its input items.
py::list results_of(Items&& out, const py::list& contents) {
  py::list list;
  for (auto& item : out) {
    // The range test guards the indexing below; an origin outside the list is handled like no
    // origin at all.
    if (item.origin == kNoOrigin || item.origin >= contents.size()) {
      list.append(element_of(std::move(item)));
      continue;
    }
    py::object target = contents[item.origin];
    write_back(target, std::move(item));
    list.append(target);
  }
  return list;
}

template <class Step>
py::list merge_step(const py::object& contents, Step step) {
  HeldObjects held;
  py::list list(contents);
  return results_of(step(items_of(list)), list);
}

// ---- the flat base-element handlers ------------------------------------------------------

void bind_flat_base_handlers(py::module_& root) {
  namespace flat = loader::html::flat;
  py::module_ m = native_module(root, "loader.html.flat.html_flat_base_handler");
  const char* path = "sorvane.loader.html.flat.html_flat_base_handler";

  declare_function(
      m, "is_base_element", {parameter("content_selector"), parameter("removed_components")},
      [](py::object content_selector, py::object removed_components) {
        return stops_walk(content_selector, removed_components,
                          [](const auto& node, const auto* rules) { return flat::is_base_element(node, rules); });
      },
      "Whether the walk stops at the node: text, a removed component or a leaf element.");
  declare_function(
      m, "handle_base_element",
      {parameter("content_selector"), parameter("html_head"), parameter("removed_components")},
      [](py::object content_selector, py::object html_head, py::object removed_components) {
        HeldObjects held;
        const Json head = head_of(html_head);
        // The head has already been converted at this point, so a head that cannot be converted
        // raises even when there is no node to handle.
        if (content_selector.is_none()) return py::list();
        // A plain string is its own content: it becomes one text item without a parse and without
        // a look at the removal rules.
        if (PyUnicode_Check(content_selector.ptr())) {
          Items items;
          items.push_back(flat::create_text_item(text_to_utf8(content_selector), head));
          return elements_of(std::move(items));
        }
        const HostSelection selection(content_selector);
        const auto rules = rules_of(removed_components);
        return elements_of(flat::handle_base_element(selection.first(), head, rules.get()));
      },
      "The elements of one base node: none or one.");
  declare_function(m, "_create_text_dict", {parameter("message"), parameter("metadata")},
                   [](py::object message, py::object metadata) {
                     HeldObjects held;
                     return element_of(FlatItem::from_head(text_to_utf8(message), head_of(metadata)));
                   });

  // Declares a handler that needs the first node and the head. handle is captured by value in the
  // bound function, because that function is called long after this one has returned.
  const auto node_handler = [&](const char* name, auto handle) {
    declare_function(m, name, {parameter("content_selector"), parameter("metadata")},
                     [handle](py::object content_selector, py::object metadata) {
                       HeldObjects held;
                       const Json head = head_of(metadata);
                       const HostSelection selection(content_selector);
                       return elements_of(handle(selection.first(), head));
                     });
  };
  // A line break is made from the head alone, so the selector is neither parsed nor checked and
  // may be anything.
  declare_function(m, "_handle_br", {parameter("content_selector"), parameter("metadata")},
                   [](py::object, py::object metadata) {
                     HeldObjects held;
                     return elements_of(flat::handle_br(head_of(metadata)));
                   });
  node_handler("_handle_img", [](const Node& node, const Json& head) { return flat::handle_img(node, head); });
  node_handler("_handle_input", [](const Node& node, const Json& head) { return flat::handle_input(node, head); });
  node_handler("_handle_svg", [](const Node& node, const Json& head) { return flat::handle_svg(node, head); });
  // The frame handlers share one step and name their tag themselves; it is not read from the node.
  // Calling _handle_embed on an iframe node therefore still passes "embed".
  node_handler("_handle_iframe", [](const Node& node, const Json& head) { return flat::handle_frame(node, head, "iframe"); });
  node_handler("_handle_embed", [](const Node& node, const Json& head) { return flat::handle_frame(node, head, "embed"); });
  node_handler("_handle_media", [](const Node& node, const Json& head) { return flat::handle_media(node, head); });
  // Takes all nodes of the selection, not just the first, and returns the step's plain value
  // instead of elements. No head is involved.
  declare_function(m, "_handle_source", {parameter("content_selector")}, [](py::object content_selector) {
    const HostSelection selection(content_selector);
    return to_python(flat::handle_source(selection.nodes()));
  });

  // The functions are looked up on the module, so this has to come after their declarations. One
  // dict object serves as both TAG_HANDLERS and the store behind get_handler: an entry replaced
  // from Python in TAG_HANDLERS also changes what get_handler returns.
  py::dict handlers;
  for (const auto& [tag, name] : std::vector<std::pair<const char*, const char*>>{
           {"img", "_handle_img"}, {"input", "_handle_input"}, {"svg", "_handle_svg"}, {"iframe", "_handle_iframe"},
           {"audio", "_handle_media"}, {"video", "_handle_media"}, {"embed", "_handle_embed"}, {"br", "_handle_br"}})
    handlers[tag] = m.attr(name);
  m.attr("TAG_HANDLERS") = handlers;
  declare_function(
      m, "get_handler", {parameter("tag")},
      [handlers](py::object tag) -> py::object { return handlers.attr("get")(tag); },
      "The handler of a leaf tag, or None.");

  // Present only when the build has the SVG renderer; the package module imports it by name.
  if (platform::svg::renderer_available())
    declare_function(
        m, "svg2png", {parameter("bytestring")},
        [](py::bytes bytestring) { return py::bytes(platform::svg::svg_to_png(std::string(bytestring))); },
        "The PNG image of SVG markup (UTF-8 bytes).");

  // svg2png is not in this list, since it exists only in builds with the renderer and looking up a
  // missing attribute would raise. A function added above that is always present belongs here as
  // well.
  for (const char* name : {"is_base_element", "handle_base_element", "get_handler", "_create_text_dict", "_handle_br",
                           "_handle_img", "_handle_input", "_handle_svg", "_handle_iframe", "_handle_embed",
                           "_handle_media", "_handle_source"})
    set_public_module(m.attr(name), path);
}

// ---- the flat element merger -------------------------------------------------------------

void bind_flat_merger(py::module_& root) {
  namespace flat = loader::html::flat;
  namespace merger = loader::html::flat::merger;
  py::module_ m = native_module(root, "loader.html.flat.html_flat_merger");
  const char* path = "sorvane.loader.html.flat.html_flat_merger";

  // Unlike the merge steps, this always builds a new element, and the items are read-only here, so
  // the caller's elements keep their values.
  declare_function(
      m, "_flatten_elements", {parameter("contents"), parameter("html_head"), parameter("separator", " ")},
      [](py::object contents, py::object html_head, std::string separator) {
        HeldObjects held;
        const Items items = items_of(py::list(contents));
        return element_of(merger::flatten_elements(items, head_of(html_head), separator, true));
      },
      "One element of a group of elements: texts joined, metadata combined, the head's keys over it.");
  declare_function(
      m, "_combine_metadata", {parameter("combined_metadata"), parameter("content")},
      [](py::object combined_metadata, py::object content) {
        HeldObjects held;
        // The work is done on a converted copy, so the mapping passed in stays as it was and the
        // caller must use the return value. The check that follows refuses lists and scalars
        // before anything is merged into them.
        Json combined = to_json(combined_metadata);
        if (!combined.is_object()) throw py::type_error("combined_metadata must be a mapping");
        merger::combine_metadata(combined, FlatItem::from_dict(to_json(content)), Json::object());
        return to_python(combined);
      },
      "A new mapping: the element's metadata added to the given one (lists extended, mappings updated).");
  declare_function(
      m, "_extract_media_elements",
      {parameter("contents"), parameter("parent_tag", py::none()), parameter("additional_attributes", py::none())},
      [](py::object contents, py::object parent_tag, py::object additional_attributes) {
        HeldObjects held;
        py::list list(contents);
        Items items = items_of(list);
        const std::string tag = parent_tag.is_none() ? std::string() : text_to_utf8(parent_tag);
        const Json attributes = additional_attributes.is_none() ? Json::object() : to_json(additional_attributes);
        Items selected;
        // The step gives positions in items, and all of them are known before the first item is
        // moved out. Each item takes its origin along, so for positions 0 and 2 the result is the
        // caller's first and third objects, with the step's changes written into them.
        for (size_t position : merger::extract_media_elements(items, tag, attributes))
          selected.push_back(std::move(items[position]));
        return results_of(std::move(selected), list);
      },
      "The group's image elements, the first per media id, with the parent tag in front of their paths.");

  // The third parameter takes the place of html_head and is ignored. It exists so that whatever
  // _get_handler returns can be called with the same three arguments.
  declare_function(
      m, "_handle_other_tag", {parameter("content_selector"), parameter("contents"), parameter("_", py::none())},
      [](py::object content_selector, py::object contents, py::object) -> py::object {
        const HostSelection selection(content_selector);
        // Must stay a local of this function: the step receives only a view of this string, which
        // has to remain valid until the merge is done.
        const auto tag = tag_of(selection);
        py::list changed = merge_step(contents, [&](Items&& items) {
          return merger::handle_other_tag(tag ? std::optional<std::string_view>(*tag) : std::nullopt, std::move(items));
        });
        // The caller's list comes back itself, holding the same elements changed in place.
        if (!PyList_Check(contents.ptr())) return changed;
        // Replaces the whole content of the caller's list in one call, shorter or longer as
        // needed. changed is a separate list, so source and target do not overlap. A tuple or
        // other iterable never gets here; its caller receives the new list.
        if (PyList_SetSlice(contents.ptr(), 0, PY_SSIZE_T_MAX, changed.ptr()) != 0) throw py::error_already_set();
        return contents;
      });
  // The steps share one signature so that they are interchangeable behind TAG_HANDLERS. Only the
  // name of the first parameter varies: "_" marks the steps that do not look at the selection.
  const auto merge_parameters = [](const char* first) {
    return std::vector<DeclaredParameter>{parameter(first), parameter("contents"), parameter("html_head")};
  };
  declare_function(m, "_handle_a", merge_parameters("content_selector"),
                   [](py::object content_selector, py::object contents, py::object html_head) {
                     const HostSelection selection(content_selector);
                     const Json head = head_of(html_head);
                     return merge_step(contents, [&](Items&& items) {
                       return merger::handle_a(selection.first(), std::move(items), head);
                     });
                   });
  // The tag is fixed, so the selection is not parsed and its content has no effect on the result.
  declare_function(m, "_handle_p", merge_parameters("_"), [](py::object, py::object contents, py::object html_head) {
    const Json head = head_of(html_head);
    return merge_step(contents, [&](Items&& items) { return merger::handle_block("p", std::move(items), head); });
  });
  // Declares a step that depends on the tag of the selected node. A selection without a named
  // first node passes an empty tag here, whereas merge_html_elements passes no tag at all. The
  // lambdas below take all four arguments and leave unnamed those their step has no use for.
  const auto tagged_step = [&](const char* name, auto handle) {
    declare_function(m, name, merge_parameters("content_selector"),
                     [handle](py::object content_selector, py::object contents, py::object html_head) {
                       const HostSelection selection(content_selector);
                       const std::string tag = tag_of(selection).value_or("");
                       const Json head = head_of(html_head);
                       return merge_step(contents, [&](Items&& items) {
                         return handle(selection.first(), tag, std::move(items), head);
                       });
                     });
  };
  // One function covers all heading levels, since the level travels in the tag: an h3 selection
  // runs handle_block with "h3", the same step that _handle_p runs with "p".
  tagged_step("_handle_h", [](const Node&, const std::string& tag, Items&& items, const Json& head) {
    return merger::handle_block(tag, std::move(items), head);
  });
  tagged_step("_handle_list_item", [](const Node&, const std::string& tag, Items&& items, const Json& head) {
    return merger::handle_list_item(tag, std::move(items), head);
  });
  tagged_step("_handle_list", [](const Node&, const std::string& tag, Items&& items, const Json& head) {
    return merger::handle_list(tag, std::move(items), head);
  });
  // The one step of this group that reads the node itself besides its tag, so its selection must
  // hold the real cell markup and not merely an element of the right name.
  tagged_step("_handle_table_item", [](const Node& node, const std::string& tag, Items&& items, const Json& head) {
    return merger::handle_table_item(node, tag, std::move(items), head);
  });
  tagged_step("_handle_table_row", [](const Node&, const std::string& tag, Items&& items, const Json& head) {
    return merger::handle_table_row(tag, std::move(items), head);
  });
  declare_function(
      m, "_handle_table", merge_parameters("_"), [](py::object, py::object contents, py::object html_head) {
        const Json head = head_of(html_head);
        return merge_step(contents, [&](Items&& items) { return merger::handle_table(std::move(items), head); });
      });
  // Chooses the step in the core from the tag; the Python-side TAG_HANDLERS is not consulted, so
  // replacing an entry there does not change this function.
  declare_function(
      m, "merge_html_elements", merge_parameters("content_selector"),
      [](py::object content_selector, py::object contents, py::object html_head) {
        const HostSelection selection(content_selector);
        const auto tag = tag_of(selection);
        const Json head = head_of(html_head);
        return merge_step(contents, [&](Items&& items) {
          return flat::merge_html_elements(selection.first(),
                                           tag ? std::optional<std::string_view>(*tag) : std::nullopt,
                                           std::move(items), head);
        });
      },
      "The elements of one element's children, merged by the element's tag.");

  py::dict handlers;
  handlers["a"] = m.attr("_handle_a");
  handlers["p"] = m.attr("_handle_p");
  // Gives the keys h1 to h6, all with the same function.
  for (int level = 1; level <= 6; ++level) handlers[py::str("h" + std::to_string(level))] = m.attr("_handle_h");
  for (const char* tag : {"ul", "ol"}) handlers[tag] = m.attr("_handle_list");
  handlers["li"] = m.attr("_handle_list_item");
  for (const char* tag : {"td", "th"}) handlers[tag] = m.attr("_handle_table_item");
  handlers["tr"] = m.attr("_handle_table_row");
  handlers["table"] = m.attr("_handle_table");
  m.attr("TAG_HANDLERS") = handlers;
  // The fallback is looked up on the module at each call, and the dict is the one published as
  // TAG_HANDLERS, so changes to either from Python take effect. A tag such as "tbody" has no entry
  // and gets _handle_other_tag.
  declare_function(
      m, "_get_handler", {parameter("tag")},
      [handlers, m](py::object tag) -> py::object { return handlers.attr("get")(tag, m.attr("_handle_other_tag")); },
      "The handler of a tag; the other-tag handling for every name outside the table.");

  for (const char* name : {"_flatten_elements", "_combine_metadata", "_extract_media_elements", "_handle_other_tag",
                           "_handle_a", "_handle_p", "_handle_h", "_handle_list_item", "_handle_list",
                           "_handle_table_item", "_handle_table_row", "_handle_table", "merge_html_elements",
                           "_get_handler"})
    set_public_module(m.attr(name), path);
}

// ---- the flat table builder ----------------------------------------------------------------

void bind_flat_table_utils(py::module_& root) {
  py::module_ m = native_module(root, "loader.html.utils.flat_table_utils");
  // Dynamic attributes let Python code set names of its own on an instance, which a bound class
  // refuses by default.
  py::class_<FlatTableUtils> cls(m, "FlatTableUtils", py::dynamic_attr(),
                                 "A utility class providing methods for extracting data from HTML tables.");
  declare_constructor(
      cls, {}, [] { return new FlatTableUtils(); }, "Initialize the FlatTableUtils.");
  declare_readonly_property(cls, "colcount", [](const FlatTableUtils& self) { return self.colcount(); });
  declare_method(
      cls, "generate_tables", {parameter("content")},
      [](py::object self, py::object content) {
        HeldObjects held;
        return self.cast<FlatTableUtils&>().generate_tables(items_of(py::list(content)));
      },
      "Generate tables from HTML content.");
  declare_static_method(
      cls, "filter_table", {parameter("table_content")},
      [](py::object table_content) {
        HeldObjects held;
        py::list list(table_content);
        // Both result lists are matched against the one input list, so an item that kept its
        // origin comes back as the caller's own object whichever of the two it lands in.
        auto [rows, others] = FlatTableUtils::filter_table(items_of(list));
        return py::make_tuple(results_of(std::move(rows), list), results_of(std::move(others), list));
      },
      "Filter the HTML table content.");
  declare_static_method(
      cls, "find_and_update_table_media", {parameter("table_element"), parameter("elements")},
      [](py::object table_element, py::object elements) {
        HeldObjects held;
        py::list list(elements);
        // The items are read-only and only positions come back, so the caller's elements are
        // returned unchanged. The table element, by contrast, is a newly built one; the object
        // passed in is not updated.
        const Items items = items_of(list);
        auto [updated, matched] =
            FlatTableUtils::find_and_update_table_media(FlatItem::from_dict(to_json(table_element)), items);
        // Equal items are recorded once.
        py::list images;
        for (size_t position : matched) {
          py::object item = list[position];
          bool seen = false;
          // Compares by Python equality, not identity, and keeps the first of equal items. For
          // matched positions 1, 1 and 4, where the elements at 1 and 4 are equal, images holds
          // only the element at 1. Every match is compared with all images kept so far.
          for (py::handle image : images) seen = seen || image.equal(item);
          if (!seen) images.append(item);
        }
        return py::make_tuple(element_of(std::move(updated)), images);
      },
      "Find images in the table and return updated table element and found images.");
  declare_method(cls, "_extract_table", {parameter("table_content")}, [](py::object self, py::object table_content) {
    HeldObjects held;
    return self.cast<FlatTableUtils&>().extract_table(items_of(py::list(table_content)));
  });
  declare_static_method(cls, "_extract_table_row_type", {parameter("table_content")}, [](py::object table_content) {
    HeldObjects held;
    return FlatTableUtils::extract_table_row_type(items_of(py::list(table_content)));
  });
  // Both arguments are taken by value, so the step works on its own copies; the result is what
  // counts, not any change to the lists passed in.
  declare_static_method(
      cls, "_parse_table_data", {parameter("source_table"), parameter("table_row_types")},
      [](loader::html::utils::Grid source_table, std::vector<std::string> table_row_types) {
        return FlatTableUtils::parse_table_data(std::move(source_table), std::move(table_row_types));
      });
  set_public_module(cls, "sorvane.loader.html.utils.flat_table_utils");
}

// ---- the nested table grid -------------------------------------------------------------------

// The table grid of a host selection; the parse of the selection's markup lives as long as it.
class HostTableUtils {
 public:
  // Members are initialised in the order of their declaration, and each needs the one before:
  // page_ parses the stored selector and utils_ starts from the first node of that parse. The
  // markup is parsed here, so a selection that cannot be read raises on construction and not at
  // the first method call.
  explicit HostTableUtils(py::object table_selector)
      : table_selector_(std::move(table_selector)),
        page_(std::make_shared<HostSelection>(table_selector_)),
        utils_(page_->first()) {}
  TableUtils& utils() { return utils_; }
  const py::object& table_selector() const { return table_selector_; }

 private:
  py::object table_selector_;
  // Stands between the other two members for a reason: utils_ works on a node of this parse and,
  // being declared later, is destroyed before it.
  std::shared_ptr<HostSelection> page_;
  TableUtils utils_;
};

void bind_table_utils(py::module_& root) {
  py::module_ m = native_module(root, "loader.html.utils.table_utils");
  py::class_<HostTableUtils> cls(m, "TableUtils", "Table items of the nested content tree and their pipe-table texts.");
  declare_constructor(cls, {parameter("table_selector")},
                      [](py::object table_selector) { return new HostTableUtils(std::move(table_selector)); });
  declare_readonly_property(cls, "table_selector", [](const HostTableUtils& self) { return self.table_selector(); });
  declare_readonly_property(cls, "colcount", [](HostTableUtils& self) { return self.utils().colcount(); });
  // Reaches the core object behind a Python instance. It returns a reference into that instance,
  // valid while self is alive, which holds for the length of each bound call.
  const auto utils = [](py::object self) -> TableUtils& { return self.cast<HostTableUtils&>().utils(); };
  declare_method(
      cls, "get_table", {}, [utils](py::object self) { return to_python(utils(self).get_table()); },
      "The table item: row types, column widths and the grid; the empty item when the table cannot be read.");
  declare_method(cls, "extract_table", {}, [utils](py::object self) { return utils(self).extract_table(); });
  declare_method(cls, "extract_table_row_type", {},
                 [utils](py::object self) { return utils(self).extract_table_row_type(); });
  // Needs no instance and no page, so it is bound to the core function directly, without a
  // wrapper.
  declare_static_method(cls, "extract_max_char_count", {parameter("table")}, &TableUtils::extract_max_char_count);
  declare_static_method(
      cls, "convert_to_texts", {parameter("table")},
      [](py::handle table) {
        // Declared outside the inner block so that the texts outlive it. The block's end gives the
        // interpreter lock back first, then drops the converted item and the held objects, in
        // reverse order of declaration; only after that is the Python list built, which needs the
        // lock.
        std::vector<std::string> texts;
        {
          // Cells that are no text reach the core as handles, so its refusal can name their type.
          HeldObjects held;
          const Json item = to_json(table);
          // From here to the end of the block no Python object may be touched. The table has to be
          // converted before this line, and if the core throws, leaving the block takes the lock
          // again before the error reaches Python.
          GilRelease release;
          texts = TableUtils::convert_to_texts(item);
        }
        py::list out;
        for (const auto& text : texts) out.append(utf8_to_text(text));
        return out;
      },
      "The table item as pipe-table texts, one per header block.");
  // Without col_size the core receives a null pointer instead of an empty list, so "no widths
  // given" and "no columns" stay distinct.
  declare_static_method(cls, "print_row", {parameter("row"), parameter("col_size", py::none())},
                        [](std::vector<std::string> row, std::optional<std::vector<std::int64_t>> col_size) {
                          return TableUtils::print_row(row, col_size ? &*col_size : nullptr);
                        });
  declare_static_method(cls, "print_table_separator", {parameter("row")},
                        [](std::vector<std::int64_t> row) { return TableUtils::print_table_separator(row); });
  set_public_module(cls, "sorvane.loader.html.utils.table_utils");
}

// ---- the nested element walk ---------------------------------------------------------------

// A step of the walk on the first node of a host selection, giving the records it makes.
template <class Step>
void declare_node_step(py::module_& m, const char* name, Step step, const char* doc = nullptr) {
  // The step is copied into the bound function, as it is called after this template has returned.
  // The selection stays alive until the record is converted, because the step works on a node of
  // its parse.
  declare_function(
      m, name, {parameter("content_selector")},
      [step](py::object content_selector) {
        const HostSelection selection(content_selector);
        return to_python(step(selection.first()));
      },
      doc);
}

void bind_nested_handlers(py::module_& root) {
  namespace nested = loader::html::nested;
  py::module_ base = native_module(root, "loader.html.nested.html_nested_base_handler");
  const char* base_path = "sorvane.loader.html.nested.html_nested_base_handler";

  const std::vector<DeclaredParameter> selection_and_rules{parameter("content_selector"),
                                                           parameter("removed_components")};
  // Hands over all nodes of the selection and not only the first, together with the removal rules.
  declare_function(
      base, "get_element_content", selection_and_rules,
      [](py::object content_selector, py::object removed_components) {
        const HostSelection selection(content_selector);
        const auto rules = rules_of(removed_components);
        return to_python(nested::get_element_content(selection.nodes(), rules.get()));
      },
      "The nodes of the nested content tree for a selection: none or one.");
  declare_function(
      base, "is_base_element", selection_and_rules, [](py::object content_selector, py::object removed_components) {
        return stops_walk(content_selector, removed_components,
                          [](const auto& node, const auto* rules) { return nested::is_base_element(node, rules); });
      });
  declare_function(
      base, "handle_base_element", selection_and_rules, [](py::object content_selector, py::object removed_components) {
        // The same three cases as in the flat handler: None gives an empty list, a string becomes
        // a single text node, and anything else is parsed. The string is cleaned here, before the
        // node is made.
        if (content_selector.is_none()) return to_python(Json::array());
        if (PyUnicode_Check(content_selector.ptr()))
          return to_python(Json::array(
              {nested::create_text_dict(loader::html::utils::StringUtils::clean_text(text_to_utf8(content_selector)))}));
        const HostSelection selection(content_selector);
        const auto rules = rules_of(removed_components);
        return to_python(nested::handle_base_element(selection.first(), rules.get()));
      });
  // Puts the caller's object into the node as it is, with no conversion to JSON and no cleaning,
  // so a message that is not a string also passes through unchanged.
  declare_function(base, "create_text_dict", {parameter("message")}, [](py::object message) {
    py::dict node;
    node["tag"] = "text";
    node["content"] = message;
    return node;
  });
  // A default-constructed node is enough, as the argument is ignored and the tag is given
  // outright.
  declare_function(base, "_handle_br", {parameter("_")},
                   [](py::object) { return to_python(nested::handle_by_tag(Node(), "br")); });
  // Each handler keeps its own copy of the tag and passes that to the step, whatever the selected
  // node is called. _handle_img on some other element still runs the image handling.
  for (const char* tag : {"table", "img", "input", "svg", "iframe", "embed"})
    declare_node_step(base, ("_handle_" + std::string(tag)).c_str(),
                      [tag = std::string(tag)](const Node& node) { return nested::handle_by_tag(node, tag); });
  // Audio and video share this function, and the step is told "audio" for both; the tag passed in
  // does not tell them apart.
  declare_node_step(base, "_handle_media", [](const Node& node) { return nested::handle_by_tag(node, "audio"); });
  declare_function(base, "_handle_source", {parameter("content_selector")}, [](py::object content_selector) {
    const HostSelection selection(content_selector);
    return to_python(nested::handle_source(selection.nodes()));
  });
  // Unlike the flat modules there is no published dict; the function is looked up on the module by
  // name at each call. "video" gives _handle_media, "br" gives _handle_br, and "p", None or a tag
  // that is not a string gives None.
  declare_function(
      base, "get_handler", {parameter("tag")},
      [base](py::object tag) -> py::object {
        if (tag.is_none() || !PyUnicode_Check(tag.ptr())) return py::none();
        const std::string name = tag.cast<std::string>();
        if (name == "audio" || name == "video") return base.attr("_handle_media");
        for (const char* known : {"table", "img", "input", "svg", "iframe", "embed", "br"})
          if (name == known) return base.attr(("_handle_" + name).c_str());
        return py::none();
      },
      "The handler of a base tag, or None.");
  for (const char* name : {"get_element_content", "is_base_element", "handle_base_element", "create_text_dict",
                           "get_handler", "_handle_br", "_handle_table", "_handle_img", "_handle_media",
                           "_handle_source", "_handle_iframe", "_handle_embed", "_handle_input", "_handle_svg"})
    set_public_module(base.attr(name), base_path);

  py::module_ element = native_module(root, "loader.html.nested.html_nested_element_handler");
  const char* element_path = "sorvane.loader.html.nested.html_nested_element_handler";
  declare_node_step(
      element, "get_element", [](const Node& node) { return nested::get_element(node); },
      "The element or link node of an element, without its content.");
  declare_node_step(element, "_handle_a", [](const Node& node) { return nested::handle_a(node); });
  declare_node_step(element, "_handle_common", [](const Node& node) { return nested::handle_common(node); });
  // Always finds a handler, in contrast to the base module's get_handler: "a" gets the link step,
  // and every other value, None included, gets the common one.
  declare_function(element, "get_handler", {parameter("tag")}, [element](py::object tag) -> py::object {
    return element.attr(!tag.is_none() && tag.equal(py::str("a")) ? "_handle_a" : "_handle_common");
  });
  for (const char* name : {"get_element", "_handle_a", "_handle_common", "get_handler"})
    set_public_module(element.attr(name), element_path);
}

}  // namespace

// The flat loader's walk, on a host selection (class-level: no instance needed).
py::list extract_html_element(py::object content_selector, py::object html_head, py::object removed_components) {
  // Declared first so that it is destroyed last, after the head and the walk's items have been
  // used up.
  HeldObjects held;
  const HostSelection selection(content_selector);
  const auto rules = rules_of(removed_components);
  // Passes every node of the selection, not just the first, and builds new elements from the
  // items. The selection and the rules are locals that stay alive until the walk has returned.
  return elements_of(
      loader::html::flat::HTMLFlatLoader::extract_html_element(selection.nodes(), head_of(html_head), rules.get()));
}

// None of these five reads a name that another one declares. Within each, though, the order
// matters: functions come first, then the handler tables and public names that look them up on the
// module.
void bind_loader_html_handlers(py::module_& root) {
  bind_flat_base_handlers(root);
  bind_flat_merger(root);
  bind_flat_table_utils(root);
  bind_table_utils(root);
  bind_nested_handlers(root);
}

}  // namespace sorvane::bindings

/*
 * Turns the nodes at which the page walk stops into flat items. The walk first asks
 * is_base_element about a node, then has add_base_element or handle_base_element produce its
 * items; text is cleaned and kept if anything remains, while elements are dispatched by tag name
 * to a handler. The removal test runs in both steps, because a removed component stops the walk
 * yet must give nothing. Handlers start their item from the page head, whose "source" also serves
 * as the base for relative addresses. An element without a usable address or text gives an empty
 * list, which is a normal result.
 */
#include "sorvane/loader/html/flat/html_flat_base_handler.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include "platform/logging/logger_manager.hpp"
#include "platform/svg/svg_markup.hpp"
#include "platform/svg/svg_renderer.hpp"
#include "sorvane/loader/html/utils/html_utils.hpp"
#include "sorvane/loader/html/utils/string_utils.hpp"
#include "sorvane/model/media.hpp"
#include "base/base64.hpp"
#include "sorvane/utils/html_constants.hpp"

namespace sorvane::loader::html::flat {

using platform::html::Node;
using sorvane::utils::ContentDataKeys;
using sorvane::utils::HTMLTags;
using utils::RemovedComponents;

namespace {

// The logger is built on first use, so it does not depend on the order in which static objects of
// other files are initialised.
const platform::logging::Logger& logger() {
  static const platform::logging::Logger instance =
      platform::logging::LoggerManager().get_logger("sorvane.loader.html.flat.html_flat_base_handler");
  return instance;
}

// Keep this list in step with the branches of handle_base_element: a tag listed here without a
// branch there stops the walk and then falls through to the empty return, so its content is lost.
constexpr std::array<std::string_view, 8> kBaseTags = {HTMLTags::BR,    HTMLTags::IMG,   HTMLTags::INPUT,
                                                       HTMLTags::SVG,   HTMLTags::AUDIO, HTMLTags::VIDEO,
                                                       HTMLTags::IFRAME, HTMLTags::EMBED};

std::string base_address(const Json& head) {
  const auto it = head.find("source");
  return it != head.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Folds an attribute that is present but empty into a missing one, so src="" is treated like no
// src at all.
std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Built with push_back because a braced initialiser list would copy the item instead of moving it.
std::vector<FlatItem> one(FlatItem item) {
  std::vector<FlatItem> out;
  out.push_back(std::move(item));
  return out;
}

// The path holds just the element's own tag here; names of enclosing elements are put in front
// later, when the merger closes them.
FlatItem tagged(std::string text, const Json& head, std::string_view tag) {
  FlatItem item = FlatItem::from_head(std::move(text), head);
  item.set_path(std::string(tag));
  return item;
}

}  // namespace

// The text must be exactly "\n": flatten_elements compares against it to trim the text gathered so
// far and start a new line. So "a " followed by a break becomes "a\n". The item gets no tag path.
std::vector<FlatItem> handle_br(const Json& head) { return one(FlatItem::from_head("\n", head)); }

std::vector<FlatItem> handle_img(const Node& node, const Json& head) {
  const std::string alt = non_empty(node.attribute(ContentDataKeys::ALT)).value_or("");
  const auto src = non_empty(node.attribute(ContentDataKeys::SRC));
  if (!src) return {};
  model::Media media{model::MediaType::IMAGE, utils::resolve_relative_url(*src, base_address(head)),
                     model::MediaContentType::URL};
  // The merger looks for this exact "[id]" form when it decides whether a cell holds nothing but
  // image markers, so the two must change together.
  FlatItem item = tagged("[" + media.media_id() + "]", head, HTMLTags::IMG);
  item.set("media", Json::array({media.to_dict()}));
  // Set even when the image has no alt, so an image item carries the key with an empty string.
  item.set("alternate_text", alt);
  return one(std::move(item));
}

std::vector<FlatItem> handle_frame(const Node& node, const Json& head, std::string_view tag) {
  const auto src = non_empty(node.attribute(ContentDataKeys::SRC));
  if (!src) return {};
  return one(tagged("(" + utils::resolve_relative_url(*src, base_address(head)) + ")", head, tag));
}

std::vector<FlatItem> handle_input(const Node& node, const Json& head) {
  const auto placeholder = non_empty(node.attribute(ContentDataKeys::PLACEHOLDER));
  const auto value = node.attribute(ContentDataKeys::VALUE);
  // An empty placeholder gives way to the value: placeholder="" with value="Go" yields "Go". The
  // value has not been through non_empty, hence the emptiness test that follows.
  const std::optional<std::string> text = placeholder ? placeholder : value;
  if (!text || text->empty()) return {};
  return one(tagged(*text, head, HTMLTags::INPUT));
}

std::vector<FlatItem> handle_svg(const Node& node, const Json& head) {
  if (!cairosvg_available()) {
    logger().warning(
        "SVG processing not available: cairosvg not installed. Install with `pip install 'sorvane[html-svg]'`");
    return {};
  }
  // Kept outside the try block so that the handler below can still log the markup that failed.
  const std::string svg_content = utils::StringUtils::clean_text(platform::svg::svg_document_markup(node));
  try {
    const std::string png = platform::svg::svg_to_png(svg_content);
    // An inline drawing has no address of its own, so the rendered PNG travels inside the item as
    // base64 text.
    model::Media media{model::MediaType::IMAGE, sorvane::base::base64_encode(png), model::MediaContentType::BASE64};
    FlatItem item = tagged("[" + media.media_id() + "]", head, HTMLTags::SVG);
    item.set("media", Json::array({media.to_dict()}));
    return one(std::move(item));
  } catch (const std::exception& error) {
    // A drawing that cannot be rendered costs only its own item; the exception ends here and the
    // walk goes on.
    logger().debug("SVG content: " + svg_content);
    logger().warning("Failed to convert SVG to PNG: %s", std::string(error.what()));
    return {};
  }
}

Json handle_source(const std::vector<Node>& children) {
  Json out = Json::object();
  out[std::string(ContentDataKeys::TAG)] = std::string(HTMLTags::SOURCE);
  if (children.empty()) return out;
  // Only the first child element is consulted, whatever its tag; later alternatives are not tried.
  const auto src = non_empty(children.front().attribute(ContentDataKeys::SRC));
  const auto type = non_empty(children.front().attribute(ContentDataKeys::TYPE));
  // Both attributes are needed. A child with src="a.mp3" but no type leaves just the "tag" key,
  // and handle_media then finds no address.
  if (src && type) {
    out[std::string(ContentDataKeys::SRC)] = *src;
    out[std::string(ContentDataKeys::TYPE)] = *type;
  }
  return out;
}

std::vector<FlatItem> handle_media(const Node& node, const Json& head) {
  const std::string tag(node.name().value_or(""));
  std::optional<std::string> media_src = non_empty(node.attribute(ContentDataKeys::SRC));
  // The element's own src wins; its children are read only when that is missing or empty.
  if (!media_src) {
    const Json source = handle_source(node.element_children());
    if (const auto it = source.find(std::string(ContentDataKeys::SRC)); it != source.end()) media_src = it->get<std::string>();
  }
  if (!media_src) return {};
  // The text is the bare address and no "media" record is set, so the merger treats this item as
  // text and not as an image.
  return one(tagged(utils::resolve_relative_url(*media_src, base_address(head)), head, tag));
}

bool cairosvg_available() { return platform::svg::renderer_available(); }

void setup_mingw_path_for_cairosvg() {
  const char* configured = std::getenv("MINGW_BIN_PATH");
  // A variable that is set but empty counts as unset and selects the default directory.
  const std::string mingw_bin = configured && *configured ? configured : "C:\\msys64\\mingw64\\bin";
  struct stat info {};
  // Without the directory, PATH is left untouched.
  if (::stat(mingw_bin.c_str(), &info) != 0) return;
  const char* path = std::getenv("PATH");
  const std::string current = path ? path : "";
  const std::string updated = current.empty() ? mingw_bin : mingw_bin + ":" + current;
  ::setenv("PATH", updated.c_str(), 1);
}

FlatItem create_text_item(std::string_view message, const Json& head) {
  return FlatItem::from_head(utils::StringUtils::clean_text(message), head);
}

bool is_base_element(const Node& node, const RemovedComponents* removed_components) {
  if (!node.valid() || !node.is_element()) return true;
  try {
    const auto tag = node.name();
    const auto class_ = node.attribute(ContentDataKeys::CLASS);
    // Tested before the tag list, so a removed container such as a div also stops the walk and its
    // subtree is not entered.
    if (RemovedComponents::is_removed_component(tag, class_, removed_components)) return true;
    return std::find(kBaseTags.begin(), kBaseTags.end(), *tag) != kBaseTags.end();
  } catch (const std::exception&) {
    // handle_base_element repeats these lookups without a try block, so an error that persists
    // surfaces there, where the loader can name the node.
    return true;
  }
}

void add_base_element(const Node& node, const Json& head, const RemovedComponents* removed_components,
                      std::vector<FlatItem>& out) {
  if (!node.valid()) return;
  const auto tag = node.name();
  if (!tag) {
    // Read in place when the page holds the text as it is returned. Most text nodes of a page
    // are the white space between tags: no item is made for them.
    const auto view = node.text_view();
    std::string text = view ? utils::StringUtils::clean_text(*view) : utils::StringUtils::clean_text(node.get());
    if (!text.empty()) out.push_back(FlatItem::from_head(std::move(text), head));
    return;
  }
  // Named nodes go to handle_base_element, which sends nameless ones back here. The two split on
  // the same test of the name, so the calls cannot circle.
  for (auto& item : handle_base_element(node, head, removed_components)) out.push_back(std::move(item));
}

std::vector<FlatItem> handle_base_element(const Node& node, const Json& head,
                                          const RemovedComponents* removed_components) {
  if (!node.valid()) return {};
  const auto tag = node.name();
  if (!tag) {
    std::vector<FlatItem> out;
    add_base_element(node, head, removed_components, out);
    return out;
  }
  const auto class_ = node.attribute(ContentDataKeys::CLASS);
  if (RemovedComponents::is_removed_component(tag, class_, removed_components)) return {};
  const std::string_view name = *tag;
  if (name == HTMLTags::IMG) return handle_img(node, head);
  if (name == HTMLTags::INPUT) return handle_input(node, head);
  if (name == HTMLTags::SVG) return handle_svg(node, head);
  if (name == HTMLTags::IFRAME || name == HTMLTags::EMBED) return handle_frame(node, head, name);
  if (name == HTMLTags::AUDIO || name == HTMLTags::VIDEO) return handle_media(node, head);
  if (name == HTMLTags::BR) return handle_br(head);
  // Reached by an element that has no handler, for instance one that is_base_element accepted only
  // because inspecting it failed.
  return {};
}

}  // namespace sorvane::loader::html::flat

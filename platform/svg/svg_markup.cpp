/*
 * Serialises an element tree from the HTML parser as XML text. svg_document_markup walks the nodes
 * through their child, next and parent links and appends to one string; open_tag writes names and
 * attributes, restored looks up the spelling of a name, and append_escaped makes text fit for XML.
 * An element below the root is closed at once when it has no children, otherwise on the way back
 * up, and the root is closed last.
 */
#include "platform/svg/svg_markup.hpp"

#include <cctype>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvane::platform::svg {

namespace {

// Keyed by the lower-case spelling, so viewbox finds viewBox, and built once on first use.
// Elements and attributes share the table, and a name listed twice changes nothing, as emplace
// keeps the first.
const std::unordered_map<std::string, std::string_view>& mixed_case_names() {
  static const std::unordered_map<std::string, std::string_view> names = [] {
    std::unordered_map<std::string, std::string_view> map;
    for (std::string_view name :
         {"altGlyph", "altGlyphDef", "altGlyphItem", "animateColor", "animateMotion", "animateTransform", "clipPath",
          "feBlend", "feColorMatrix", "feComponentTransfer", "feComposite", "feConvolveMatrix", "feDiffuseLighting",
          "feDisplacementMap", "feDistantLight", "feDropShadow", "feFlood", "feFuncA", "feFuncB", "feFuncG", "feFuncR",
          "feGaussianBlur", "feImage", "feMerge", "feMergeNode", "feMorphology", "feOffset", "fePointLight",
          "feSpecularLighting", "feSpotLight", "feTile", "feTurbulence", "foreignObject", "glyphRef", "linearGradient",
          "radialGradient", "textPath", "attributeName", "attributeType", "baseFrequency", "baseProfile", "calcMode",
          "clipPathUnits", "diffuseConstant", "edgeMode", "filterUnits", "glyphRef", "gradientTransform",
          "gradientUnits", "kernelMatrix", "kernelUnitLength", "keyPoints", "keySplines", "keyTimes",
          "lengthAdjust", "limitingConeAngle", "markerHeight", "markerUnits", "markerWidth", "maskContentUnits",
          "maskUnits", "numOctaves", "pathLength", "patternContentUnits", "patternTransform", "patternUnits",
          "pointsAtX", "pointsAtY", "pointsAtZ", "preserveAlpha", "preserveAspectRatio", "primitiveUnits", "refX",
          "refY", "repeatCount", "repeatDur", "requiredExtensions", "requiredFeatures", "specularConstant",
          "specularExponent", "spreadMethod", "startOffset", "stdDeviation", "stitchTiles", "surfaceScale",
          "systemLanguage", "tableValues", "targetX", "targetY", "textLength", "viewBox", "viewTarget",
          "xChannelSelector", "yChannelSelector", "zoomAndPan"}) {
      std::string lower(name);
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      map.emplace(std::move(lower), name);
    }
    return map;
  }();
  return names;
}

// The returned view points at a literal or at raw itself, so it may be valid only as long as the
// node's name.
std::string_view restored(const xmlChar* raw) {
  const std::string_view name(reinterpret_cast<const char*>(raw));
  const auto& names = mixed_case_names();
  const auto it = names.find(std::string(name));
  return it == names.end() ? name : it->second;
}

void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Attribute values are written between double quotes, so a quote inside one would end it
      // early; in text it can stand.
      case '"':
        if (attribute) out += "&quot;";
        else out += c;
        break;
      default: out += c;
    }
  }
}

void open_tag(std::string& out, xmlNode* node, bool root) {
  out += '<';
  out += restored(node->name);
  bool has_namespace = false;
  for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
    const std::string_view name = restored(attr->name);
    if (name == "xmlns") has_namespace = true;
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr));
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped(out, value ? reinterpret_cast<const char*>(value) : "", true);
    out += '"';
    xmlFree(value);
  }
  // Declared on the root alone, since child elements inherit the default namespace, and not a
  // second time, since a repeated attribute is not well-formed XML.
  if (root && !has_namespace) out += " xmlns=\"http://www.w3.org/2000/svg\"";
  out += '>';
}

}  // namespace

std::string svg_document_markup(const html::Node& svg_element) {
  std::string out;
  xmlNode* root = svg_element.raw();
  if (!root || root->type != XML_ELEMENT_NODE) return out;
  // Depth first without recursion: a drawing may nest as deep as the page.
  open_tag(out, root, true);
  xmlNode* node = root->children;
  while (node) {
    if (node->type == XML_ELEMENT_NODE) {
      open_tag(out, node, false);
      if (node->children) {
        node = node->children;
        continue;
      }
      out += "</";
      out += restored(node->name);
      out += '>';
    } else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      append_escaped(out, node->content ? reinterpret_cast<const char*>(node->content) : "", false);
    }
    // Climbs from a node without a next sibling, closing each parent on the way. For an svg
    // holding a g with one path, then a rect: after the path the climb closes g and stops there,
    // rect follows, and the next climb meets the root. The root is left to the code after the
    // loop, so its end tag comes once.
    while (node && node != root && !node->next) {
      node = node->parent;
      if (node == root) break;
      out += "</";
      out += restored(node->name);
      out += '>';
    }
    if (!node || node == root) break;
    node = node->next;
  }
  out += "</";
  out += restored(root->name);
  out += '>';
  return out;
}

}  // namespace sorvane::platform::svg

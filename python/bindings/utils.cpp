// sorvane.utils: file helpers and the HTML vocabulary (the async runner is Python glue).

#include <pybind11/pybind11.h>

#include "common/bound_function.hpp"
#include "common/file_path.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/modules.hpp"
#include "sorvane/utils/file_utils.hpp"
#include "sorvane/utils/html_constants.hpp"

namespace sorvane::bindings {

namespace {

// sorvane.utils.file_utils
void bind_file_utils(py::module_& root) {
  // The functions declared on this module share one shape: arguments become native strings while
  // the interpreter lock is held, disk work runs on those natives with the lock released, and
  // Python objects are built again only once the lock is back.
  py::module_ m = native_module(root, "utils.file_utils");
  declare_function(
      m, "create_folder", {parameter("folder_path")},
      [](PathArgument folder_path) {
        // The conversion reads a Python object, so it has to finish before the lock is released;
        // the unlocked call then works on a native string alone.
        const std::string folder = path_from_python(folder_path, "folder_path");
        // Held until the lambda returns. Locals are destroyed in reverse order, so the lock is
        // taken back before folder is freed, and also when create_folder throws.
        GilRelease release;
        utils::create_folder(folder);
      },
      "Creates the folder and its parents unless something exists at the path.");
  declare_function(
      m, "create_full_path", {parameter("dir_path"), parameter("filename"), parameter("file_extension")},
      [](PathArgument dir_path, PathArgument filename, PathArgument file_extension) {
        // The lock stays held, because the conversions on both sides of the call need it. C++
        // leaves the order of the three argument conversions open, so when several of them fail,
        // which one gets reported is not fixed.
        return path_to_python(utils::create_full_path(path_from_python(dir_path, "dir_path"),
                                                      path_from_python(filename, "filename"),
                                                      path_from_python(file_extension, "file_extension")));
      },
      "dir_path joined with filename + '.' + file_extension.");
  declare_function(
      m, "save_to_json", {parameter("elements"), parameter("folder_path"), parameter("file_name")},
      [](py::handle elements, PathArgument folder_path, PathArgument file_name) {
        // Both paths are converted before anything touches the disk, so a file_name that fails to
        // convert leaves no new folder behind.
        const std::string folder = path_from_python(folder_path, "folder_path");
        const std::string name = path_from_python(file_name, "file_name");
        // The folder comes first, as the values are only checked when they are written.
        {
          // The braces end the release before to_json, which walks Python objects and must have
          // the lock.
          GilRelease release;
          utils::create_folder(folder);
        }
        // Elements that fail to convert raise here, after the folder step, so the folder can exist
        // without a file in it. The result is a native value, which lets the write below run
        // without the lock.
        const Json value = to_json(elements);
        // Declared outside the block so that it outlives the release: the path is filled without
        // the lock and turned into a Python object with it.
        std::string path;
        {
          GilRelease release;
          path = utils::save_to_json(value, folder, name);
        }
        return path_to_python(path);
      },
      "Writes the elements as indented ASCII JSON to <folder_path>/<file_name>.json; returns the path.");
  declare_function(
      m, "save_to_csv", {parameter("elements"), parameter("folder_path"), parameter("file_name")},
      [](py::handle elements, PathArgument folder_path, PathArgument file_name) {
        const std::string folder = path_from_python(folder_path, "folder_path");
        const std::string name = path_from_python(file_name, "file_name");
        {
          // A scope of its own, as in save_to_json: the lock must be back for the conversion of
          // the elements.
          GilRelease release;
          utils::create_folder(folder);
        }
        const Json value = to_json(elements);
        // No inner scope is needed here, since nothing is handed back to Python after the write.
        // The elements handle owns no reference, so leaving the lambda touches no Python reference
        // count through it.
        GilRelease release;
        utils::save_to_csv(value, folder, name);
      },
      "Writes the list of dictionaries as CSV to <folder_path>/<file_name>.csv.");
  declare_function(
      m, "save_file", {parameter("content"), parameter("filename")},
      [](std::string content, PathArgument filename) {
        // The content parameter is already a native string, so the path is the one value still to
        // convert before the lock goes.
        const std::string path = path_from_python(filename, "filename");
        GilRelease release;
        utils::save_file(content, path);
      },
      "Writes the text to the file, creating or replacing it.");
  declare_function(
      m, "read_json_file", {parameter("file_path")},
      [](PathArgument file_path) {
        const std::string path = path_from_python(file_path, "file_path");
        // Created empty outside the block and assigned inside it, so that reading and parsing run
        // unlocked while to_python, which creates Python objects, runs with the lock.
        Json value;
        {
          GilRelease release;
          value = base::read_json_file(path);
        }
        return to_python(value);
      },
      "The JSON value the file holds.");
}

// sorvane.utils.html_constants
void bind_html_constants(py::module_& root) {
  constexpr const char* kModule = "sorvane.utils.html_constants";
  py::module_ m = native_module(root, "utils.html_constants");
  // The size is passed along because a string_view need not end in a null character; without it
  // the text could be read past its end.
  const auto text = [](std::string_view value) { return py::str(value.data(), value.size()); };
  // A group is a plain class used as a namespace of named texts.
  const auto group = [&](const char* name, std::initializer_list<std::pair<const char*, py::object>> members) {
    // A fresh dictionary for each call, so no two groups share members. The trailing underscore
    // keeps the name clear of the C++ keyword.
    py::dict namespace_;
    for (const auto& [member, value] : members) namespace_[member] = value;
    m.attr(name) = make_class(name, py::tuple(), namespace_, kModule);
  };

  py::dict formatting;
  // This fills a Python copy of the table: a change made to the dictionary from Python does not
  // reach the native one.
  for (const auto& [tag, format] : utils::FORMATTING_TAGS) formatting[text(tag)] = text(format);
  m.attr("FORMATTING_TAGS") = formatting;
  m.attr("SPACING") = text(utils::SPACING);

  using utils::MetaDataKeys;
  // The attribute names are spelled out by hand while the values come from the native constants. A
  // constant added on the native side therefore shows up in Python only once it has an entry here.
  group("MetaDataKeys", {{"CHARSET", text(MetaDataKeys::CHARSET)},
                         {"PROPERTY", text(MetaDataKeys::PROPERTY)},
                         {"CONTENT", text(MetaDataKeys::CONTENT)},
                         {"NAME", text(MetaDataKeys::NAME)},
                         {"HTTP_EQUIV", text(MetaDataKeys::HTTP_EQUIV)},
                         {"URL", text(MetaDataKeys::URL)},
                         {"TITLE", text(MetaDataKeys::TITLE)},
                         {"METADATA", text(MetaDataKeys::METADATA)},
                         {"SOURCE", text(MetaDataKeys::SOURCE)},
                         {"SOURCE_TYPE", text(MetaDataKeys::SOURCE_TYPE)},
                         {"LOADED_DATETIME", text(MetaDataKeys::LOADED_DATETIME)}});
  using utils::ContentDataKeys;
  // Groups may reuse a name: CONTENT and SOURCE also stand in MetaDataKeys. Each entry reads its
  // own struct, so take care to keep the qualifier right when copying lines between groups.
  group("ContentDataKeys", {{"TAG", text(ContentDataKeys::TAG)},
                            {"CONTENT", text(ContentDataKeys::CONTENT)},
                            {"SOURCE", text(ContentDataKeys::SOURCE)},
                            {"TYPE", text(ContentDataKeys::TYPE)},
                            {"SRC", text(ContentDataKeys::SRC)},
                            {"PLACEHOLDER", text(ContentDataKeys::PLACEHOLDER)},
                            {"TABLE", text(ContentDataKeys::TABLE)},
                            {"HREF", text(ContentDataKeys::HREF)},
                            {"ALT", text(ContentDataKeys::ALT)},
                            {"CLASS", text(ContentDataKeys::CLASS)},
                            {"VALUE", text(ContentDataKeys::VALUE)}});
  using utils::ItemDataKeys;
  group("ItemDataKeys", {{"ELEMENTS", text(ItemDataKeys::ELEMENTS)},
                         {"TEXT", text(ItemDataKeys::TEXT)},
                         {"STRUCTURE", text(ItemDataKeys::STRUCTURE)},
                         {"ELEMENT_ID", text(ItemDataKeys::ELEMENT_ID)},
                         {"INDEX", text(ItemDataKeys::INDEX)},
                         {"LINK", text(ItemDataKeys::LINK)},
                         {"FORMATS", text(ItemDataKeys::FORMATS)},
                         {"COMBINE_PREV", text(ItemDataKeys::COMBINE_PREV)},
                         {"LIST_TYPE", text(ItemDataKeys::LIST_TYPE)},
                         {"IS_LIST_FIRST_ITEM", text(ItemDataKeys::IS_LIST_FIRST_ITEM)},
                         {"METADATA", text(ItemDataKeys::METADATA)},
                         {"URL", text(ItemDataKeys::URL)},
                         {"GROUP_ID", text(ItemDataKeys::GROUP_ID)},
                         {"PARENT_ID", text(ItemDataKeys::PARENT_ID)},
                         {"LINE_BREAK", text(ItemDataKeys::LINE_BREAK)},
                         {"HTML_TAGS", text(ItemDataKeys::HTML_TAGS)},
                         {"ROW_ITEM", text(ItemDataKeys::ROW_ITEM)},
                         {"COLSPAN", text(ItemDataKeys::COLSPAN)},
                         {"ROWSPAN", text(ItemDataKeys::ROWSPAN)}});
  using utils::HTMLTags;
  py::list headings;
  // An empty entry becomes None instead of being dropped, so later headings keep their index:
  // entries (empty, x, y) give (None, x, y), and H[2] is still y. Both branches are wrapped in
  // py::object because the conditional needs one common type.
  for (const auto& heading : HTMLTags::H) headings.append(heading ? py::object(text(*heading)) : py::object(py::none()));
  // Lists serve only for collecting, since a tuple cannot grow.
  py::list media, images;
  for (const auto tag : HTMLTags::MEDIA_TAGS) media.append(text(tag));
  for (const auto tag : HTMLTags::IMAGE_TAGS) images.append(text(tag));
  // The three sequences are copied into tuples at this point, so their lists must be complete
  // before the call, and Python code cannot alter the members in place.
  group("HTMLTags", {{"IMG", text(HTMLTags::IMG)},
                     {"INPUT", text(HTMLTags::INPUT)},
                     {"SVG", text(HTMLTags::SVG)},
                     {"SOURCE", text(HTMLTags::SOURCE)},
                     {"TABLE", text(HTMLTags::TABLE)},
                     {"A", text(HTMLTags::A)},
                     {"VIDEO", text(HTMLTags::VIDEO)},
                     {"AUDIO", text(HTMLTags::AUDIO)},
                     {"IFRAME", text(HTMLTags::IFRAME)},
                     {"EMBED", text(HTMLTags::EMBED)},
                     {"TEXT", text(HTMLTags::TEXT)},
                     {"UL", text(HTMLTags::UL)},
                     {"OL", text(HTMLTags::OL)},
                     {"LI", text(HTMLTags::LI)},
                     {"P", text(HTMLTags::P)},
                     {"BR", text(HTMLTags::BR)},
                     {"H", py::tuple(headings)},
                     {"HEADER", text(HTMLTags::HEADER)},
                     {"TITLE", text(HTMLTags::TITLE)},
                     {"FOOTER", text(HTMLTags::FOOTER)},
                     {"MEDIA_TAGS", py::tuple(media)},
                     {"TR", text(HTMLTags::TR)},
                     {"TD", text(HTMLTags::TD)},
                     {"TH", text(HTMLTags::TH)},
                     {"TBODY", text(HTMLTags::TBODY)},
                     {"TFOOT", text(HTMLTags::TFOOT)},
                     {"THEAD", text(HTMLTags::THEAD)},
                     {"IMAGE_TAGS", py::tuple(images)}});
  using utils::ErrorMessage;
  group("ErrorMessage", {{"ERROR_FAILED_SAVE_JSON", text(ErrorMessage::ERROR_FAILED_SAVE_JSON)},
                         {"ERROR_FAILED_SAVE_CSV", text(ErrorMessage::ERROR_FAILED_SAVE_CSV)},
                         {"ERROR_FAILED_EXTRACT_DATA", text(ErrorMessage::ERROR_FAILED_EXTRACT_DATA)},
                         {"ERROR_MISSING_KEY", text(ErrorMessage::ERROR_MISSING_KEY)},
                         {"ERROR_FAILED_TO_PROCESS_ITEM", text(ErrorMessage::ERROR_FAILED_TO_PROCESS_ITEM)},
                         {"ERROR_FAILED_TO_OPEN_SPIDER", text(ErrorMessage::ERROR_FAILED_TO_OPEN_SPIDER)},
                         {"ERROR_UNKNOWN_SOURCE", text(ErrorMessage::ERROR_UNKNOWN_SOURCE)}});
  // The function object is made first and placed in a class below, not declared on the module. It
  // captures text by value because it outlives this binder; a reference to the local would dangle
  // at the first call.
  py::object get_structure = declared_function(
      "get_structure", {parameter("tag")},
      [text](std::string tag) -> py::object {
        const auto structure = utils::Structure::get_structure(tag);
        // A tag without a structure gives None and raises nothing, so callers have to test the
        // result.
        return structure ? py::object(text(*structure)) : py::object(py::none());
      },
      "The structure name an HTML tag stands for, or None.");
  // As a static method it receives just the tag, whether it is called on the class or on an
  // instance.
  group("Structure", {{"get_structure", py::staticmethod(get_structure)}});
  using utils::TableConstants;
  // MAX_CHAR_COUNT_PER_COLUMN passes through text like its neighbours, so Python sees a str under
  // that name, not a number.
  group("TableConstants", {{"TABLE_META_KEY", text(TableConstants::TABLE_META_KEY)},
                           {"TABLE_CONTENT_KEY", text(TableConstants::TABLE_CONTENT_KEY)},
                           {"TABLE_ROW_TYPE_KEY", text(TableConstants::TABLE_ROW_TYPE_KEY)},
                           {"MAX_CHAR_COUNT_PER_COLUMN", text(TableConstants::MAX_CHAR_COUNT_PER_COLUMN)},
                           {"HEADER", text(TableConstants::HEADER)},
                           {"BODY", text(TableConstants::BODY)},
                           {"FOOTER", text(TableConstants::FOOTER)}});
}

}  // namespace

// Must run with the interpreter lock held, as both binders create Python objects. They share only
// root, and neither uses what the other makes.
void bind_utils(py::module_& root) {
  bind_file_utils(root);
  bind_html_constants(root);
}

}  // namespace sorvane::bindings

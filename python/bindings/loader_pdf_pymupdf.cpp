// sorvane.loader.pdf (MuPDF page readers): the block, span and page loaders, their image,
// link and page helpers (pymupdf_utils), and the document and page objects of
// sorvane.platform.pdf that the page helpers take.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/element_records.hpp"
#include "common/file_path.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/python_element_list.hpp"
#include "common/record_converters.hpp"
#include "common/step_adapter.hpp"
#include "platform/pdf/document.hpp"
#include "base/base64.hpp"
#include "base/errors.hpp"
#include "sorvane/loader/pdf/pdf_page_loader.hpp"
#include "sorvane/loader/pdf/pymupdf_loader.hpp"
#include "sorvane/loader/pdf/pymupdf_span_loader.hpp"
#include "sorvane/loader/pdf/pymupdf_utils.hpp"
#include "sorvane/loader/pdf/shared_document.hpp"
#include "sorvane/model/element.hpp"

namespace sorvane::bindings {

namespace {

namespace pdf = loader::pdf;
namespace pdfdoc = platform::pdf;

// --- sorvane.platform.pdf ----------------------------------------------------------------------

// An open document as Python holds it (calls take turns on its MuPDF context, without the
// interpreter lock; close() or the end of a with block releases it), and a page of it, the same
// kind the loaders hand to a replaced page step.
using PyDocument = pdf::SharedDocument;
using PyPage = pdf::DocumentPage;

// Gives Python an open PDF document with its pages, helper functions for images, links and whole
// pages, and three loaders built on the same native types. Arguments are turned into native values
// first, then opening, rendering and loading run with the interpreter lock released, and results
// become Python objects once it is held again. Text blocks, spans, links and style weights cross
// as dicts through paired Converter and HostValue specializations. The entry function at the end
// registers the document types first, then the helpers, then the loaders with their replaceable
// steps.
PyPage page_of(const std::shared_ptr<PyDocument>& document, py::handle key) {
  const auto count = document->use([](pdfdoc::Document& d) { return d.page_count(); });
  int64_t index = key.cast<int64_t>();
  // Negative positions count from the end as in a Python list: with 5 pages, -1 becomes 4, while
  // -6 becomes -1 and is refused by the next check.
  if (index < 0) index += count;
  // Checked on the 64-bit value, before the narrowing to int, so a huge index raises IndexError
  // instead of wrapping round to some other page.
  if (index < 0 || index >= count) throw py::index_error("page index out of range");
  // The page takes a share of the document, so the document object lives as long as any page made
  // from it, even after Python drops its own reference.
  PyPage page{document, static_cast<int>(index), {}};
  {
    // Loading the page may have to wait for another thread's turn on the document, so other Python
    // threads are let run. The rectangle is kept in the page, and the rect property later answers
    // from that copy without going back to the document.
    GilRelease release;
    page.rect = document->use([&](pdfdoc::Document& d) { return d.page(page.index).rect(); });
  }
  return page;
}

void bind_platform_pdf(py::module_& root) {
  py::module_ m = native_module(root, "platform.pdf");

  // Python must know Rect before a page's rect or a link's area can be handed over, so it is
  // registered ahead of everything that returns one.
  py::class_<pdfdoc::Rect> rect(m, "Rect", "A rectangle in page units: x0, y0 (top left), x1, y1, y downward.");
  declare_readonly(rect, "x0", &pdfdoc::Rect::x0);
  declare_readonly(rect, "y0", &pdfdoc::Rect::y0);
  declare_readonly(rect, "x1", &pdfdoc::Rect::x1);
  declare_readonly(rect, "y1", &pdfdoc::Rect::y1);
  declare_readonly_property(rect, "width", [](const pdfdoc::Rect& r) { return r.width(); });
  declare_readonly_property(rect, "height", [](const pdfdoc::Rect& r) { return r.height(); });
  // Formatting goes through Python's own repr of each number, so a float shows as Python would
  // print it, such as 612.0 rather than 612.000000.
  declare_method(rect, "__repr__", {}, [](py::object self) {
    const pdfdoc::Rect& r = self.cast<const pdfdoc::Rect&>();
    return py::str("Rect({!r}, {!r}, {!r}, {!r})").format(r.x0, r.y0, r.x1, r.y1);
  });
  set_public_module(rect, "sorvane.platform.pdf");

  py::class_<PyPage> page(m, "Page", "A page of an open Document.");
  declare_readonly_property(page, "number", [](const PyPage& p) { return p.index; }, "The page's position, from 0.");
  declare_readonly_property(page, "rect", [](const PyPage& p) { return p.rect; }, "The page's rectangle.");
  declare_method(page, "__repr__", {},
                 [](py::object self) { return "<Page " + std::to_string(self.cast<const PyPage&>().index) + ">"; });
  set_public_module(page, "sorvane.platform.pdf");

  // The holder is a shared_ptr because __getitem__ and __iter__ cast the Python object to one in
  // order to give each page its share. With pybind11's default holder that cast would fail.
  py::class_<PyDocument, std::shared_ptr<PyDocument>> document(
      m, "Document",
      "A PDF file opened for reading page by page. Missing file: FileNotFoundError; a file that "
      "is no readable PDF: PDFDocumentError. Use it in a with block, or call close().");
  declare_constructor(document, {parameter("path")}, [](PathArgument path) {
    // The path is read from its Python object while the lock is still held; only the plain string
    // is used after the release. If opening throws, unwinding takes the lock back before the error
    // is turned into a Python exception.
    const std::string text = path_from_python(path, "path");
    GilRelease release;
    return new PyDocument(text);
  });
  declare_readonly_property(document, "page_count", [](PyDocument& d) {
    return d.use([](pdfdoc::Document& doc) { return doc.page_count(); });
  });
  declare_method(document, "__len__", {}, [](py::object self) {
    return self.cast<PyDocument&>().use([](pdfdoc::Document& doc) { return doc.page_count(); });
  });
  declare_method(document, "__getitem__", {parameter("index")}, [](py::object self, py::int_ index) {
    return page_of(self.cast<std::shared_ptr<PyDocument>>(), index);
  });
  // The pages are all made before the first one is handed out, so a long document pays for loading
  // each page's rectangle up front. The loop then runs over a finished list and does not return to
  // the document to find the next page.
  declare_method(document, "__iter__", {}, [](py::object self) {
    const auto d = self.cast<std::shared_ptr<PyDocument>>();
    py::list pages;
    const auto count = d->use([](pdfdoc::Document& doc) { return doc.page_count(); });
    for (int i = 0; i < count; ++i) pages.append(page_of(d, py::int_(i)));
    return py::iter(pages);
  });
  declare_method(
      document, "close", {}, [](py::object self) { self.cast<PyDocument&>().close(); },
      "Releases the file; pages of it can no longer be read.");
  declare_method(document, "__enter__", {}, [](py::object self) { return self; });
  // Returning false lets an exception raised inside the with block carry on to the caller; the
  // document is closed either way, and the exception arguments are not looked at.
  declare_method(document, "__exit__", {extra_positional("args")}, [](py::object self, py::args) {
    self.cast<PyDocument&>().close();
    return false;
  });
  set_public_module(document, "sorvane.platform.pdf");
}

// --- sorvane.loader.pdf.pymupdf_utils ----------------------------------------------------------

// Item `index` of any sequence, raising what its own indexing raises (IndexError when short).
py::object item(py::handle sequence, size_t index) {
  return py::reinterpret_borrow<py::object>(sequence)[py::int_(index)];
}

// Takes what Python counts as a number, including True (1.0) and objects with __float__ or
// __index__. Text is refused by name because Python's float would otherwise parse it: "12" raises
// TypeError here and does not become 12.0.
double number(py::handle value) {
  if (!PyNumber_Check(value.ptr()) || PyUnicode_Check(value.ptr()))
    throw py::type_error("a number is required, not '" +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>() + "'");
  return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

// Reads positions 0 to 3 and looks no further: (1, 2, 3, 4, 5) gives 1, 2, 3, 4, while a sequence
// of three raises IndexError at the fourth read.
pdf::Box four_numbers(py::handle sequence) {
  pdf::Box out;
  for (size_t i = 0; i < 4; ++i) out[i] = number(item(sequence, i));
  return out;
}

// Works on any iterable and keeps its order. The length is not checked here, so the native
// function that receives the list gets as many numbers as were given.
std::vector<double> numbers(py::handle sequence) {
  std::vector<double> out;
  for (py::handle value : py::reinterpret_borrow<py::iterable>(sequence)) out.push_back(number(value));
  return out;
}

// The result is a native copy, which the callers need because they go on to use it with the
// interpreter lock released, when a bytearray could be changed by another thread. The type is
// tested first since pybind11's string cast alone would also accept str and pass on its UTF-8
// bytes.
std::string bytes_of(py::handle value) {
  if (PyBytes_Check(value.ptr())) return value.cast<std::string>();
  if (PyByteArray_Check(value.ptr()) || PyMemoryView_Check(value.ptr())) {
    py::object copy = py::reinterpret_steal<py::object>(PyBytes_FromObject(value.ptr()));
    if (!copy) throw py::error_already_set();
    return copy.cast<std::string>();
  }
  throw py::type_error("image bytes must be bytes, not " +
                       py::type::handle_of(value).attr("__name__").cast<std::string>());
}

// Reads attributes and does not ask for a particular class, so any object with these three as
// strings will do.
model::ElementMetadata metadata_of(py::handle metadata) {
  return model::ElementMetadata(metadata.attr("source").cast<std::string>(),
                                metadata.attr("source_type").cast<std::string>(),
                                metadata.attr("loaded_datetime").cast<std::string>());
}

// Looked up at each call and not kept in a static, so no Python reference outlives the interpreter
// and the element module need not be bound before this one. Repeated imports are answered from
// sys.modules.
py::object element_class() { return py::module_::import("sorvane._native.model.element").attr("Element"); }

// The element crosses as its dict form, which from_dict turns into a Python record, the same route
// sort_callback uses for its lists.
py::object python_element(const model::Element& element) {
  return element_class().attr("from_dict")(to_python(element.to_dict()));
}

void bind_pymupdf_utils(py::module_& root) {
  py::module_ m = native_module(root, "loader.pdf.pymupdf_utils");
  declare_function(
      m, "fix_image_with_transform", {parameter("image_bytes"), parameter("transform")},
      [](py::handle image_bytes, py::handle transform) {
        const std::string bytes = bytes_of(image_bytes);
        const std::vector<double> values = numbers(transform);
        std::string png;
        {
          // Both arguments are native copies by now, so the redraw touches no Python object. The
          // inner scope ends before py::bytes is made, which needs the lock back.
          GilRelease release;
          png = pdf::fix_image_with_transform(bytes, values);
        }
        return py::bytes(png);
      },
      "The image redrawn under the placement (a, b, c, d, e, f) as the page shows it, as PNG bytes.");
  declare_function(
      m, "extract_image_element",
      {parameter("image_instance"), parameter("page_idx"), parameter("element_metadata"), parameter("page_layout_width"),
       parameter("page_layout_height")},
      [](py::handle image_instance, int64_t page_idx, py::handle element_metadata, py::handle page_layout_width,
         py::handle page_layout_height) -> py::object {
        py::object image = image_instance.attr("__getitem__")("image");
        // None and empty values such as b"" both count as no image. This comes before the
        // transform and bbox are read, so a block without image bytes may lack those keys as well.
        if (image.is_none() || !py::bool_(image)) return py::none();
        const std::string bytes = bytes_of(image);
        std::optional<std::vector<double>> transform;
        // Only a missing key means no transform, passed on below as a null pointer. A key that is
        // present must hold an iterable of numbers; None there raises TypeError.
        if (image_instance.attr("__contains__")("transform").cast<bool>())
          transform = numbers(image_instance.attr("__getitem__")("transform"));
        const pdf::Box bbox = four_numbers(image_instance.attr("__getitem__")("bbox"));
        const model::ElementMetadata base = metadata_of(element_metadata);
        // The page size may be any value that converts to JSON; it is converted here because the
        // extraction below runs without the lock.
        const Json width = to_json(page_layout_width);
        const Json height = to_json(page_layout_height);
        std::optional<model::Element> element;
        {
          GilRelease release;
          // The transform is passed as a pointer into the local optional, which stays alive until
          // the call has returned.
          element = pdf::extract_image_element({bytes, transform ? &*transform : nullptr, bbox}, page_idx, base, width,
                                               height);
        }
        return element ? python_element(*element) : py::none();
      },
      "The image element of an image block, or None when it holds no image.");
  declare_function(
      m, "find_related_link", {parameter("text_rect"), parameter("links")},
      [](py::handle text_rect, py::handle links) -> py::object {
        const pdf::Box rect = four_numbers(text_rect);
        // Links are tried one at a time, each as a list of one, so that the caller gets back its
        // own link object with whatever else it holds. Reading stops at the first match, so later
        // links are not even looked at.
        for (py::handle link : py::reinterpret_borrow<py::iterable>(links)) {
          const pdf::Box area = four_numbers(link.attr("__getitem__")("from"));
          if (pdf::find_related_link(rect, {area})) return py::reinterpret_borrow<py::object>(link);
        }
        return py::none();
      },
      "The first link whose area, shrunk by a tenth on each side, overlaps the text's box; None when none does.");
  declare_function(
      m, "convert_page_to_image_base64", {parameter("page"), parameter("dpi", 150)},
      [](py::handle page, py::handle dpi) -> std::string {
        const double value = number(dpi);
        if (py::isinstance<PyPage>(page)) {
          const PyPage& ours = page.cast<const PyPage&>();
          // The reference into the page object stays good without the lock, because the caller's
          // argument keeps that object alive for the whole call.
          GilRelease release;
          return ours.document->use([&](pdfdoc::Document& document) {
            // The native page is loaded and dropped within the document's turn, so it is never
            // used while another thread works on the same context.
            pdfdoc::Page loaded = document.page(ours.index);
            return pdf::convert_page_to_image_base64(loaded, value);
          });
        }
        // A page of another PDF library: rendered by its own get_pixmap, scaled by the matrix
        // (a, b, c, d, e, f), and its pixmap's PNG bytes.
        if (!py::hasattr(page, "get_pixmap"))
          throw py::type_error("page must be a Page or have get_pixmap, not " + type_name_of(page));
        // The same zoom goes into a and d, and the other four entries are zero, so the page is
        // scaled evenly with no turn, slant or shift.
        const double zoom = pdf::page_zoom(value);
        py::object pixmap = page.attr("get_pixmap")(py::arg("matrix") = py::make_tuple(zoom, 0.0, 0.0, zoom, 0.0, 0.0));
        const std::string png = bytes_of(pixmap.attr("tobytes")("png"));
        // Only the encoding runs without the lock; the PNG was copied into a native string on the
        // line before.
        GilRelease release;
        return base::base64_encode(png);
      },
      "The page rendered at dpi as PNG, in base64: a Page of sorvane.platform.pdf, or any page whose "
      "get_pixmap(matrix=...) gives a pixmap with tobytes(\"png\").");
  declare_function(
      m, "create_page_element",
      {parameter("page_image_base64"), parameter("page_number"), parameter("page"), parameter("base_element_metadata"),
       parameter("structure", std::string(model::structure::IMAGE))},
      [](const std::string& page_image_base64, py::handle page_number, py::handle page,
         py::handle base_element_metadata, const std::string& structure) {
        // Works with any page whose rect has width and height, so a page of another PDF library
        // serves as well as a Page from here.
        py::object rect = page.attr("rect");
        const double width = number(rect.attr("width"));
        const double height = number(rect.attr("height"));
        return python_element(pdf::create_page_element(page_image_base64, to_json(page_number), width, height,
                                                       metadata_of(base_element_metadata), structure));
      },
      "The element standing for a whole page image.");
  for (const char* name : {"fix_image_with_transform", "extract_image_element", "find_related_link",
                           "convert_page_to_image_base64", "create_page_element"})
    set_public_module(m.attr(name), "sorvane.loader.pdf.pymupdf_utils");
}

// --- loaders -----------------------------------------------------------------------------------

// The sort_elements option as a callable over native elements: each page's elements go to
// Python as Element records and come back from whatever sequence it returns.
pdf::SortElements sort_callback(py::handle function) {
  // None gives an empty function, which stands for no sorting step at all.
  if (function.is_none()) return nullptr;
  // Tested before the load starts, so a wrong option fails at once and not when the first page is
  // ready.
  if (!PyCallable_Check(function.ptr()))
    throw py::type_error("sort_elements must be callable, not " +
                         py::type::handle_of(function).attr("__name__").cast<std::string>());
  // The caller's keyword arguments keep the function alive for the whole load.
  return [function](std::vector<model::Element> elements) {
    // The load runs without the lock, so each call takes it for the length of one page's list. The
    // capture is a bare handle, which means the callback can be copied or destroyed without the
    // lock, since no reference count changes.
    GilAcquire gil;
    return call_python([&] {
      py::object from_dict = element_class().attr("from_dict");
      py::list records;
      for (const auto& element : elements) records.append(from_dict(to_python(element.to_dict())));
      // The returned value is what counts, not the list passed in. A function that sorts in place
      // and returns None raises TypeError, because None cannot be iterated.
      py::object result = function(records);
      std::vector<model::Element> out;
      // Each record is read back into a new native element, so edits to the records carry over,
      // and the result may be shorter, longer or in another order than the list given.
      for (py::handle record : py::reinterpret_borrow<py::iterable>(result))
        out.push_back(model::Element::from_dict(to_json(record)));
      return out;
    });
  };
}

// load(source, loaded_elements=None, **options) of a loader that takes sort_elements: the
// callable is taken out of the options (which travel as JSON) and handed over as a function.
template <class Loader, class PyClass>
void def_load_with_sort(PyClass& cls) {
  declare_method(
      cls, "load", {extra_positional("args"), extra_keywords("kwargs")},
      [](Loader& self, py::args args, py::kwargs kwargs) -> py::object {
        HeldObjects held;
        // The two positions are source and loaded_elements. The second is accepted so that the
        // call has the same shape as for other loaders, but its value is not read here.
        if (args.size() > 2) throw py::type_error("load() takes at most 2 positional arguments");
        py::object source;
        // A positional source is looked at first, then the keyword. With neither, the error is a
        // KeyError naming source, not the TypeError Python gives for a missing argument.
        if (args.size() >= 1) source = args[0];
        else if (kwargs.contains("source")) source = kwargs["source"];
        else throw KeyError("source");
        const std::string source_text = path_from_python(source, "source");
        py::object sort = py::none();
        py::dict options;
        // Sorts the keywords into three groups: the two named parameters are skipped, the callable
        // is set aside, and the rest stay as options. Leaving the callable in would put a function
        // into the JSON conversion.
        for (auto [key, value] : kwargs) {
          const std::string name = py::str(key).cast<std::string>();
          if (name == "source" || name == "loaded_elements") continue;
          if (name == "sort_elements") sort = py::reinterpret_borrow<py::object>(value);
          else options[key] = value;
        }
        const pdf::SortElements sort_elements = sort_callback(sort);
        const Json options_json = options_to_json(py::kwargs(options));
        PythonElementList elements;
        {
          // Everything the load needs is native by this point, apart from the sort callback, which
          // takes the lock for itself.
          GilRelease release;
          // The qualified name calls this class's own version without virtual dispatch, so a
          // Python subclass whose load calls up to this one is not entered again from here.
          self.Loader::load_sorted(source_text, options_json, sort_elements, elements.sink());
          elements.loaded();
        }
        // Runs after the scope above has taken the lock back, since the finished list is a Python
        // object.
        return elements.finish();
      },
      Shown{kLoadSignature},
      "Loads the PDF into an element list.\n"
      "\n"
      "Options:\n"
      "    original_source = the source path\n"
      "        the `source` metadata of every element, when given and not empty\n"
      "    hyperlink_as_markdown = True\n"
      "        whether the text of a span a link falls on is written as a markdown link\n"
      "    sort_elements = None\n"
      "        called with each page's list of elements; what it returns replaces the list");
}

// An integer of Python's (anything with __index__); Python's own TypeError or OverflowError
// otherwise.
long long integer_of(py::handle value) {
  // PyNumber_Index takes whole numbers only: 3 passes, while 3.0 and "3" raise TypeError, so no
  // fraction is cut off silently.
  py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  const long long out = PyLong_AsLongLong(number.ptr());
  // -1 is both a valid result and the error mark of PyLong_AsLongLong, so only a pending Python
  // error tells the two apart.
  if (out == -1 && PyErr_Occurred()) throw py::error_already_set();
  return out;
}

// Style weights as Python holds them: {(size, family, color): weight}, in the order met.
py::dict font_style_dict(const pdf::FontStyleFrequency& styles) {
  // A dict keeps insertion order, so the order of the native list survives the trip to Python and
  // back through font_style_frequency_from.
  py::dict out;
  for (const auto& style : styles)
    out[py::make_tuple(style.size, utf8_to_text(style.family), utf8_to_text(style.color))] = style.weight;
  return out;
}

pdf::FontStyleFrequency font_style_frequency_from(py::handle styles) {
  pdf::FontStyleFrequency out;
  for (auto [key, weight] : py::reinterpret_borrow<py::dict>(styles)) {
    // This is only a view of the key and checks nothing. The tuple test below comes first in its
    // condition, so size() is not asked of a key that is no tuple.
    const py::sequence style = py::reinterpret_borrow<py::sequence>(key);
    if (!py::isinstance<py::tuple>(key) || style.size() != 3)
      throw TypeError("a font style is a tuple (size, family, color), not " + type_name_of(key));
    // For example {(11, "Serif", "#000000"): 40} gives one entry of size 11 and weight 40. A size
    // of 11.0 is refused by integer_of, even though Python would treat it as an equal key.
    out.push_back({integer_of(style[0]), text_to_utf8(style[1]), text_to_utf8(style[2]), integer_of(weight)});
  }
  return out;
}

// A span as the page's text dictionary gives it.
py::dict span_dict(const pdfdoc::Span& span) {
  py::dict out;
  out["size"] = span.size;
  out["flags"] = span.flags;
  out["font"] = utf8_to_text(span.font);
  out["color"] = span.color;
  out["text"] = utf8_to_text(span.text);
  out["bbox"] = py::make_tuple(span.bbox.x0, span.bbox.y0, span.bbox.x1, span.bbox.y1);
  return out;
}

// The four keys read here are required, and a missing one raises KeyError. The box is left to
// span_with_box, since it may be absent.
pdfdoc::Span span_from(py::handle span) {
  pdfdoc::Span out;
  out.size = py::float_(span[py::str("size")]).cast<double>();
  out.font = text_to_utf8(span[py::str("font")]);
  const long long color = integer_of(span[py::str("color")]);
  // Checked in 64 bits before the narrowing: 0xFF0000 (16711680) passes, while -1 or 0x100000000
  // would otherwise wrap to a different color.
  if (color < 0 || color > 0xFFFFFFFFLL) throw ValueError("a span's color is an RGB integer, not " + std::to_string(color));
  out.color = static_cast<uint32_t>(color);
  out.text = text_to_utf8(span[py::str("text")]);
  return out;
}

// A Rect is tested for first because the Python class has no indexing and could not go through
// four_numbers. Anything else is read by position: (72, 90, 300, 104) gives x0 72, y0 90, x1 300,
// y1 104.
pdfdoc::Rect rect_from(py::handle value) {
  if (py::isinstance<pdfdoc::Rect>(value)) return value.cast<pdfdoc::Rect>();
  const pdf::Box box = four_numbers(value);
  return {box[0], box[1], box[2], box[3]};
}

py::tuple rect_tuple(const pdfdoc::Rect& rect) { return py::make_tuple(rect.x0, rect.y0, rect.x1, rect.y1); }

// A span with its box (absent: an empty box).
pdfdoc::Span span_with_box(py::handle span) {
  pdfdoc::Span out = span_from(span);
  if (py::reinterpret_borrow<py::dict>(span).contains("bbox")) out.bbox = rect_from(span[py::str("bbox")]);
  return out;
}

// A text block as the page's text dictionary gives it: its box and its lines of spans.
py::dict block_dict(const pdfdoc::Block& block) {
  py::dict out;
  // 0 marks a text block and 1 any other kind. The lines key is written in both cases, so a step
  // can loop over it without testing the type first.
  out["type"] = block.kind == pdfdoc::Block::Kind::Text ? 0 : 1;
  out["bbox"] = rect_tuple(block.bbox);
  py::list lines;
  for (const pdfdoc::Line& line : block.lines) {
    py::dict entry;
    entry["bbox"] = rect_tuple(line.bbox);
    py::list spans;
    for (const pdfdoc::Span& span : line.spans) spans.append(span_dict(span));
    entry["spans"] = spans;
    lines.append(entry);
  }
  out["lines"] = lines;
  return out;
}

// The way back from block_dict. The lines key and each line's spans key are required, while boxes
// may be left out, so a replaced step can return a block with just its text and styles.
pdfdoc::Block block_from(py::handle block) {
  if (!PyDict_Check(block.ptr())) throw py::type_error("a text block is a dict");
  pdfdoc::Block out;
  const py::dict entries = py::reinterpret_borrow<py::dict>(block);
  if (entries.contains("bbox")) out.bbox = rect_from(entries["bbox"]);
  for (py::handle line : py::reinterpret_borrow<py::iterable>(entries["lines"])) {
    pdfdoc::Line read;
    if (py::reinterpret_borrow<py::dict>(line).contains("bbox")) read.bbox = rect_from(line[py::str("bbox")]);
    for (py::handle span : py::reinterpret_borrow<py::iterable>(line[py::str("spans")]))
      read.spans.push_back(span_with_box(span));
    out.lines.push_back(std::move(read));
  }
  return out;
}

}  // namespace

// The records the PyMuPDF loaders' steps take and give, as Python holds them: a page of the
// document being loaded, a text block and a span as dicts, a link as {"from": Rect, "uri": str},
// style weights as {(size, family, color): weight}.
template <>
inline constexpr bool converted_by_value<pdf::DocumentPage> = true;
template <>
struct Converter<pdf::DocumentPage> {
  static std::string annotation() { return "sorvane.platform.pdf.Page"; }
  // The page is a bound class, so a copy is taken straight from the instance, and that copy shares
  // the document with the original. Any other object leaves `out` empty and gives false.
  static bool load(py::handle value, std::optional<pdf::DocumentPage>& out) {
    if (py::isinstance<pdf::DocumentPage>(value)) out.emplace(value.cast<const pdf::DocumentPage&>());
    return out.has_value();
  }
};
template <>
inline constexpr bool converted_by_value<pdfdoc::Span> = true;
template <>
struct Converter<pdfdoc::Span> {
  static std::string annotation() { return "Dict[str, Any]"; }
  static bool load(py::handle value, std::optional<pdfdoc::Span>& out) {
    // Something that is no dict is turned away with false before its contents are read; a dict
    // with wrong contents fails later, inside span_with_box.
    if (!PyDict_Check(value.ptr())) return false;
    return load_record(value, out, [](py::handle v) { return span_with_box(v); });
  }
};
// The counterpart of the Converter above. The keys span_dict writes and span_with_box reads must
// stay in step, or a span that a Python step passes on unchanged could no longer be read.
template <>
struct HostValue<pdfdoc::Span> {
  static py::object of(const pdfdoc::Span& span) { return span_dict(span); }
};
template <>
inline constexpr bool converted_by_value<pdfdoc::Block> = true;
template <>
struct Converter<pdfdoc::Block> {
  static std::string annotation() { return "Dict[str, Any]"; }
  static bool load(py::handle value, std::optional<pdfdoc::Block>& out) {
    if (!PyDict_Check(value.ptr())) return false;
    return load_record(value, out, [](py::handle v) { return block_from(v); });
  }
};
template <>
struct HostValue<pdfdoc::Block> {
  static py::object of(const pdfdoc::Block& block) { return block_dict(block); }
};
template <>
inline constexpr bool converted_by_value<pdfdoc::Link> = true;
template <>
struct Converter<pdfdoc::Link> {
  static std::string annotation() { return "Dict[str, Any]"; }
  static bool load(py::handle value, std::optional<pdfdoc::Link>& out) {
    if (!PyDict_Check(value.ptr())) return false;
    return load_record(value, out, [](py::handle v) {
      const py::dict link = py::reinterpret_borrow<py::dict>(v);
      // The area is required and may be a Rect or any four numbers. A uri that is missing or None
      // leaves the text empty, so links without a web address are still accepted.
      pdfdoc::Link read{rect_from(link["from"]), {}};
      if (link.contains("uri") && !link["uri"].is_none()) read.uri = text_to_utf8(link["uri"]);
      return read;
    });
  }
};
template <>
struct HostValue<pdfdoc::Link> {
  static py::object of(const pdfdoc::Link& link) {
    py::dict out;
    // The area goes out as a bound Rect, not a tuple, so this works only once bind_platform_pdf
    // has registered that class.
    out["from"] = py::cast(link.from);
    out["uri"] = utf8_to_text(link.uri);
    return out;
  }
};
template <>
inline constexpr bool converted_by_value<pdf::FontStyleFrequency> = true;
template <>
struct Converter<pdf::FontStyleFrequency> {
  static std::string annotation() { return "dict"; }
  static bool load(py::handle value, std::optional<pdf::FontStyleFrequency>& out) {
    if (!PyDict_Check(value.ptr())) return false;
    return load_record(value, out, [](py::handle v) { return font_style_frequency_from(v); });
  }
};
template <>
struct HostValue<pdf::FontStyleFrequency> {
  static py::object of(const pdf::FontStyleFrequency& styles) { return font_style_dict(styles); }
};

namespace steps {
// The weights change in the caller's own dict: a style met before keeps its place, a new one
// comes last.
inline py::object written_back(InPlace<pdf::FontStyleFrequency>& taken) {
  // Without a dict from the caller there is nothing to update in place, so the weights go out as a
  // new one.
  if (!PyDict_Check(taken.given.ptr())) return host_value(taken.value);
  // Example: a dict holding weight 5 for one style, with native weights of 8 for that style and 2
  // for a new one, ends as 8 then 2. Entries are set but not removed, so a style found only in the
  // caller's dict stays.
  for (const auto& [key, weight] : font_style_dict(taken.value)) taken.given[key] = weight;
  return taken.given;
}
}  // namespace steps

namespace {

// Shared by the block and span loaders, which differ here only in class, names and description.
// pybind11 needs BaseLoader registered before this runs, as it refuses a class whose base it does
// not know. The class is returned so that the caller can add the steps.
template <class Loader, class Alias = PyLoader<Loader>>
py::class_<Loader, loader::BaseLoader, Alias, std::shared_ptr<Loader>> bind_pymupdf_loader(
    py::module_& root, const char* module_path, const char* name, const char* doc) {
  py::module_ m = native_module(root, module_path);
  py::class_<Loader, loader::BaseLoader, Alias, std::shared_ptr<Loader>> cls(
      m, name, py::dynamic_attr(), py::metaclass(native_base_metaclass()), doc);
  declare_constructor(cls,
                      {parameter("fallback_to_image", true)
                           .means("whether a page that yields no text and no image is loaded as one image of the "
                                  "whole rendered page"),
                       parameter("page_dpi", 150).means("the resolution of that page image, in dots per inch")},
                      [](py::object fallback_to_image, NumberArgument page_dpi) {
                        // The object made is the Alias even when Python has not subclassed the
                        // loader, so plain and subclassed instances are of the same native kind.
                        return new Alias(to_json(fallback_to_image), to_json(page_dpi));
                      });
  // Both properties read and write through settings(), as JSON values like the constructor's, so
  // no second copy of an option is kept in the binding.
  declare_property(
      cls, "fallback_to_image", [](Loader& self) { return to_python(self.settings().get().fallback_to_image); },
      [](Loader& self, py::object value) { self.settings().set_fallback_to_image(to_json(value)); });
  declare_property(
      cls, "page_dpi", [](Loader& self) { return to_python(self.settings().get().page_dpi); },
      [](Loader& self, NumberArgument value) { self.settings().set_page_dpi(to_json(value)); });
  def_load_with_sort<Loader>(cls);
  set_public_module(cls, ("sorvane." + std::string(module_path)).c_str());
  return cls;
}

// Bound apart from the other two because its constructor takes only a resolution, it has no
// sort_elements option, and it does read loaded_elements.
void bind_pdf_page_loader(py::module_& root) {
  using pdf::PDFPageLoader;
  py::module_ m = native_module(root, "loader.pdf.pdf_page_loader");
  py::class_<PDFPageLoader, loader::BaseLoader, PyLoader<PDFPageLoader>, std::shared_ptr<PDFPageLoader>> cls(
      m, "PDFPageLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Loads every page of a PDF as a page element with its image, folding in the elements "
      "earlier loaders made for that page.");
  declare_constructor(cls, {parameter("dpi", 150).means("the resolution of the page images, in dots per inch")},
                      [](NumberArgument dpi) { return new PyLoader<PDFPageLoader>(to_json(dpi)); });
  declare_property(
      cls, "dpi", [](PDFPageLoader& self) { return to_python(self.dpi()); },
      [](PDFPageLoader& self, NumberArgument value) { self.set_dpi(to_json(value)); });
  def_load<PDFPageLoader>(cls, SourceRule::ExtensionChecked, LoadedElements::Read,
                          "Loads one page element with its image per page of the PDF at `source`, each followed by\n"
                          "the elements of `loaded_elements` that lie on that page.\n"
                          "\n"
                          "Options:\n"
                          "    original_source = the source path\n"
                          "        the `source` metadata of every page element, when given and not empty\n");
  bind_steps<PDFPageLoader>(cls);
  set_public_module(cls, "sorvane.loader.pdf.pdf_page_loader");
}

}  // namespace

void bind_loader_pdf_pymupdf(py::module_& root) {
  bind_platform_pdf(root);
  bind_pymupdf_utils(root);
  auto block_loader = bind_pymupdf_loader<pdf::PyMuPDFLoader>(
      root, "loader.pdf.pymupdf_loader", "PyMuPDFLoader",
      "Loads a PDF as one styled element per text block and one per image, with links and coordinates.");
  // This has to come after the Converter and HostValue specializations above: C++ requires a
  // specialization to be declared before the first use that would instantiate the general
  // template.
  bind_steps<pdf::PyMuPDFLoader>(block_loader);
  auto span_loader = bind_pymupdf_loader<pdf::PyMuPDFSpanLoader>(
      root, "loader.pdf.pymupdf_span_loader", "PyMuPDFSpanLoader",
      "Loads a PDF as one styled element per text span and one per image, with links and coordinates.");
  bind_steps<pdf::PyMuPDFSpanLoader>(span_loader);
  bind_pdf_page_loader(root);
}

}  // namespace sorvane::bindings

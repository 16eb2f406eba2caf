// sorvane.platform.multimodal (media-to-text services) and the media loaders
// sorvane.loader.audio, sorvane.loader.image and sorvane.loader.video.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bound_call.hpp"
#include "common/bound_function.hpp"
#include "common/bound_property.hpp"
#include "common/file_path.hpp"
#include "common/coroutines.hpp"
#include "common/data_generator_construct.hpp"
#include "common/element_records.hpp"
#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/json_conversion.hpp"
#include "common/loader_binding.hpp"
#include "common/modules.hpp"
#include "common/python_steps.hpp"
#include "base/text_file.hpp"
#include "platform/multimodal/audio_to_text.hpp"
#include "platform/multimodal/image_utils.hpp"
#include "platform/multimodal/schema.hpp"
#include "platform/multimodal/video_to_caption.hpp"
#include "common/python_truth.hpp"
#include "common/records.hpp"
#include "common/media_converters.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/loader/audio/audio_loader.hpp"
#include "sorvane/loader/image/image_loader.hpp"
#include "sorvane/loader/video/audio_samples.hpp"
#include "sorvane/loader/video/video_caption_loader.hpp"
#include "sorvane/loader/video/video_loader_utils.hpp"
#include "sorvane/loader/video/video_transcript_loader.hpp"

namespace sorvane::bindings {

namespace mm = platform::multimodal;

namespace {

// Connects Python with the speech-to-text and video-to-caption converters and with the audio,
// image and video loaders built on them. When a loader needs a Python converter, an adapter takes
// the GIL, runs the coroutine to its end and copies the result into C++ records; a native
// converter called from Python comes back as a coroutine whose work runs without the GIL. Loaders
// hold Python references to their converters, and their destructors take the GIL to drop them. The
// converter base class has to be registered before the converters derived from it.
constexpr const char* MULTIMODAL = "sorvane.platform.multimodal";

// Blocks until the awaitable has finished and gives its result; the caller must hold the GIL. The
// helper is looked up at each call, and importing a module that is already loaded costs little
// more than a dictionary lookup.
py::object run_async_in_sync(py::object awaitable) {
  return py::module_::import("sorvane.utils.async_utils").attr("run_async_in_sync")(std::move(awaitable));
}

// Gives the bare class name without its module, as used in error messages. It reads a Python
// attribute, so the GIL must be held.
std::string python_type_name(py::handle object) {
  return py::type::handle_of(object).attr("__name__").cast<std::string>();
}

// A transcript segment read from any object with the four attributes.
mm::AudioTranscript transcript_from_python(py::handle item) {
  // A native segment is copied as it is. Another object is read attribute by attribute, and a
  // missing one raises AttributeError; the times and the language may be any value that to_json
  // takes.
  if (py::isinstance<mm::AudioTranscript>(item)) return item.cast<mm::AudioTranscript>();
  mm::AudioTranscript out;
  out.start_time = to_json(item.attr("start_time"));
  out.end_time = to_json(item.attr("end_time"));
  out.lang_id = to_json(item.attr("lang_id"));
  py::object text = item.attr("text");
  // The type is checked before the cast because pybind11's std::string conversion also accepts
  // bytes, which would otherwise pass as text.
  if (!PyUnicode_Check(text.ptr())) throw TypeError("AudioTranscript.text must be str, not " + python_type_name(text));
  out.text = text.cast<std::string>();
  return out;
}

// Takes any iterable, a generator included, and keeps its order. The first item that cannot be
// read throws, and the segments read so far are dropped.
std::vector<mm::AudioTranscript> transcripts_from_python(py::handle result) {
  std::vector<mm::AudioTranscript> out;
  for (py::handle item : py::iter(result)) out.push_back(transcript_from_python(item));
  return out;
}

// The transcripts a replaced `convert` step gave once awaited; a value that is no sequence of
// segments, or a segment that does not read, is refused naming the step.
std::vector<mm::AudioTranscript> transcripts_of_step(const StepMethod& convert, py::object awaited) {
  const std::string step = convert.name();
  // A str and a bytes object count as sequences in the C API, so they are excluded by name. A dict
  // or a generator is no sequence there and is refused here, although convert_with_python would
  // accept a generator of segments.
  if (!PySequence_Check(awaited.ptr()) || PyUnicode_Check(awaited.ptr()) || PyBytes_Check(awaited.ptr()))
    StepResult(std::move(awaited), convert.name()).refuse("list[AudioTranscript]");
  // This pass runs before any item is converted, so a wrong kind of list is reported by its item
  // type: a step that returns ["hello"] fails with "returned list[str], expected
  // list[AudioTranscript]".
  for (py::handle item : awaited)
    if (!py::isinstance<mm::AudioTranscript>(item) && !py::hasattr(item, "text"))
      throw TypeError(step + " returned list[" + Py_TYPE(item.ptr())->tp_name + "], expected list[AudioTranscript]");
  // A `text` attribute that is present but not a str passes the check above and fails in
  // transcript_from_python, whose message does not know the step; the step's name is put in front
  // of it here.
  try {
    return transcripts_from_python(awaited);
  } catch (const TypeError& error) {
    throw TypeError(step + ": " + error.what());
  }
}

// Calls a Python `convert(source)` and runs// Calls a Python `convert(source)` and runs the awaitable it returns to completion.
std::vector<mm::AudioTranscript> convert_with_python(py::handle converter, const std::string& source) {
  // The GIL is held across the attribute lookup, the call, the wait and the reading of the result,
  // since all of them touch Python objects. What is returned is C++ data that can be used without
  // it.
  GilAcquire gil;
  return call_host([&] {
    return transcripts_from_python(run_async_in_sync(converter.attr("convert")(utf8_to_text(source))));
  });
}

// A converter of ours never runs its own `convert`: a Python subclass gives it.
[[noreturn]] void convert_not_implemented() { throw NotImplementedError("convert is not implemented"); }

// What a base converter's own `convert` does when a subclass defers to it through super().
[[noreturn]] void refuse_base_convert(py::handle self) {
  throw NotImplementedError(python_type_name(self) + " does not implement convert()");
}

// The C++ side of a BaseAudioToText that Python constructs or subclasses. A call from a loader
// goes through steps_ to the Python `convert`, whose awaitable is run to its end and checked; with
// no such method the call throws NotImplementedError. The casts to the base pointer name the type
// under which pybind11 registered the instance.
class PyAudioToText : public mm::BaseAudioToText {
 public:
  std::vector<mm::AudioTranscript> convert(const std::string& source) override {
    return steps_.call(
        static_cast<const mm::BaseAudioToText*>(this), mm::AudioToTextStep::kConvert,
        [&](StepMethod& convert) {
          return call_host(
              [&] { return transcripts_of_step(convert, run_async_in_sync(convert(utf8_to_text(source)))); });
        },
        []() -> std::vector<mm::AudioTranscript> { convert_not_implemented(); });
  }
  std::string type_name() const override {
    GilAcquire gil;
    // Casting a pointer that pybind11 already knows gives back the existing Python object, so the
    // name is that of the Python subclass: `class Foo(BaseAudioToText)` gives Foo.
    return python_type_name(py::cast(static_cast<const mm::BaseAudioToText*>(this)));
  }

 private:
  mutable PythonSteps<mm::AudioToTextStep> steps_;
};

// Any object with a `convert` coroutine method, taken by what it offers.
class PythonObjectAudioToText : public mm::BaseAudioToText {
 public:
  explicit PythonObjectAudioToText(py::object object) : object_(std::move(object)) {}
  ~PythonObjectAudioToText() override {
    // The last owner may be a thread that does not hold the GIL. The reference is dropped in the
    // body because the member's own destructor runs after `gil` is gone; by then it holds nothing.
    GilAcquire gil;
    object_ = py::object();
  }
  std::vector<mm::AudioTranscript> convert(const std::string& source) override {
    return convert_with_python(object_, source);
  }
  std::string type_name() const override {
    GilAcquire gil;
    return python_type_name(object_);
  }

 private:
  py::object object_;
};

// Gives C++ a shared_ptr to an object that Python owns. The deleter does not delete the C++
// object: it only drops the Python reference that kept it alive. Holding the Python object, not
// just its C++ part, also keeps a subclass's overriding methods and attributes for as long as the
// pointer lives.
template <class T>
std::shared_ptr<T> hold(py::object object) {
  // The raw pointer has to be read before `object` is moved into the keeper, which leaves it
  // empty.
  auto* raw = object.cast<T*>();
  // The reference sits in a shared_ptr of its own so that copying the deleter does not touch the
  // Python reference count, which would need the GIL. The deleter empties it under the GIL, and
  // what is freed afterwards holds no reference.
  auto keeper = std::make_shared<py::object>(std::move(object));
  return std::shared_ptr<T>(raw, [keeper](T*) mutable {
    GilAcquire gil;
    *keeper = py::object();
  });
}

std::shared_ptr<mm::BaseAudioToText> audio_converter_of(py::object object) {
  // An instance of the bound class, native or subclassed in Python, already has a C++ object and
  // is used directly. Anything else is wrapped without a look at its methods, so an object with no
  // `convert` is only noticed when it is asked to convert.
  if (py::isinstance<mm::BaseAudioToText>(object)) return hold<mm::BaseAudioToText>(std::move(object));
  return std::make_shared<PythonObjectAudioToText>(std::move(object));
}

// Converts a native converter call into the awaitable Python callers expect.
template <class Converter>
void def_native_convert(py::class_<Converter, mm::BaseAudioToText, std::shared_ptr<Converter>>& cls) {
  declare_method(
      cls, "convert", {parameter("source")},
      [](py::object self, std::string source) {
        // The coroutine may outlive both this call and the caller's reference to the converter, so
        // the lambda holds a shared_ptr and its own copy of the source.
        auto converter = self.cast<std::shared_ptr<Converter>>();
        return native_coroutine(py::cpp_function([converter, source]() {
          std::vector<mm::AudioTranscript> result;
          {
            // Nothing inside this block touches a Python object. The GIL is back at the closing
            // brace, before the result list is built.
            GilRelease release;
            // The qualified name skips virtual dispatch, so the method bound for this class runs
            // this class's own conversion.
            result = converter->Converter::convert(source);
          }
          py::list out;
          for (auto& item : result) out.append(py::cast(std::move(item)));
          return out;
        }));
      },
      "A coroutine whose result is the transcript segments of the source.");
}

py::object json_or_none(const Json& value) { return to_python(value); }

// Both functions are defined further down, but the constructors of TextResult and
// VideoCaptionMetadata below already use them.
Json metadata_from_python(py::handle metadata);
Json segment_json(py::handle segment);

// Registers the records first and then the converters. BaseAudioToText must come before the
// Whisper and YouTube classes, because pybind11 refuses a class whose base it does not know yet.
void bind_multimodal(py::module_& root) {
  py::module_ m = native_module(root, "platform.multimodal");

  py::class_<mm::AudioTranscript> transcript(m, "AudioTranscript", "One transcript segment.");
  // Keyword-only parameters let the required `text` follow three that have defaults;
  // AudioTranscript(text="hi") is complete, while a positional argument is refused.
  declare_constructor(
      transcript,
      {parameter("start_time", py::none()).keyword_only(), parameter("end_time", py::none()).keyword_only(),
       parameter("lang_id", py::none()).keyword_only(), parameter("text").keyword_only()},
      [](py::object start_time, py::object end_time, py::object lang_id, std::string text) {
        // The braces fill the members by position, so this order has to stay that of the fields in
        // AudioTranscript: start, end, language, text.
        return new mm::AudioTranscript{to_json(start_time), to_json(end_time), to_json(lang_id), std::move(text)};
      });
  // The three value properties are kept as JSON and turned into a Python object at each read.
  // Changing a list or dict got from one therefore does not change the segment; assigning to the
  // property does.
  declare_property(
      transcript, "start_time", [](const mm::AudioTranscript& self) { return json_or_none(self.start_time); },
      [](mm::AudioTranscript& self, py::object value) { self.start_time = to_json(value); });
  declare_property(
      transcript, "end_time", [](const mm::AudioTranscript& self) { return json_or_none(self.end_time); },
      [](mm::AudioTranscript& self, py::object value) { self.end_time = to_json(value); });
  declare_property(
      transcript, "lang_id", [](const mm::AudioTranscript& self) { return json_or_none(self.lang_id); },
      [](mm::AudioTranscript& self, py::object value) { self.lang_id = to_json(value); });
  declare_readwrite(transcript, "text", &mm::AudioTranscript::text);
  declare_method(transcript, "model_dump", {},
                 [](py::object self) { return to_python(self.cast<const mm::AudioTranscript&>().model_dump()); });
  declare_method(transcript, "__repr__", {}, [](py::object self) {
    // The text between the parentheses is JSON, not Python, so an unset time reads null rather
    // than None.
    return "AudioTranscript(" + self.cast<const mm::AudioTranscript&>().model_dump().dump() + ")";
  });
  set_public_module(transcript, MULTIMODAL);

  py::class_<mm::Segment> segment(m, "Segment", "A captioned time segment of a video.");
  // Takes keyword arguments under any names and passes them on as one JSON object, leaving it to
  // Segment::from_json what to make of them.
  declare_constructor(segment, {extra_keywords("kwargs")},
                      [](py::kwargs kwargs) { return new mm::Segment(mm::Segment::from_json(to_json(kwargs))); });
  declare_readonly_property(segment, "segment_caption", [](const mm::Segment& self) {
    return to_python(self.model_dump()["segment_caption"]);
  });
  declare_readonly_property(segment, "keyframes", [](const mm::Segment& self) { return to_python(self.keyframes()); });
  declare_method(segment, "model_dump", {},
                 [](py::object self) { return to_python(self.cast<const mm::Segment&>().model_dump()); });
  // Python calls `__getattr__` only after the normal lookup has failed, so segment_caption,
  // keyframes and model_dump do not come through here. Other names are looked up in the dumped
  // data. Raising AttributeError for an absent key is what makes hasattr() answer False and
  // getattr() use its default.
  declare_method(segment, "__getattr__", {parameter("name")}, [](py::object self, std::string name) -> py::object {
    const Json& data = self.cast<const mm::Segment&>().model_dump();
    if (!data.contains(name)) throw py::attribute_error("'Segment' object has no attribute '" + name + "'");
    return to_python(data[name]);
  });
  set_public_module(segment, MULTIMODAL);

  py::class_<mm::TextResult> text_result(m, "TextResult", "A converter's text and its metadata.");
  declare_constructor(text_result,
                      {parameter("result").keyword_only(), parameter("metadata", py::none()).keyword_only()},
                      [](std::string result, py::object metadata) {
                        // The unique_ptr owns the new record until it is complete:
                        // metadata_from_python can throw on a value it cannot convert, and the
                        // record is then freed.
                        auto out = std::make_unique<mm::TextResult>();
                        out->result = std::move(result);
                        out->metadata = metadata_from_python(metadata);
                        return out.release();
                      });
  declare_readwrite(text_result, "result", &mm::TextResult::result);
  // Each read builds a new Python value from the stored JSON, so adding a key to the returned dict
  // leaves the result unchanged.
  declare_readonly_property(text_result, "metadata",
                            [](const mm::TextResult& self) { return to_python(self.metadata); });
  set_public_module(text_result, MULTIMODAL);

  py::class_<mm::VideoCaptionMetadata> caption_metadata(m, "VideoCaptionMetadata",
                                                        "The summary and segments of a captioned video.");
  declare_constructor(
      caption_metadata, {parameter("video_summary").keyword_only(), parameter("segments").keyword_only()},
      [](py::object video_summary, py::object segments) {
        // Segment records stand as their dictionary form.
        Json list = to_json(py::list());
        // A list or tuple is converted item by item, so Segment objects and others with
        // `model_dump` can be mixed with plain dicts. Any other value is converted whole, and
        // from_json gets it in place of an array.
        if (py::isinstance<py::list>(segments) || py::isinstance<py::tuple>(segments)) {
          for (py::handle segment : segments) list.push_back(segment_json(segment));
        } else {
          list = to_json(segments);
        }
        return new mm::VideoCaptionMetadata(mm::VideoCaptionMetadata::from_json(to_json(video_summary), list));
      });
  declare_readonly(caption_metadata, "video_summary", &mm::VideoCaptionMetadata::video_summary);
  declare_readonly(caption_metadata, "segments", &mm::VideoCaptionMetadata::segments);
  set_public_module(caption_metadata, MULTIMODAL);

  py::class_<mm::BaseAudioToText, PyAudioToText, std::shared_ptr<mm::BaseAudioToText>> base_audio(
      m, "BaseAudioToText", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Speech-to-text converter: `convert(source)` returns a coroutine whose result is a list of "
      "AudioTranscript; it raises for sources it cannot serve.");
  // The factory makes a PyAudioToText also for a direct instance, so a call to `convert` from C++
  // is sent on to Python.
  declare_constructor(base_audio, {}, [] { return new PyAudioToText(); });
  // This version raises at the call itself, before there is a coroutine to await. It is reached
  // when a subclass calls super().convert(source).
  declare_method(
      base_audio, "convert", {parameter("source")}, [](py::object self, std::string) { refuse_base_convert(self); },
      "A coroutine whose result is the transcript segments of the source; a subclass gives it.");
  set_public_module(base_audio, MULTIMODAL);
  enforce_abstract_methods(base_audio, {"convert"});
  declare_replaceable_steps<mm::AudioToTextStep>(base_audio);

  py::class_<mm::OpenAIWhisperAudioToText, mm::BaseAudioToText, std::shared_ptr<mm::OpenAIWhisperAudioToText>> whisper(
      m, "OpenAIWhisperAudioToText", "Transcribes local audio files through a Whisper transcription service.");
  declare_constructor(
      whisper,
      {parameter("api_key", ""), parameter("base_url", py::none()), parameter("model", "whisper-1"),
       parameter("timeout", 600.0)},
      [](std::string api_key, std::optional<std::string> base_url, std::string model, double timeout) {
        mm::OpenAIWhisperAudioToText::Options options;
        options.api_key = std::move(api_key);
        // The option is a plain string, so None and an empty string arrive at the converter as the
        // same value.
        options.base_url = base_url.value_or("");
        options.model = std::move(model);
        // The timeout is in seconds; the default of 600.0 is ten minutes.
        options.timeout_seconds = timeout;
        return new mm::OpenAIWhisperAudioToText(std::move(options));
      });
  // Read back from the converter's options at each access; there is no setter, so another key
  // takes a new converter.
  declare_readonly_property(whisper, "api_key",
                            [](const mm::OpenAIWhisperAudioToText& self) { return self.options().api_key; });
  def_native_convert(whisper);
  set_public_module(whisper, MULTIMODAL);

  py::class_<mm::YouTubeTranscriptAudioToText, mm::BaseAudioToText,
             std::shared_ptr<mm::YouTubeTranscriptAudioToText>>
      youtube(m, "YouTubeTranscriptAudioToText", "Fetches the timed text of video links; other sources raise.");
  // Follows the Whisper constructor: None for `base_url` becomes an empty string, and `timeout` is
  // in seconds, one minute by default.
  declare_constructor(youtube, {parameter("base_url", py::none()), parameter("lang", "en"), parameter("timeout", 60.0)},
                      [](std::optional<std::string> base_url, std::string lang, double timeout) {
                        mm::YouTubeTranscriptAudioToText::Options options;
                        options.base_url = base_url.value_or("");
                        options.lang = std::move(lang);
                        options.timeout_seconds = timeout;
                        return new mm::YouTubeTranscriptAudioToText(std::move(options));
                      });
  def_native_convert(youtube);
  set_public_module(youtube, MULTIMODAL);

  declare_function(
      m, "get_image_binary", {parameter("media_content")},
      [](std::string media_content) {
        // The text is captured by value because the coroutine's work can run after this call has
        // returned and its argument is gone.
        return native_coroutine(py::cpp_function([media_content]() {
          std::pair<std::string, std::string> result;
          {
            GilRelease release;
            result = mm::get_image_binary(media_content);
          }
          // The image goes out as bytes, since it is not text. An empty MIME type means that none
          // was found and becomes None; both branches are wrapped in py::object because the
          // conditional operator needs one common type.
          return py::make_tuple(py::bytes(result.first),
                                result.second.empty() ? py::object(py::none()) : py::object(py::str(result.second)));
        }));
      },
      "A coroutine whose result is (image bytes, MIME type or None) for base64 text, a data URL or an address.");
  set_public_module(m.attr("get_image_binary"), MULTIMODAL);
}

// The converter list as the caller gave it: a list is the very object (it is the chain, also
// when changed later), another iterable is copied into one, None is an empty one. A text is
// refused by the parameter's kind (setting_kinds.hpp): its letters are no chain.
py::list given_converters(const std::optional<ListArgument>& converters) {
  if (!converters) return py::list();
  // A generator is run through once here, and the list it fills can then be read again by every
  // load. With a list `x`, the loader holds `x` itself, so a later x.append(c) adds a converter to
  // the next load.
  return py::isinstance<py::list>(*converters) ? py::reinterpret_borrow<py::list>(*converters)
                                                : py::list(*converters);
}

// A transcript loader as Python holds it: the converter list object itself, read again at each
// load. The core chooses the chain from the converters given; when it puts its default chain in
// their place, the host sees that chain as a new list. The last reference to the list may be
// dropped on a thread without the GIL: it is released under the GIL.
template <class Loader>
class PythonTranscriptLoader : public PyLoader<Loader> {
 public:
  using Chain = std::vector<std::shared_ptr<mm::BaseAudioToText>>;
  // `converters` is passed twice and so is not moved: the order in which arguments are evaluated
  // is not fixed, and a move could leave wrap() with an empty handle.
  explicit PythonTranscriptLoader(py::list converters) : PythonTranscriptLoader(converters, wrap(converters)) {}
  ~PythonTranscriptLoader() override {
    GilAcquire gil;
    // release() empties the member, so its own destructor, which runs after the GIL guard is gone,
    // has nothing left to drop.
    converter_objects.release().dec_ref();
  }

  // Overrides the core's own chain with one built from the Python list at each call, so changes to
  // the list since the last call count. Each entry holds its own reference to its converter, which
  // keeps the chain usable even if the list is changed while a load is running. It can be called
  // without the GIL, as it takes it itself.
  Chain audio_to_text_converters() const override {
    GilAcquire gil;
    Chain out;
    for (py::handle item : converter_objects) out.push_back(audio_converter_of(py::reinterpret_borrow<py::object>(item)));
    return out;
  }

  // Public because the property bindings read it, and the audio loader's setter replaces it.
  py::list converter_objects;


 private:
  PythonTranscriptLoader(py::list converters, const Chain& given)
      : PyLoader<Loader>(given), converter_objects(std::move(converters)) {
    // The qualified call asks the core which chain it settled on. An unqualified one would reach
    // the override above, which reads the Python list instead.
    const Chain chosen = this->Loader::audio_to_text_converters();
    if (chosen == given) return;
    py::list defaults;
    // The cast shares ownership of the default converter with Python, so it stays alive through
    // the list after this local chain is gone.
    for (const auto& converter : chosen) defaults.append(py::cast(converter));
    converter_objects = defaults;
  }

  // One stand-in per converter given, for the core to choose by: loads read the list itself
  // again, and the core keeps no reference to a converter (none that could hold the loader
  // alive out of the collector's sight).
  static Chain wrap(const py::list& converters) {
    Chain out;
    for (size_t i = 0; i < converters.size(); ++i) out.push_back(std::make_shared<PythonObjectAudioToText>(py::none()));
    return out;
  }
};

// Binds the core AudioLoader with PythonTranscriptLoader as the type actually constructed, so the
// chain Python sees and the chain a load uses come from the same list.
void bind_audio_loader(py::module_& root) {
  using loader::audio::AudioLoader;
  py::module_ m = native_module(root, "loader.audio.audio_loader");
  using PythonAudioLoader = PythonTranscriptLoader<AudioLoader>;
  py::class_<AudioLoader, loader::BaseLoader, PythonAudioLoader, std::shared_ptr<AudioLoader>> cls(
      m, "AudioLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Loads an audio file or a video link as transcript elements, through the first speech-to-text "
      "converter of its chain that succeeds.");
  declare_constructor(cls, {parameter("audio_to_text_converters", py::none()).means("the speech-to-text converters, tried in order until one succeeds; None or empty: the default chain")},
                      [](std::optional<ListArgument> converters) {
    // given_converters turns None into an empty list, so leaving the argument out and passing []
    // take the same path to the default chain.
    return new PythonAudioLoader(given_converters(converters));
  });
  declare_property(
      cls, "audio_to_text_converters",
      [](const AudioLoader& self) -> py::object {
        // Only a loader made through the Python constructor has a list. The cast finds out, and a
        // plain C++ AudioLoader reads as None.
        if (const auto* python = dynamic_cast<const PythonAudioLoader*>(&self)) return python->converter_objects;
        return py::none();
      },
      [](AudioLoader& self, py::list value) {
        // The new list object is kept as it is and is read at the next load. The default chain is
        // chosen only in the constructor, so an empty list set here stays empty.
        if (auto* python = dynamic_cast<PythonAudioLoader*>(&self)) python->converter_objects = std::move(value);
      });
  declare_readonly_property(cls, "logger",
                            [](const AudioLoader& self) { return python_logger(self.logger().name()); });
  bind_steps<AudioLoader>(cls);
  def_load<AudioLoader>(cls, SourceRule::Required, LoadedElements::Ignored,
                         "Transcribes the audio file or video link at `source` into one element per segment;\n"
                         "`loaded_elements` is ignored.\n"
                         "\n"
                         "Options:\n"
                         "    original_source = the source path\n"
                         "        the `source` metadata of every element, when given and not empty\n");
  set_public_module(cls, "sorvane.loader.audio.audio_loader");
}

// Metadata of a converter result; records with `model_dump` (segments) become their dumps.
Json metadata_from_python(py::handle metadata) {
  // Both a missing and a None `metadata` argument of TextResult end up here and give an empty
  // object rather than null.
  if (metadata.is_none()) return Json::object();
  if (!py::isinstance<py::dict>(metadata)) return to_json(metadata);
  Json out = Json::object();
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(metadata)) {
    Json converted;
    // Only the items of a list or tuple directly under a key are looked at for `model_dump`;
    // values nested deeper go to to_json as they are. For {"segments": [seg], "fps": 25} the
    // result holds an array with the dump of `seg` and the number 25.
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
      converted = Json::array();
      for (py::handle item : value) {
        // A native Segment is tested first: it has `model_dump` in Python too, but reading it here
        // avoids building a dict only to convert it back.
        if (py::isinstance<mm::Segment>(item)) converted.push_back(item.cast<const mm::Segment&>().model_dump());
        else if (py::hasattr(item, "model_dump")) converted.push_back(to_json(item.attr("model_dump")()));
        else converted.push_back(to_json(item));
      }
    } else {
      converted = to_json(value);
    }
    // JSON keys are text, so each key is passed through str(): the key 1 becomes "1". If a dict
    // holds both 1 and "1", the later one in its order overwrites the earlier.
    out[py::str(key).cast<std::string>()] = std::move(converted);
  }
  return out;
}

// Copies a native result; from another object it takes `result`, which must be a str, and
// `metadata`, which must exist but may be None. As with transcripts, the explicit check keeps
// bytes from passing as text.
mm::TextResult text_result_from_python(py::handle result) {
  if (py::isinstance<mm::TextResult>(result)) return result.cast<mm::TextResult>();
  mm::TextResult out;
  py::object text = result.attr("result");
  if (!PyUnicode_Check(text.ptr())) throw TypeError("TextResult.result must be str, not " + python_type_name(text));
  out.result = text.cast<std::string>();
  out.metadata = metadata_from_python(result.attr("metadata"));
  return out;
}

// The caption counterpart of convert_with_python: it takes the GIL for the whole call, waits for
// the awaitable and returns a C++ record that needs no GIL.
mm::TextResult caption_with_python(py::handle converter, const std::string& source) {
  GilAcquire gil;
  return call_python([&] {
    return text_result_from_python(run_async_in_sync(converter.attr("convert")(utf8_to_text(source))));
  });
}

// The C++ side of a BaseVideoToCaption that Python constructs or subclasses, built like
// PyAudioToText: steps_ leads a loader's call to the Python `convert`, or to NotImplementedError
// if there is none.
class PyVideoToCaption : public mm::BaseVideoToCaption {
 public:
  mm::TextResult convert(const std::string& source) override {
    return steps_.call(
        static_cast<const mm::BaseVideoToCaption*>(this), mm::VideoToCaptionStep::kConvert,
        [&](StepMethod& convert) {
          return call_python([&] {
            py::object awaited = run_async_in_sync(convert(utf8_to_text(source)));
            // An awaited value with no `result` is refused with the step's name, which says more
            // than a bare AttributeError. The refusal has to throw, because `awaited` has been
            // moved away and cannot be read below.
            if (!py::isinstance<mm::TextResult>(awaited) && !py::hasattr(awaited, "result"))
              StepResult(std::move(awaited), convert.name()).refuse("TextResult");
            return text_result_from_python(awaited);
          });
        },
        []() -> mm::TextResult { convert_not_implemented(); });
  }

 private:
  mutable PythonSteps<mm::VideoToCaptionStep> steps_;
};

// Lets any Python object with a `convert` method serve as the caption converter, without deriving
// from BaseVideoToCaption.
class PythonObjectVideoToCaption : public mm::BaseVideoToCaption {
 public:
  explicit PythonObjectVideoToCaption(py::object object) : object_(std::move(object)) {}
  ~PythonObjectVideoToCaption() override {
    // As in PythonObjectAudioToText, the reference is dropped inside the body, while the GIL is
    // still held.
    GilAcquire gil;
    object_ = py::object();
  }
  mm::TextResult convert(const std::string& source) override { return caption_with_python(object_, source); }

 private:
  py::object object_;
};

// Adds to the module name that bind_multimodal also uses. The class gets the same treatment as
// BaseAudioToText: a constructor that makes the Python-aware type, and a base `convert` that
// raises.
void bind_video_to_caption(py::module_& root) {
  py::module_ m = native_module(root, "platform.multimodal");
  py::class_<mm::BaseVideoToCaption, PyVideoToCaption, std::shared_ptr<mm::BaseVideoToCaption>> cls(
      m, "BaseVideoToCaption", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Video-to-caption converter: `convert(source)` returns an awaitable whose result is a TextResult "
      "with the video summary and metadata[\"segments\"].");
  declare_constructor(cls, {}, [] { return new PyVideoToCaption(); });
  declare_method(
      cls, "convert", {parameter("source")}, [](py::object self, std::string) { refuse_base_convert(self); },
      "A coroutine whose result is the TextResult of the video; a subclass gives it.");
  set_public_module(cls, MULTIMODAL);
  enforce_abstract_methods(cls, {"convert"});
  declare_replaceable_steps<mm::VideoToCaptionStep>(cls);
}

void bind_image_loader(py::module_& root) {
  using loader::image::ImageLoader;
  py::module_ m = native_module(root, "loader.image.image_loader");
  // No constructor is declared, so Python code can receive an OpenedImage and read its two fields
  // but cannot create one.
  py::class_<loader::image::OpenedImage> img(m, "OpenedImage",
                                            "A picture opened for loading: its format and its number of frames.");
  declare_readonly(img, "format", &loader::image::OpenedImage::format);
  declare_readonly(img, "n_frames", &loader::image::OpenedImage::n_frames);
  py::class_<ImageLoader, loader::BaseLoader, PyLoader<ImageLoader>, std::shared_ptr<ImageLoader>> cls(
      m, "ImageLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Loads an image file as one image element per frame, the picture in base64 in its media.");
  declare_constructor(cls, {}, [] { return new PyLoader<ImageLoader>(); });
  bind_steps<ImageLoader>(cls);
  // Ours as super() reaches it, taking any path form.
  declare_method(
      cls, "is_image_file", {parameter("source")},
      [](const ImageLoader& self, PathArgument source) {
        // Turning the argument into a path can run Python code, such as an object's `__fspath__`,
        // so it is done before the GIL is released for the file access.
        const std::string path = path_from_python(source, "source");
        GilRelease release;
        return self.is_image_file(path);
      },
      "Whether the file's content has an image MIME type.");
  declare_readonly_property(cls, "logger",
                            [](const ImageLoader& self) { return python_logger(self.logger().name()); });
  def_load<ImageLoader>(cls, SourceRule::Required, LoadedElements::Ignored,
                         "Loads the image file at `source` as one image element; `loaded_elements` is ignored.\n"
                         "\n"
                         "Options:\n"
                         "    original_source = the source path\n"
                         "        the `source` metadata of every element, when given and not empty\n");
  set_public_module(cls, "sorvane.loader.image.image_loader");
}

Json segment_json(py::handle segment) {
  // The order goes from the most direct form to the most general: a native Segment, then an object
  // that can dump itself, then a plain value such as a dict.
  if (py::isinstance<mm::Segment>(segment)) return segment.cast<const mm::Segment&>().model_dump();
  if (py::hasattr(segment, "model_dump")) return to_json(segment.attr("model_dump")());
  return to_json(segment);
}

// Keeps the converter in two forms: the Python object as given, for the property, and a C++
// adapter, which the base class calls during a load. Both hold a reference, so the converter lives
// at least as long as the loader.
class PythonVideoCaptionLoader : public PyLoader<loader::video::VideoCaptionLoader> {
 public:
  using Base = loader::video::VideoCaptionLoader;

  // The base class is initialised before the member, so adapt() reads `converter` before it is
  // moved into converter_object.
  PythonVideoCaptionLoader(py::object converter, Json segment_level)
      : PyLoader<loader::video::VideoCaptionLoader>(adapt(converter), std::move(segment_level)),
        converter_object(std::move(converter)) {}
  ~PythonVideoCaptionLoader() override {
    // Only this class's reference is dropped here. The adapter in the base class is destroyed
    // afterwards and takes the GIL by itself.
    GilAcquire gil;
    converter_object = py::object();
  }
  py::object converter_object;

 private:

  // None becomes a null converter, which the core loader receives as such. An instance of the
  // bound class is used through hold(), and any other object is wrapped.
  static std::shared_ptr<mm::BaseVideoToCaption> adapt(const py::object& converter) {
    if (converter.is_none()) return nullptr;
    if (py::isinstance<mm::BaseVideoToCaption>(converter)) return hold<mm::BaseVideoToCaption>(converter);
    return std::make_shared<PythonObjectVideoToCaption>(converter);
  }
};

// The samples of audio_to_bytes' argument: a buffer as it lies in memory, else read item by item.
loader::video::AudioSamples audio_samples_from_python(const py::object& data) {
  using loader::video::AudioSamples;
  // bytes and bytearray offer a buffer as well, but they say nothing about the sample format, so
  // they are kept out here and refused with a TypeError further down.
  if (PyObject_CheckBuffer(data.ptr()) && !PyBytes_Check(data.ptr()) && !PyByteArray_Check(data.ptr())) {
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
    // Shape and strides describe the layout, with strides counted in bytes. An int16 array of 1000
    // frames and 2 channels has item size 2, shape {1000, 2} and, stored row by row, strides {4,
    // 2}; a slice or a transposed array differs only in these numbers.
    AudioSamples::Buffer buffer{info.ptr, info.format, static_cast<std::size_t>(info.itemsize),
                                {info.shape.begin(), info.shape.end()}, {info.strides.begin(), info.strides.end()}};
    // An empty result means that this buffer's layout or format was not taken. It is no error: the
    // data is then read through Python iteration below.
    if (auto samples = AudioSamples::from_buffer(buffer)) return std::move(*samples);
  }
  const auto sample = [](py::handle value) {
    // Accepts floats, integers and objects with `__index__` or `__float__`, such as NumPy scalars.
    // A str has neither, so it gets this message rather than a failed cast.
    if (!PyFloat_Check(value.ptr()) && !PyIndex_Check(value.ptr()) && !py::hasattr(value, "__float__"))
      throw TypeError("audio_data must hold numbers, or rows of numbers, not " +
                      py::type::handle_of(value).attr("__name__").cast<std::string>());
    return value.cast<double>();
  };
  // A str, bytes or bytearray can be iterated, so checking for `__iter__` alone would let its
  // characters or byte values through as samples.
  if (!py::hasattr(data, "__iter__") || PyUnicode_Check(data.ptr()) || PyBytes_Check(data.ptr()) ||
      PyByteArray_Check(data.ptr()))
    throw TypeError("audio_data must be an array or a sequence of samples, not " +
                    py::type::handle_of(data).attr("__name__").cast<std::string>());
  AudioSamples out;
  for (py::handle item : py::iter(data)) {
    // An item that can be iterated and is neither a number nor text is a row of channel values:
    // [[0.1, 0.2], [0.3, 0.4]] is two frames of two channels, while [0.1, 0.2] is two samples of
    // one channel. A str item counts as no row and is refused in sample().
    const bool is_row = !PyFloat_Check(item.ptr()) && !PyLong_Check(item.ptr()) && !PyUnicode_Check(item.ptr()) &&
                        !PyBytes_Check(item.ptr()) && py::hasattr(item, "__iter__");
    if (!is_row) {
      out.add_sample(sample(item));
      continue;
    }
    // The values of a row stand between begin_row and end_row, so even an empty row is reported as
    // a row.
    out.begin_row();
    for (py::handle value : py::iter(item)) out.add_to_row(sample(value));
    out.end_row();
  }
  return out.finish();
}

// Uses the same PythonTranscriptLoader as the audio loader, so the rules for the converter list,
// the default chain and the GIL are the same for both.
void bind_video_transcript_loader(py::module_& root) {
  using loader::video::VideoTranscriptLoader;
  py::module_ m = native_module(root, "loader.video.video_transcript_loader");
  using PythonVideoTranscriptLoader = PythonTranscriptLoader<VideoTranscriptLoader>;
  py::class_<VideoTranscriptLoader, loader::BaseLoader, PythonVideoTranscriptLoader,
             std::shared_ptr<VideoTranscriptLoader>>
      cls(m, "VideoTranscriptLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
          "Loads a video file as transcript elements: its audio as 16 kHz mono WAV, base64-encoded, through the "
          "first speech-to-text converter of its chain that succeeds.");
  declare_constructor(cls,
                      {parameter("audio_to_text_converters", py::none())
                           .means("the speech-to-text converters, tried in order until one succeeds; None or empty: "
                                  "one OpenAIWhisperAudioToText with the key in OPENAI_API_KEY")},
                      [](std::optional<ListArgument> converters) {
    return new PythonVideoTranscriptLoader(given_converters(converters));
  });
  // There is no setter here, unlike in the audio loader. The list returned is the loader's own,
  // though, so changing it in place changes the chain of the next load.
  declare_readonly_property(cls, "audio_to_text_converters", [](const VideoTranscriptLoader& self) -> py::object {
    if (const auto* python = dynamic_cast<const PythonVideoTranscriptLoader*>(&self)) return python->converter_objects;
    return py::none();
  });
  declare_readonly_property(cls, "logger",
                            [](const VideoTranscriptLoader& self) { return python_logger(self.logger().name()); });
  bind_steps<VideoTranscriptLoader>(cls);
  def_load<VideoTranscriptLoader>(cls, SourceRule::Required, LoadedElements::Ignored,
                         "Transcribes the audio of the video file at `source` into one element per segment;\n"
                         "`loaded_elements` is ignored.\n"
                         "\n"
                         "Options:\n"
                         "    original_source = the source path\n"
                         "        the `source` metadata of every element, when given and not empty\n");
  set_public_module(cls, "sorvane.loader.video.video_transcript_loader");
}

// Registers the video helper functions in an inner block and then the two video loaders. The block
// has its own `m` for the helper module, apart from the `m` of the caption loader below.
void bind_video_loaders(py::module_& root) {
  {
    constexpr const char* UTILS = "sorvane.loader.video.video_loader_utils";
    py::module_ m = native_module(root, "loader.video.video_loader_utils");
    // The module's log records carry this logger's name.
    m.attr("logger") = python_logger(std::string(loader::video::VIDEO_UTILS_LOGGER));
    declare_function(
        m, "extract_video_frame_at_timestamp",
        {parameter("video_source"), parameter("timestamps"), parameter("output_format", "PNG")},
        [](PathArgument video_source, std::vector<double> timestamps, std::string output_format) {
          const std::string path = path_from_python(video_source, "video_source");
          std::vector<std::string> frames;
          {
            // Decoding can take long and needs no Python objects: the path, the timestamps and the
            // frames are all C++ values. Other Python threads can run meanwhile.
            GilRelease release;
            frames = loader::video::extract_video_frame_at_timestamp(path, timestamps, output_format);
          }
          py::list out;
          // Each frame is an encoded image, so it is handed over as bytes; a str would have to be
          // valid text.
          for (const auto& frame : frames) out.append(py::bytes(frame));
          return out;
        },
        "One encoded image per timestamp (seconds), in the order requested, from one pass over the file.");
    set_public_module(m.attr("extract_video_frame_at_timestamp"), UTILS);
    namespace video = loader::video;
    declare_function(
        m, "convert_video_to_audio_bytes",
        {parameter("video_path"), parameter("target_sample_rate", video::DEFAULT_SAMPLE_RATE),
         parameter("normalize_audio", true), parameter("audio_format", "WAV"), parameter("audio_subtype", py::none())},
        [](PathArgument video_path, std::optional<int> target_sample_rate, bool normalize_audio,
           std::string audio_format, std::optional<std::string> audio_subtype) {
          const std::string path = path_from_python(video_path, "video_path");
          std::string out;
          {
            // The optional values are passed on as they are, so the core function can tell None
            // from a number for the sample rate, and from a name for the subtype.
            GilRelease release;
            out = video::convert_video_to_audio_bytes(path, target_sample_rate, normalize_audio, audio_format,
                                                      audio_subtype);
          }
          return py::bytes(out);
        },
        "The audio track of a video as the bytes of one audio file (default: WAV, mono, PCM_16, 16000 Hz).");
    set_public_module(m.attr("convert_video_to_audio_bytes"), UTILS);
    declare_function(
        m, "audio_to_bytes",
        {parameter("audio_data"), parameter("sample_rate"), parameter("audio_format", "WAV"),
         parameter("subtype", py::none())},
        [](py::object audio_data, int sample_rate, std::string audio_format, std::optional<std::string> subtype) {
          // The samples are read while the GIL is held, because this can iterate over Python
          // objects; only the encoding below runs without it.
          const loader::video::AudioSamples samples = audio_samples_from_python(audio_data);
          std::string out;
          {
            GilRelease release;
            out = video::audio_to_bytes(samples.view(), samples.channels(), sample_rate, audio_format, subtype);
          }
          return py::bytes(out);
        },
        "Samples (one channel, or frames x channels) as the bytes of one audio file of the format and subtype.");
    set_public_module(m.attr("audio_to_bytes"), UTILS);
    declare_function(
        m, "is_supported_video_file", {parameter("file_path")},
        [](py::handle file_path) {
          // Anything that is not a path is simply no video: the check never raises.
          const auto unexaminable = [&](const std::string& reason) {
            std::string shown;
            // str() runs the object's own `__str__`, which may raise. The text is only for the
            // report, so an object of class Foo that fails here is shown as "<Foo object>".
            try {
              shown = text_to_utf8(py::str(file_path));
            } catch (py::error_already_set&) {
              shown = "<" + python_type_name(file_path) + " object>";
            }
            return video::unexaminable_video_file(shown, reason);
          };
          // The kind is checked before anything is opened, so a number such as 3 is reported as no
          // path.
          if (!PyUnicode_Check(file_path.ptr()) && !PyBytes_Check(file_path.ptr()) && !is_path_object(file_path))
            return unexaminable("a path is a str, bytes or os.PathLike, not " + python_type_name(file_path));
          if (PyUnicode_Check(file_path.ptr())) {
            // A lone surrogate that os.fsdecode makes of no byte names no file.
            PyObject* encoded = PyUnicode_EncodeFSDefault(file_path.ptr());
            if (!encoded) {
              PyErr_Clear();
              return unexaminable("the path has no form in the file system's encoding");
            }
            Py_DECREF(encoded);
          }
          std::string path;
          // An os.PathLike object can still fail here, since its `__fspath__` is Python code that
          // may raise or return something unsuitable.
          try {
            path = path_from_python(file_path, "file_path");
          } catch (py::error_already_set& error) {
            // Only errors derived from Exception turn into an answer. KeyboardInterrupt and
            // SystemExit derive from BaseException alone and go on, so a user can still interrupt
            // the program here.
            if (!error.matches(PyExc_Exception)) throw;
            return unexaminable(error.what());
          }
          // The GIL is released only at this point because the earlier exits build their messages
          // from Python objects.
          GilRelease release;
          return video::is_supported_video_file(path);
        },
        "Whether the file's content has one of the supported video MIME types; never raises.");
    set_public_module(m.attr("is_supported_video_file"), UTILS);
    declare_function(m, "_check_gstreamer_availability", {}, &video::check_gstreamer_availability,
                     "Returns when GStreamer started; else raises ImportError with the start-up failure.");
    // These are copies for Python to read; assigning to the module's attributes does not change
    // the constants the C++ code uses.
    m.attr("DEFAULT_SAMPLE_RATE") = video::DEFAULT_SAMPLE_RATE;
    m.attr("AUDIO_NORMALIZATION_FACTOR") = video::AUDIO_NORMALIZATION_FACTOR;
    m.attr("INT16_TO_FLOAT_DIVISOR") = video::INT16_TO_FLOAT_DIVISOR;
    m.attr("PCM_16_MAX_VALUE") = video::PCM_16_MAX_VALUE;
    m.attr("GSTREAMER_MAX_BUFFERS") = video::GSTREAMER_MAX_BUFFERS;
    py::dict encoders;
    for (const auto& [format, encoder] : video::FORMAT_TO_ENCODER) encoders[py::str(format)] = encoder;
    m.attr("_FORMAT_TO_ENCODER") = encoders;
    // A frozenset cannot be filled item by item, so the types are collected in a set first and
    // frozen at the end.
    py::set mime_types;
    for (const auto mime : video::SUPPORTED_VIDEO_MIME_TYPES) mime_types.add(py::str(std::string(mime)));
    m.attr("SUPPORTED_VIDEO_MIME_TYPES") = py::module_::import("builtins").attr("frozenset")(mime_types);
    // The probe's outcome, fixed when the module is first loaded.
    declare_function(m, "_gstreamer_probe_state", {}, [] {
      // The announcement comes before the outcome is read. An empty failure text means that
      // GStreamer started: the result is then (True, None), otherwise (False, the text).
      video::announce_gstreamer_probe();
      const std::string& failure = video::gstreamer_probe();
      return py::make_tuple(failure.empty(), failure.empty() ? py::object(py::none()) : py::object(py::str(failure)));
    });
  }
  bind_video_transcript_loader(root);
  using loader::video::VideoCaptionLoader;
  py::module_ m = native_module(root, "loader.video.video_caption_loader");
  py::class_<VideoCaptionLoader, loader::BaseLoader, PythonVideoCaptionLoader, std::shared_ptr<VideoCaptionLoader>> cls(
      m, "VideoCaptionLoader", py::dynamic_attr(), py::metaclass(native_base_metaclass()),
      "Loads a video as caption elements from a video-to-caption converter, with keyframe images as PNG media; "
      "one element per segment or one for the whole video.");
  declare_constructor(cls,
                      {parameter("video_to_caption").means("the converter that captions the video (its convert(source))"),
                       parameter("segment_level_elements", false)
                           .means("whether a load makes one element per segment rather than one for the whole video")},
                      [](py::object converter, py::object segment_level) {
                        // The setting is stored as the JSON form of what was given, without being
                        // forced to a bool, and the property below reads it back from there.
                        return new PythonVideoCaptionLoader(std::move(converter), to_json(segment_level));
                      });
  // Gives back the object the caller passed in, not the adapter around it, so
  // `loader.video_to_caption is converter` holds.
  declare_readonly_property(cls, "video_to_caption", [](const VideoCaptionLoader& self) -> py::object {
    if (const auto* python = dynamic_cast<const PythonVideoCaptionLoader*>(&self)) return python->converter_object;
    return py::none();
  });
  declare_readonly_property(cls, "segment_level_elements",
                            [](const VideoCaptionLoader& self) { return to_python(self.segment_level_elements()); });
  declare_readonly_property(cls, "logger",
                            [](const VideoCaptionLoader& self) { return python_logger(self.logger().name()); });
  bind_steps<VideoCaptionLoader>(cls);
  def_load<VideoCaptionLoader>(cls, SourceRule::Required, LoadedElements::Ignored,
                               "Captions the video file at `source` into elements; `loaded_elements` is ignored.\n"
                               "\n"
                               "Options:\n"
                               "    segment_level_elements = the loader's setting\n"
                               "        whether this load makes one element per segment rather than one for the video\n");
  set_public_module(cls, "sorvane.loader.video.video_caption_loader");
}

}  // namespace

// The converter classes are registered ahead of the loaders. They have to be known to pybind11 by
// the time a transcript loader is constructed, because its default chain is then cast to Python
// objects of those classes.
void bind_loader_media(py::module_& root) {
  bind_multimodal(root);
  bind_video_to_caption(root);
  bind_audio_loader(root);
  bind_image_loader(root);
  bind_video_loaders(root);
}

}  // namespace sorvane::bindings

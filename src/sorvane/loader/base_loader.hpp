#pragma once
// The loader contract: one source in, an element list out.

#include "sorvane/common/step_table.hpp"

#include <functional>
#include <string>
#include <utility>

#include "platform/logging/logger_manager.hpp"

#include "sorvane/loader/stable_value.hpp"
#include "sorvane/model/call_options.hpp"
#include "base/json.hpp"

namespace sorvane::loader {

// Receives a load's elements one at a time, in order, each as its dictionary. A caller that
// turns them into values of its own as they come never holds the whole list twice.
using ElementSink = std::function<void(Json&& element)>;

// The sink that gathers the elements into the list `load` returns.
inline ElementSink append_to(Json& list) {
  return [&list](Json&& element) { list.push_back(std::move(element)); };
}

// The list of the elements that `load_into` hands to the sink it is given. A load cut short (by a
// lack of memory, say) drops what it had gathered without taking memory.
template <class LoadInto>
Json gather_elements(LoadInto&& load_into) {
  Json list = Json::array();
  load_into(append_to(list));
  return list;
}

class BaseLoader : public common::StepOwner {
 public:
  virtual ~BaseLoader() = default;

  // `loaded_elements` is what earlier loaders of a chain produced (null when called alone);
  // `options` is the object of named options, the same for every loader of a chain.
  virtual Json load(const std::string& source, const Json& loaded_elements, const Json& options) = 0;
  // The same with the options as the caller gave them (model/call_options.hpp). A loader whose
  // steps a host may replace, or which calls back an option of the caller's, takes them here
  // and its `load` forwards; the others just read the JSON. A chain runs a loader through the
  // step `load` (the table below), so a host's subclass that gives its own load is called.
  virtual Json load_with(const std::string& source, const Json& loaded_elements, const model::CallOptions& options) {
    return load(source, loaded_elements, options.json());
  }

  // The class name, as it enters cache keys.
  virtual std::string type_name() const = 0;

  // The logger named after the instance's class, so a host's subclass logs under its own name.
  platform::logging::Logger class_logger() const { return platform::logging::LoggerManager().get_logger(type_name()); }

  // Instance fields in the order of first assignment, without the logger: the cache key of a
  // pipeline is made from them, so every setting that changes the result belongs here.
  virtual AttributeMap attribute_map() const { return {}; }
};

}  // namespace sorvane::loader

namespace sorvane::common {

template <>
inline constexpr auto kStepTable<loader::BaseLoader> =
    step_table(step<&loader::BaseLoader::load_with>("load", {"source", "loaded_elements", "options"}));

}  // namespace sorvane::common

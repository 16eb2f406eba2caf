#include "sorvane/loader/pipeline_loader.hpp"

#include <cstdint>
#include <exception>

#include "platform/datastore/cache_key.hpp"
#include "sorvane/loader/html/html_base_loader.hpp"
#include "sorvane/model/pipeline_nesting.hpp"
#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/hashing.hpp"

namespace sorvane::loader {

namespace {

// The `ttl` option as the caller gave it; null when absent.
Json ttl_option(const Json& options) {
  if (!options.is_object()) return Json();
  const auto found = options.find("ttl");
  return found == options.end() ? Json() : *found;
}

// Whether the host's own load of a member must run instead of ours. The page loaders take the
// source for the page's text, and their removal rules are objects only the host's load reads:
// on a source that names a file, or with rules given, our load would read another page or
// keep what the caller asked to drop.
bool host_must_run(const LoaderMember& member, const PipelineLoader::Request& request) {
  if (member.host_replaces_native) return true;
  if (!dynamic_cast<const html::HTMLBaseLoader*>(member.native.get())) return false;
  if (request.source_names_file) return true;
  const Json& options = request.options.json();
  if (!options.is_object()) return false;
  const auto rules = options.find("removed_components");
  return rules != options.end() && !rules->is_null();
}

}  // namespace

PipelineLoader::PipelineLoader(std::shared_ptr<platform::datastore::BaseHybridCache> cache_data_store,
                               StoredForm stored_form)
    : cache_data_store_(std::move(cache_data_store)), stored_form_(stored_form) {}

void PipelineLoader::add_loader(std::shared_ptr<BaseLoader> loader) {
  if (!loader) throw TypeError("add_loader() needs a loader, not None");
  std::lock_guard lock(mutex_);
  loaders_.push_back(std::move(loader));
}

std::vector<std::shared_ptr<BaseLoader>> PipelineLoader::loaders() const {
  std::lock_guard lock(mutex_);
  return loaders_;
}

std::string PipelineLoader::_get_pipeline_loader_cache_key_prefix(const Json& options) const {
  return cache_key_prefix_of(loaders(), json_option_values(options));
}

std::string PipelineLoader::cache_key_prefix_of(const std::vector<std::shared_ptr<BaseLoader>>& chain,
                                                const OptionValues& options) const {
  return cache_key_prefix(*this, chain, options);
}

Json PipelineLoader::load(const std::string& source, const Json& options) const {
  // One snapshot of the chain serves the key and the run, also if loaders are added meanwhile.
  std::vector<LoaderMember> members;
  for (auto& loader : loaders()) members.push_back({std::move(loader), nullptr, false});
  const OptionValues option_values = json_option_values(options);
  return load(members, Request{source, options, option_values, logger_}, nullptr).take_json();
}

std::string PipelineLoader::cache_key(const std::vector<std::shared_ptr<BaseLoader>>& chain, const std::string& source,
                                      const OptionValues& option_values,
                                      const platform::logging::Logger& logger) const {
  if (!cache_data_store_) return {};
  // The prefix holds every loader setting in clear text, credentials included: only its
  // digest goes to the log.
  const std::string prefix = cache_key_prefix_of(chain, option_values);
  logger.debug("Cache key prefix sha256: " + base::sha256_hex(prefix));
  return platform::datastore::generate_cache_key(source, prefix);
}

model::ElementList PipelineLoader::load(const std::vector<LoaderMember>& members, const Request& request,
                                        model::HostElementSink* host) const {
  const model::PipelineNesting nesting(request.operation);
  std::vector<std::shared_ptr<BaseLoader>> chain;
  chain.reserve(members.size());
  for (const LoaderMember& member : members) {
    if (!member.native) throw TypeError("a pipeline loader's members must be loaders: their settings make the cache key");
    chain.push_back(member.native);
  }
  // A time to live the store cannot keep is refused by the call, before any loader runs.
  if (cache_data_store_) cache_data_store_->check_ttl(ttl_option(request.options.json()));
  const std::string key = cache_key(chain, request.source, request.option_values, request.logger);
  if (auto cached = cached_result(request.source, key, request.logger)) return model::ElementList(std::move(*cached));

  model::ElementList elements = model::run_members(
      members, model::ElementList(), host, [&](const LoaderMember& member) { return !host_must_run(member, request); },
      [&](BaseLoader& loader, const Json& loaded) {
        return common::call_step<&BaseLoader::load_with>(loader, request.source, loaded, request.options);
      });

  if (!cache_data_store_ || key.empty()) return elements;
  if (stored_form_ == StoredForm::HostList && host) {
    // The store keeps what the caller gets, the very list.
    Json reference = elements.to_host(*host).reference();
    store_result(request.source, key, reference, request.options.json(), request.logger);
  } else if (elements.in_host_form()) {
    // Read for the store; the caller still gets the host's list as a member returned it.
    const Json read = elements.host_list().read();
    store_result(request.source, key, read, request.options.json(), request.logger);
  } else {
    store_result(request.source, key, elements.json(), request.options.json(), request.logger);
  }
  return elements;
}

std::optional<Json> PipelineLoader::cached_result(const std::string& source, const std::string& cache_key,
                                                  const platform::logging::Logger& logger) const {
  if (!cache_data_store_) return std::nullopt;
  try {
    std::optional<Json> cached = cache_data_store_->retrieve(cache_key);
    // What the host reads as false is a miss.
    if (!cached || !is_truthy(*cached)) return std::nullopt;
    if (!cached->is_array())
      throw TypeError(std::string("the cached value is a ") + cached->type_name() + ", not an element list");
    logger.info("Cache found for " + source + " with cache key: " + cache_key);
    return cached;
  } catch (const std::exception& error) {
    // Only failures are absorbed; an Interruption is no std::exception and passes.
    logger.info("Failed to retrieve cache for " + source + " with cache key: " + cache_key + " due to " +
                error.what());
    return std::nullopt;
  }
}

void PipelineLoader::store_result(const std::string& source, const std::string& cache_key, const Json& elements,
                                  const Json& options, const platform::logging::Logger& logger) const {
  if (!cache_data_store_ || cache_key.empty()) return;
  try {
    logger.info("Storing cache for " + source + " with cache key: " + cache_key);
    cache_data_store_->store_given_ttl(cache_key, elements, ttl_option(options));
  } catch (const std::exception& error) {
    logger.info("Failed to store cache for " + source + " with cache key: " + cache_key + " due to " +
                error.what());
  }
}

}  // namespace sorvane::loader

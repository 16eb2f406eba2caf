#include "sorvane/loader/pipeline_loader.hpp"

#include <cstdint>
#include <exception>

#include "platform/datastore/cache_key.hpp"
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

}  // namespace

PipelineLoader::PipelineLoader(std::shared_ptr<platform::datastore::BaseHybridCache> cache_data_store)
    : cache_data_store_(std::move(cache_data_store)) {}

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
  return load(loaders(), source, options, json_option_values(options), logger_);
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

Json PipelineLoader::load(const std::vector<std::shared_ptr<BaseLoader>>& chain, const std::string& source,
                          const Json& options, const OptionValues& option_values,
                          const platform::logging::Logger& logger) const {
  const std::string key = cache_key(chain, source, option_values, logger);
  if (auto cached = cached_result(source, key, logger)) return std::move(*cached);

  Json elements = Json::array();
  for (const auto& loader : chain) elements = loader->load(source, elements, options);

  store_result(source, key, elements, options, logger);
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

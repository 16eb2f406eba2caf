#pragma once
// Runs a chain of loaders on one source, each seeing the previous loader's result, and keeps
// the final element list in an optional result cache. A host's chain may hold members the host
// runs itself (model/pipeline_member.hpp).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datastore/base_hybrid_cache.hpp"
#include "platform/logging/logger_manager.hpp"
#include "sorvane/common/host_overrides.hpp"
#include "sorvane/loader/base_loader.hpp"
#include "sorvane/loader/cache_key_prefix.hpp"
#include "sorvane/model/call_options.hpp"
#include "sorvane/model/element_list.hpp"
#include "sorvane/model/pipeline_member.hpp"
#include "base/json.hpp"

namespace sorvane::loader {

using LoaderMember = model::PipelineMember<BaseLoader>;

// The steps of the cache key that a host's subclass may replace; `load` takes them, and the
// walk reaches every nested value through them.
enum class PipelineLoaderStep : size_t {
  kGetLoaderIdentifier,
  kGetStableValueIdentifier,
  kGetObjectStableAttributes,
  kGetCacheKeyPrefix,
  kCount,
};
constexpr common::StepNames<PipelineLoaderStep> step_names(PipelineLoaderStep) {
  using Step = PipelineLoaderStep;
  return {{Step::kGetLoaderIdentifier, "_get_loader_identifier"},
          {Step::kGetStableValueIdentifier, "_get_stable_value_identifier"},
          {Step::kGetObjectStableAttributes, "_get_object_stable_attributes"},
          {Step::kGetCacheKeyPrefix, "_get_pipeline_loader_cache_key_prefix"}};
}

// The steps of its cache key walk (CacheKeyWalk) are its own operations, so a host's subclass
// that replaces one changes the keys of its loads.
class PipelineLoader : public CacheKeyWalk {
 public:
  // What a store is handed to keep.
  enum class StoredForm {
    Elements,  // the elements in the core's form
    HostList,  // the host's own list, as the caller gets it (a store the host wrote keeps it)
  };

  // Caching is on exactly when a store is given.
  explicit PipelineLoader(std::shared_ptr<platform::datastore::BaseHybridCache> cache_data_store = nullptr,
                          StoredForm stored_form = StoredForm::Elements);
  ~PipelineLoader() override = default;

  // Appends to the chain; the same loader may stand in it twice (and then runs twice).
  void add_loader(std::shared_ptr<BaseLoader> loader);
  // The chain as it is now, in the order of `add_loader`.
  std::vector<std::shared_ptr<BaseLoader>> loaders() const;
  const std::shared_ptr<platform::datastore::BaseHybridCache>& cache_data_store() const { return cache_data_store_; }

  // The last loader's result (an empty list for an empty chain), or the cached list. Loader
  // errors pass unchanged; failures of the cache are logged and otherwise ignored. The option
  // `ttl` (seconds) is the time to live of the cached entry, handed to the store as given.
  Json load(const std::string& source, const Json& options) const;

  // What a host's load call asks for.
  struct Request {
    const std::string& source;
    // Handed unchanged to every native loader (with the host's own values, when it has them).
    model::CallOptions options;
    // The options as the caller gave them: the cache key is made of these.
    const OptionValues& option_values;
    // The logger of the caller's class.
    const platform::logging::Logger& logger;
    // The caller named a file (a path object) rather than giving text: loaders that take the
    // source for a page's text cannot run natively on it.
    bool source_names_file = false;
    // The call as an error names it: the host's own class may stand for the pipeline.
    std::string_view operation = "PipelineLoader.load()";
  };
  // The same for hosts: the given chain in place of the one held (a host may keep the chain in
  // a list of its own, which may change between calls), each member of ours run natively
  // unless the host must run it (its class replaces `load`, or it reads what only the host's
  // own load reads), the others called through the host with exactly what their predecessor
  // returned. `host` takes native results over into the host's form: before a host member,
  // and before storing when the store keeps the host's lists. A cached list comes back in the
  // core's form. Every member must be a native loader, as its settings make the cache key.
  // Runs nest when a host's member calls a pipeline; past model::PipelineNesting's bound the
  // next is refused (RecursionError) before its cache look-up.
  model::ElementList load(const std::vector<LoaderMember>& members, const Request& request,
                          model::HostElementSink* host) const;

  // The steps of `load` around the run of the chain. The cache key of the source for the chain
  // and the caller's option values, logging the prefix's digest; empty without a store.
  std::string cache_key(const std::vector<std::shared_ptr<BaseLoader>>& chain, const std::string& source,
                        const OptionValues& option_values, const platform::logging::Logger& logger) const;
  // The cached list under the key, or nullopt without a store, on a miss or on a failure of the
  // store (logged).
  std::optional<Json> cached_result(const std::string& source, const std::string& cache_key,
                                    const platform::logging::Logger& logger) const;
  // Keeps the elements under the key; an empty key stores nothing, and a failure of the store is
  // logged and ignored.
  void store_result(const std::string& source, const std::string& cache_key, const Json& elements,
                    const Json& options, const platform::logging::Logger& logger) const;

  std::string _get_pipeline_loader_cache_key_prefix(const Json& options) const;
  // The prefix of a chain and a call's options.
  virtual std::string cache_key_prefix_of(const std::vector<std::shared_ptr<BaseLoader>>& chain,
                                          const OptionValues& options) const;

 private:
  mutable std::mutex mutex_;  // guards the chain: loads may run while another thread adds
  std::vector<std::shared_ptr<BaseLoader>> loaders_;
  std::shared_ptr<platform::datastore::BaseHybridCache> cache_data_store_;
  StoredForm stored_form_;
  platform::logging::Logger logger_ = platform::logging::LoggerManager().get_logger("PipelineLoader");
};

}  // namespace sorvane::loader

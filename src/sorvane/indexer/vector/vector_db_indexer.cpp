/*
 * Writes the chunks of files as records to a vector store, and reads, changes and deletes them
 * there. Elements become records, records become batches, and batches are written in order with
 * retries; reading turns records back into elements. Re-indexing a file does this under a lock,
 * with the old chunks held back until the new ones are written and restored on failure. Ordinary
 * failures inside the writing operations come back through guarded, and those of deletes through
 * delete_matching, as a result whose success is false; reads let them through as exceptions.
 */
#include "sorvane/indexer/vector/vector_db_indexer.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <utility>

#include "base/errors.hpp"
#include "base/json_values.hpp"
#include "base/python_text.hpp"
#include "platform/progress/progress_line.hpp"
#include "sorvane/indexer/vector/file_reindex.hpp"
#include "sorvane/indexer/vector/vector_paging.hpp"

namespace sorvane::indexer::vector {

namespace {

Json result(bool success, const std::string& message) {
  Json out = Json::object();
  out["success"] = success;
  out["error_message"] = message;
  return out;
}

Json result_with(bool success, const std::string& message, const char* key, Json value) {
  Json out = result(success, message);
  out[key] = std::move(value);
  return out;
}

// The message stays empty here because guarded fills it in once there is a failure to describe.
Json failure_with(const char* key, Json value) { return result_with(false, "", key, std::move(value)); }

// A chunk's identity field; a chunk without it (or with an empty one) cannot be addressed later.
const Json& identity_field(const model::ElementMetadata& metadata, const char* key) {
  const Json* value = metadata.find(key);
  if (value == nullptr || !is_truthy(*value))
    throw ValueError(std::string("Missing required metadata field: '") + key + "'");
  return *value;
}

// A chunk's place in its file for sorting: its numeric "order", the others after them.
std::pair<int, double> order_key(const ChunkRecord& record) {
  const auto order = record.metadata.is_object() ? record.metadata.find("order") : record.metadata.end();
  // The first number of the pair outranks the second, so chunks with orders 3, "x" and 1 sort as
  // 1, 3, "x". Metadata that is not an object counts as having no order.
  if (order == record.metadata.end() || !order->is_number()) return {1, 0.0};
  return {0, order->get<double>()};
}

std::string not_found_message(const Json& chunk_id, const Json& file_id) {
  return "Chunk not found for chunk_id '" + display_text(chunk_id) + "' and file_id '" + display_text(file_id) + "'";
}

}  // namespace

void throw_batch_size_error() { throw ValueError("batch_size must be greater than 0"); }

// Checks presence first, then type, then membership in the supported lists, so a missing argument
// is reported as required rather than as having the wrong type. The model text is parsed before
// its provider can be looked up. Engines are compared as Json values, so db_engine must equal a
// list entry in type as well as in text.
platform::inference::ModelId VectorDBIndexer::choose_store(const Json& vectorizer_kwargs, const Json& db_engine,
                                                           const Json& db_config,
                                                           const std::vector<std::string>& providers,
                                                           const std::vector<Json>& engines) {
  if (!is_truthy(vectorizer_kwargs)) throw ValueError("vectorizer_kwargs is required");
  if (!is_truthy(db_engine)) throw ValueError("db_engine is required");
  if (!is_truthy(db_config)) throw ValueError("db_config is required");
  if (!vectorizer_kwargs.is_object()) throw not_a_dictionary("vectorizer_kwargs", vectorizer_kwargs);
  const auto model = vectorizer_kwargs.find("model");
  if (model == vectorizer_kwargs.end() || !is_truthy(*model)) throw ValueError("vectorizer_kwargs must contain 'model' key");
  if (!model->is_string()) throw TypeError("the model of vectorizer_kwargs must be text, not " + host_type_name(*model));
  auto model_id = platform::inference::ModelId::from_string(model->get<std::string>());
  if (std::find(providers.begin(), providers.end(), model_id.provider) == providers.end())
    throw ValueError("Unsupported embedding provider: " + model_id.provider);
  if (std::find(engines.begin(), engines.end(), db_engine) == engines.end())
    throw ValueError("Unsupported vector db engine: " + display_text(db_engine));
  return model_id;
}

// A null failures pointer or an empty pause is replaced by a default here, which is why the
// operations below use failures_ and pause_ without checking them.
VectorDBIndexer::VectorDBIndexer(std::string logger_name, std::shared_ptr<const StoreFailures> failures,
                                 platform::progress::ProgressWriter progress, Pause pause,
                                 std::chrono::milliseconds lock_wait)
    : logger_(std::move(logger_name)),
      failures_(failures ? std::move(failures) : std::make_shared<const StoreFailures>()),
      progress_(std::move(progress)),
      pause_(pause ? std::move(pause) : Pause(sleep_answering_stops)),
      lock_wait_(lock_wait) {}

void VectorDBIndexer::validate_index_params(std::int64_t batch_size, std::int64_t max_retries) {
  if (batch_size <= 0) throw ValueError("batch_size must be greater than 0");
  if (max_retries <= 0) throw ValueError("max_retries must be greater than 0");
}

void VectorDBIndexer::validate_page(std::int64_t page, std::int64_t size) {
  if (size <= 0) throw ValueError("size must be greater than 0");
  if (page < 0) throw ValueError("page must be greater than or equal to 0");
}

// Runs an operation's body; every ordinary failure becomes the failure result, with the
// failure's text as error_message. An interruption of the host is no std::exception and passes.
template <class Body>
Json VectorDBIndexer::guarded(Body body, Json failure) const {
  try {
    return body();
  } catch (const std::exception&) {
    // Just this field is filled in; the rest of the prepared result, such as a total of 0 or a
    // null chunk_id, reaches the caller as given.
    failure["error_message"] = failures_->text(std::current_exception());
    return failure;
  }
}

Filter VectorDBIndexer::file_filter(const Json& file_id) { return Filter::eq(METADATA_FILE_ID_KEY, file_id); }

// Both ids are needed: a chunk of another file that has the same chunk_id must not be read,
// changed or deleted along with this one.
Filter VectorDBIndexer::chunk_filter(const Json& chunk_id, const Json& file_id) {
  return Filter::and_(Filter::eq(METADATA_CHUNK_ID_KEY, chunk_id), Filter::eq(METADATA_FILE_ID_KEY, file_id));
}

void VectorDBIndexer::check_index_params(std::int64_t batch_size, std::int64_t max_retries) const {
  validate_index_params(batch_size, max_retries);
}

ChunkRecord VectorDBIndexer::convert_element_to_chunk(const model::Element& element) const { return to_chunk(element); }

std::vector<ChunkRecord> VectorDBIndexer::convert_elements_to_chunks(const std::vector<model::Element>& elements) const {
  std::vector<ChunkRecord> records;
  records.reserve(elements.size());
  for (const auto& element : elements)
    records.push_back(common::call_step<&VectorDBIndexer::convert_element_to_chunk>(*this, element));
  return records;
}

std::vector<model::Element> VectorDBIndexer::convert_chunks_to_elements(const std::vector<ChunkRecord>& chunks) const {
  return to_elements(chunks);
}

Batches VectorDBIndexer::split_records(std::vector<ChunkRecord> full_list, std::int64_t batch_size) const {
  return split_into_batches(std::move(full_list), batch_size);
}

// The conversion is a step that can be replaced, so its answer is checked by count. The callers
// report the number of elements as the total stored, which would be wrong if the step had dropped
// or added a record.
std::vector<ChunkRecord> VectorDBIndexer::records_of(const std::vector<model::Element>& elements) const {
  std::vector<ChunkRecord> records = common::call_step<&VectorDBIndexer::convert_elements_to_chunks>(*this, elements);
  if (records.size() != elements.size())
    throw ValueError("_convert_elements_to_chunks returned " + std::to_string(records.size()) + " chunks for " +
                     std::to_string(elements.size()) + " elements");
  return records;
}

namespace {

// Id and content decide; metadata is not compared, so a replaced split that alters metadata passes
// the check in batches_of.
bool same_record(const ChunkRecord& a, const ChunkRecord& b) { return a.id == b.id && a.content == b.content; }

}  // namespace

// The equal count also matters to get_chunk, which takes the front of the answer for its one
// record and would read from an empty vector otherwise.
std::vector<model::Element> VectorDBIndexer::elements_of(const std::vector<ChunkRecord>& chunks) const {
  std::vector<model::Element> elements = common::call_step<&VectorDBIndexer::convert_chunks_to_elements>(*this, chunks);
  if (elements.size() != chunks.size())
    throw ValueError("_convert_chunks_to_elements returned " + std::to_string(elements.size()) + " elements for " +
                     std::to_string(chunks.size()) + " chunks");
  return elements;
}

Batches VectorDBIndexer::batches_of(std::vector<ChunkRecord> records, std::int64_t batch_size) const {
  // The built-in split can take the records by move and needs no check. For a replaced one they
  // are passed without a move, because the loop below still compares the batches with them.
  if (!common::step_replaced<&VectorDBIndexer::split_records>(*this)) return split_into_batches(std::move(records), batch_size);
  // A replaced split must hand back every record once, in order: a record it lost would be
  // reported stored, one it repeated written twice.
  Batches batches = common::call_step<&VectorDBIndexer::split_records>(*this, records, batch_size);
  std::size_t position = 0;
  for (const auto& batch : batches) {
    for (const auto& record : batch) {
      // The position is tested before it is used as an index, so a surplus record is refused
      // rather than read past the end. For records a, b, c, the batches [a, b], [b] fail here at
      // position 2, where c is expected.
      if (position >= records.size() || !same_record(record, records[position]))
        throw ValueError("_split_into_batches returned batches that do not hold the " + std::to_string(records.size()) +
                         " records given, each once and in order");
      ++position;
    }
  }
  // Catches records missing at the end, which the loop cannot see: for a, b, c, the batches [a],
  // [b] match throughout but stop at position 2 of 3.
  if (position != records.size())
    throw ValueError("_split_into_batches returned batches that do not hold the " + std::to_string(records.size()) +
                     " records given, each once and in order");
  return batches;
}

// The record id is the chunk_id as text, while the metadata keeps the value itself, which is what
// chunk_filter compares with. An absent chunk_id raises here; an empty one does not, so
// index_chunks, index_chunk and update_chunk test it with identity_field beforehand.
ChunkRecord VectorDBIndexer::to_chunk(const model::Element& element) {
  const Json* chunk_id = element.metadata.find("chunk_id");
  if (chunk_id == nullptr) throw AttributeError("'ElementMetadata' object has no attribute 'chunk_id'");
  ChunkRecord record;
  record.id = display_text(*chunk_id);
  record.content = element.text;
  record.metadata = element.metadata.model_dump();
  return record;
}

// A record built by to_chunk has no field for the element's category, so elements read back get
// the uncategorized one, whatever they were before.
std::vector<model::Element> VectorDBIndexer::to_elements(const std::vector<ChunkRecord>& chunks) {
  std::vector<model::Element> elements;
  elements.reserve(chunks.size());
  for (const auto& chunk : chunks)
    elements.emplace_back(chunk.content, std::string(model::UNCATEGORIZED_TEXT),
                          model::ElementMetadata::from_json(chunk.metadata));
  return elements;
}

// Writes the batches in order and stops at the first one that fails for good. Batches written
// before it are not taken back here; index_file_chunks does that through its roll-back. The
// numbers in the log start at 1.
void VectorDBIndexer::process_batches(const Batches& batches, VectorStoreRef vector_capability,
                                      std::int64_t max_retries) const {
  if (max_retries <= 0) throw ValueError("max_retries must be greater than 0");
  if (vector_capability.store == nullptr) throw ValueError("_process_batches needs a store to write to");
  platform::progress::ProgressLine progress("Indexing batches", batches.size(), progress_);
  std::int64_t number = 0;
  for (const auto& batch : batches) {
    write_batch(*vector_capability.store, batch, ++number, max_retries);
    progress.advance();
  }
}

// max_retries counts the attempts in total, not the repeats after the first: with 3, a batch that
// keeps timing out is tried three times, logs three warnings, and the third failure is thrown.
// With 1 there is no second try. The loop has no bound of its own and ends by the return or by a
// throw, so max_retries must be checked before the call.
void VectorDBIndexer::write_batch(VectorDataStore& store, const std::vector<ChunkRecord>& batch, std::int64_t number,
                                  std::int64_t max_retries, WriteKind kind) const {
  for (std::int64_t attempt = 1;; ++attempt) {
    try {
      if (kind == WriteKind::Unembedded) store.create_unembedded(batch);
      else store.create(batch);
      return;
    } catch (const std::exception&) {
      const auto error = std::current_exception();
      if (failures_->retryable(error)) {
        logger_.warning("Attempt %d for batch #%d (size: %d) failed with error: %s", attempt, number, batch.size(),
                        failures_->text(error));
        // A bare throw passes on the failure with its own type, which the callers need to read its
        // kind and text.
        if (attempt >= max_retries) throw;
        continue;
      }
      // A failure that is not retryable ends the batch at once, however many attempts are left, as
      // the same data would be expected to fail again.
      logger_.error("Exception during batch processing: %s: %s", failures_->kind(error), failures_->text(error));
      throw;
    }
  }
}

DeleteAnswer VectorDBIndexer::vector_delete_by_filter(VectorStoreRef vector_capability, const Json&,
                                                      const Filter& filters) const {
  if (vector_capability.store == nullptr) throw ValueError("_vector_delete_by_filter needs a store to delete from");
  return delete_by_filter(*vector_capability.store, filters);
}

DeleteAnswer VectorDBIndexer::delete_by_filter(VectorDataStore& store, const Filter& filter) {
  // The search engines stop a delete-by-query at the first version conflict unless told to go on.
  const std::string engine = store.engine();
  // Going on past conflicts can leave matching records behind; their number comes back in the
  // answer, and delete_matching logs it.
  return store.remove(filter, engine == "elasticsearch" || engine == "opensearch");
}

// The split, with its check, is complete before the first batch is written, so a bad split leaves
// the store untouched.
void VectorDBIndexer::write_batches(VectorDataStore& store, std::vector<ChunkRecord> records,
                                    const BatchSettings& settings) const {
  const Batches batches = batches_of(std::move(records), settings.batch_size);
  logger_.info("Split data into %d batches.", batches.size());
  common::call_step<&VectorDBIndexer::process_batches>(*this, batches, VectorStoreRef{&store, nullptr},
                                                       settings.max_retries);
}

// Replaces a file's chunks: convert and split the new list, take the lock, settle what an
// interrupted run left, set the old chunks aside, write the new ones, then drop the old. That
// order keeps the old set recoverable until the new one is complete. Bad batch settings throw to
// the caller, as they are checked outside guarded; a lock that cannot be had in time becomes a
// failure result.
Json VectorDBIndexer::index_file_chunks(VectorDataStore& store, const Json& elements, const Json& file_id,
                                        const BatchSettings& settings,
                                        const std::optional<std::string>& shown_file_id) const {
  validate_index_params(settings.batch_size, settings.max_retries);
  // This text is for messages; the lock and the re-index work with file_id itself.
  const std::string shown = shown_file_id ? *shown_file_id : display_text(file_id);
  return guarded(
      [&] {
        logger_.info("Cleaning up existing documents for file_id '%s'", shown);
        // The new list is converted before anything is written or deleted, so a list that cannot
        // be stored leaves the file as it was.
        std::vector<ChunkRecord> records = records_of(model::Element::from_list_dict(elements));
        const Batches batches = batches_of(std::move(records), settings.batch_size);
        // Two runs at once would each take the other's chunks for old ones and keep both sets.
        ReindexLock lock(store, file_id, shown, logger_, pause_, lock_wait_);
        // Declared after the lock and so destroyed before it, which keeps the lock held for the
        // whole life of the run.
        Reindex run(*this, store, file_id, shown);
        // Must come before the old chunks are retired, so that this run starts from a settled set
        // and not from the halves of two. It stands outside the try, so a failure here does not
        // start a roll-back of a run that has retired nothing yet.
        run.recover_interrupted(settings.batch_size);
        try {
          run.retire_old_chunks();
          logger_.info("Split data into %d batches.", batches.size());
          // The callback keeps a long write from looking abandoned to other hosts. With
          // STALE_AFTER at 15 minutes, a marker written at 10:00 is written again by the first
          // call once 5 minutes have passed.
          run.write(batches, settings.max_retries, [&] { lock.renew_when_due(); });
          run.drop_old_chunks();
        } catch (const std::exception&) {
          const std::exception_ptr failure = std::current_exception();
          // An empty answer means the old chunks are back, and the first failure is thrown on
          // unchanged. Otherwise the text of what could not be put back is added to it, so the
          // caller learns of both.
          const std::string not_put_back = run.roll_back(settings.batch_size);
          if (not_put_back.empty()) throw;
          throw Error(failures_->text(failure) + "; " + not_put_back);
        } catch (...) {
          // A stop request (the user's Ctrl-C) ends the run as a failure does: the file is left
          // with its old chunks, not with a part of the new ones.
          run.roll_back(settings.batch_size);
          throw;
        }
        logger_.info("Finished indexing data for file_id '%s'", shown);
        return result_with(true, "", "total", elements.size());
      },
      failure_with("total", 0));
}

// Shared by the deletes of a file and of a chunk, which differ in filter and messages. A missing
// index counts as success, since there is nothing to delete, so repeating a delete does no harm;
// another ordinary failure gives success false with its text.
Json VectorDBIndexer::delete_matching(VectorDataStore& store, const Json& db_engine, const Filter& filter,
                                      const std::string& what, const std::string& done_message,
                                      const std::string& missing_message) const {
  try {
    const DeleteAnswer answer =
        common::call_step<&VectorDBIndexer::vector_delete_by_filter>(*this, VectorStoreRef{&store, nullptr}, db_engine, filter);
    const std::int64_t conflicts = answer.version_conflicts.value_or(0);
    // Conflicts do not turn the answer into a failure: with 8 deleted and 2 conflicts the caller
    // gets success, and the log alone tells that records may remain.
    if (conflicts > 0)
      logger_.warning("Delete-by-query completed for %s (deleted=%s, version_conflicts=%s); some matching documents "
                      "may remain due to conflicts='proceed'.",
                      what, display_text(answer.deleted), conflicts);
    else
      logger_.info(done_message);
    return result(true, "");
  } catch (const std::exception&) {
    const auto error = std::current_exception();
    if (failures_->missing_index(error)) {
      logger_.info(missing_message);
      return result(true, "");
    }
    return result(false, failures_->text(error));
  }
}

Json VectorDBIndexer::delete_file_chunks(VectorDataStore& store, const Json& file_id, const Json& db_engine) const {
  const std::string id = display_text(file_id);
  return delete_matching(store, db_engine, file_filter(file_id), "file_id '" + id + "'",
                         "Deleted documents for file_id '" + id + "'",
                         "Index not found for file_id '" + id + "', treating as successful deletion (nothing to delete)");
}

// Answers one page, counted from 0, with the figures for paging. Nothing here is guarded, so a bad
// page or a failing store reaches the caller as an exception.
Json VectorDBIndexer::get_file_chunks(VectorDataStore& store, const Json& file_id, std::int64_t page,
                                      std::int64_t size) const {
  validate_page(page, size);
  // Keeps page * size below from overflowing. Dividing the limit avoids doing the very
  // multiplication that could overflow, and validate_page has already ruled out a size of 0.
  if (page > std::numeric_limits<std::int64_t>::max() / size) throw ValueError("page is too large for this size");
  std::vector<ChunkRecord> records;
  std::int64_t total = 0;
  if (auto old = Reindex::unfinished_old_chunks(store, file_id)) {
    // A reader sees the old set whole until the new one is.
    std::stable_sort(old->begin(), old->end(), [](const ChunkRecord& a, const ChunkRecord& b) {
      return order_key(a) < order_key(b);
    });
    total = static_cast<std::int64_t>(old->size());
    // Both ends are cut to the total, so a page past the end is empty rather than out of range.
    // With 25 chunks and size 10, page 2 takes 20 to 25, and page 3 takes 25 to 25, which is
    // nothing.
    const std::int64_t first = std::min(total, page * size);
    const std::int64_t last = std::min(total, first + size);
    records.assign(std::make_move_iterator(old->begin() + first), std::make_move_iterator(old->begin() + last));
  } else {
    const Filter filter = file_filter(file_id);
    platform::datastore::QueryOptions query;
    query.limit = size;
    // The store does the paging here: page 2 of size 10 skips 20 chunks. The ordering by
    // metadata.order is what makes successive pages follow on from each other.
    query.offset = page * size;
    query.order_by = "metadata.order";
    records = store.retrieve(filter, query);
    total = store.count(filter);
  }
  const PageFigures figures = page_figures(page, size, total);
  Json pagination = Json::object();
  pagination["page"] = page;
  pagination["size"] = size;
  pagination["total_chunks"] = total;
  pagination["total_pages"] = figures.total_pages;
  pagination["has_next"] = figures.has_next;
  pagination["has_previous"] = figures.has_previous;
  Json out = Json::object();
  out["chunks"] = model::Element::to_list_dict(elements_of(records));
  out["pagination"] = std::move(pagination);
  return out;
}

// Adds chunks without touching those already stored, and without the lock or roll-back of
// index_file_chunks.
Json VectorDBIndexer::index_chunks(VectorDataStore& store, const Json& elements, const BatchSettings& settings) const {
  validate_index_params(settings.batch_size, settings.max_retries);
  return guarded(
      [&] {
        const std::vector<model::Element> converted = model::Element::from_list_dict(elements);
        // The whole list is checked before the first write, so one chunk without its ids stops the
        // call while the store is still unchanged.
        for (const auto& element : converted) {
          identity_field(element.metadata, "chunk_id");
          identity_field(element.metadata, "file_id");
        }
        write_batches(store, records_of(converted), settings);
        logger_.info("Finished indexing %d chunks", elements.size());
        return result_with(true, "", "total", elements.size());
      },
      failure_with("total", 0));
}

Json VectorDBIndexer::index_chunk(VectorDataStore& store, const Json& element) const {
  return guarded(
      [&] {
        const model::Element converted = model::Element::from_dict(element);
        const Json chunk_id = identity_field(converted.metadata, "chunk_id");
        // Called for its check alone; the value is not needed, but a chunk without a file_id could
        // not be found by chunk_filter later.
        identity_field(converted.metadata, "file_id");
        store.create({common::call_step<&VectorDBIndexer::convert_element_to_chunk>(*this, converted)});
        return result_with(true, "", "chunk_id", chunk_id);
      },
      failure_with("chunk_id", nullptr));
}

// Answers null when nothing matches, and the first record when several do. existing_chunk turns
// the null into a ValueError for operations that need the chunk to be there.
Json VectorDBIndexer::get_chunk(VectorDataStore& store, const Json& chunk_id, const Json& file_id) const {
  const std::vector<ChunkRecord> records = store.retrieve(chunk_filter(chunk_id, file_id), {});
  if (records.empty()) return nullptr;
  return elements_of({records.front()}).front().to_dict();
}

Json VectorDBIndexer::existing_chunk(VectorDataStore& store, const Json& chunk_id, const Json& file_id) const {
  Json found = get_chunk(store, chunk_id, file_id);
  if (found.is_null()) throw ValueError(not_found_message(chunk_id, file_id));
  return found;
}

// Replaces a chunk by removing the old record and creating the new one. Reading the old record and
// converting the new element both come before the removal, so an unknown chunk or a failed
// conversion leaves the store as it was.
Json VectorDBIndexer::update_chunk(VectorDataStore& store, const Json& element) const {
  return guarded(
      [&] {
        const model::Element converted = model::Element::from_dict(element);
        const Json chunk_id = identity_field(converted.metadata, "chunk_id");
        const Json file_id = identity_field(converted.metadata, "file_id");
        const Json previous = existing_chunk(store, chunk_id, file_id);
        ChunkRecord record = common::call_step<&VectorDBIndexer::convert_element_to_chunk>(*this, converted);
        store.remove(chunk_filter(chunk_id, file_id), false);
        try {
          store.create({std::move(record)});
        } catch (const std::exception&) {
          // The old record is gone: put back what the existence check read, then report the
          // failure of the replacement.
          try {
            // Uses to_chunk directly, not the replaceable conversion step, to rebuild the record
            // from the element that was read.
            store.create({to_chunk(model::Element::from_dict(previous))});
          } catch (const std::exception&) {
            logger_.error("Could not restore chunk '%s' of file_id '%s' after a failed update: %s", display_text(chunk_id),
                          display_text(file_id), failures_->text(std::current_exception()));
          }
          // The inner handler has ended by now, so this throws the failure of the replacement
          // again, not that of the restore.
          throw;
        }
        return result_with(true, "", "chunk_id", chunk_id);
      },
      failure_with("chunk_id", nullptr));
}

Json VectorDBIndexer::update_chunk_metadata(VectorDataStore& store, const Json& chunk_id, const Json& file_id,
                                            const Json& metadata) const {
  return guarded(
      [&] {
        // Checked before the metadata is looked at, so an unknown chunk is an error even when
        // there is nothing to change.
        existing_chunk(store, chunk_id, file_id);
        if (!is_truthy(metadata)) return result(true, "");
        if (!metadata.is_object()) throw not_a_dictionary("metadata", metadata);
        // The identity of a stored chunk is not changed through its metadata.
        Json patch = metadata;
        patch.erase("chunk_id");
        patch.erase("file_id");
        // For {"file_id": "f2"} nothing is left after the two erasures, and the call succeeds
        // without a write; {"file_id": "f2", "lang": "en"} still sets lang.
        if (patch.empty()) return result(true, "");
        store.update_metadata(patch, chunk_filter(chunk_id, file_id));
        return result(true, "");
      },
      result(false, ""));
}

// Filters by both ids and leaves the handling of conflicts and of a missing index to
// delete_matching. A chunk that is not there is not looked up first, unlike in the updates.
Json VectorDBIndexer::delete_chunk(VectorDataStore& store, const Json& chunk_id, const Json& file_id,
                                   const Json& db_engine) const {
  const std::string chunk = display_text(chunk_id), file = display_text(file_id);
  return delete_matching(store, db_engine, chunk_filter(chunk_id, file_id), "chunk '" + chunk + "' in file_id '" + file + "'",
                         "Deleted chunk '" + chunk + "' for file_id '" + file + "'",
                         "Index not found for file_id '" + file +
                             "', treating as successful deletion for chunk_id '" + chunk + "' (nothing to delete)");
}

}  // namespace sorvane::indexer::vector

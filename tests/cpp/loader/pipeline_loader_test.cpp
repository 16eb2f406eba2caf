/*
 * Checks the cache key text, chain running and cache handling of the pipeline loader against
 * in-memory fakes. Small setting values with a kind, a text and an identity feed the key walk,
 * whose output is compared with exact strings in Python notation. Chains of counting loaders then
 * run with or without a fake store, and the call counters, stored entries and captured log lines
 * show which steps ran and in what order. The last tests pair native loaders with host members,
 * where list numbers and upper-case names tell which side handled each list. Those tests also
 * follow a host's option values down to a replaced step.
 */
#include "sorvane/loader/pipeline_loader.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/datastore/cache_key.hpp"
#include "base/errors.hpp"
#include "base/hashing.hpp"
#include "base/json_values.hpp"
#include "model/fake_host.hpp"
#include "sorvane/loader/docx/docx2python_loader.hpp"
#include "sorvane/loader/html/html_base_loader.hpp"
#include "sorvane/loader/pdf/umbrix_vision_ocr_loader.hpp"
#include "sorvane/loader/pptx/python_pptx_loader.hpp"

namespace sorvane::loader {
namespace {

using Kind = StableValue::Kind;
using platform::logging::Level;

// ---------------------------------------------------------------------------------------------
// Small stand-ins for setting values, loaders, stores and the log.

class Scalar : public StableValue {
 public:
  // The number matters to kinds written or ordered by value, and the type name to enumeration
  // members; the other kinds leave both at their defaults.
  Scalar(Kind kind, std::string text, double number = 0, std::string type = {})
      : kind_(kind), text_(std::move(text)), number_(number), type_(std::move(type)) {}
  Kind kind() const override { return kind_; }
  std::string type_name() const override {
    // An explicit type name wins over the one derived from the kind. Enumeration members depend on
    // this, since their class name appears in markers such as <circular_ref:Color>.
    if (!type_.empty()) return type_;
    switch (kind_) {
      case Kind::None: return "NoneType";
      case Kind::Bool: return "bool";
      case Kind::Int: return "int";
      case Kind::Real: return "float";
      default: return "str";
    }
  }
  // Identity is the object's own address, so two equal scalars built separately count as different
  // values, while copies of one shared pointer count as the same. It is meaningful only while the
  // object is alive.
  std::uintptr_t identity() const override { return reinterpret_cast<std::uintptr_t>(this); }
  std::string scalar_text() const override { return text_; }
  double number() const override { return number_; }

 private:
  Kind kind_;
  std::string text_;
  double number_;
  std::string type_;
};

StableValuePtr text(std::string value) { return std::make_shared<Scalar>(Kind::Text, std::move(value)); }
// Carries both the text and the numeric form, because keys are written by text but ordered by
// number: 10 must come after 2.
StableValuePtr integer(long value) {
  return std::make_shared<Scalar>(Kind::Int, std::to_string(value), static_cast<double>(value));
}
// The text stays empty, so an expected form such as 1.0 or 2.5 can only come from number().
StableValuePtr real(double value) { return std::make_shared<Scalar>(Kind::Real, "", value); }
StableValuePtr none() { return std::make_shared<Scalar>(Kind::None, "None"); }
// The type name passed here is what a second visit to the same member prints in place of the
// value.
StableValuePtr member(std::string enum_type, std::string value) {
  return std::make_shared<Scalar>(Kind::EnumMember, std::move(value), 0, std::move(enum_type));
}

class Sequence : public StableValue {
 public:
  Sequence(Kind kind, std::vector<StableValuePtr> items) : kind_(kind), items_(std::move(items)) {}
  Kind kind() const override { return kind_; }
  // The test below expects a tuple key to be written as just this name, although its items still
  // decide the order.
  std::string type_name() const override { return kind_ == Kind::List ? "list" : "tuple"; }
  std::uintptr_t identity() const override { return reinterpret_cast<std::uintptr_t>(this); }
  std::vector<StableValuePtr> items() const override { return items_; }

 private:
  Kind kind_;
  std::vector<StableValuePtr> items_;
};

StableValuePtr list(std::vector<StableValuePtr> items) { return std::make_shared<Sequence>(Kind::List, std::move(items)); }

// Keeps the pairs exactly in the order given, without sorting them or dropping duplicates, so an
// ordered result in a test is the work of the walk and not of this class.
class Mapping : public StableValue {
 public:
  explicit Mapping(std::vector<std::pair<StableValuePtr, StableValuePtr>> entries) : entries_(std::move(entries)) {}
  Kind kind() const override { return Kind::Map; }
  std::string type_name() const override { return "dict"; }
  std::uintptr_t identity() const override { return reinterpret_cast<std::uintptr_t>(this); }
  std::vector<std::pair<StableValuePtr, StableValuePtr>> entries() const override { return entries_; }

 private:
  std::vector<std::pair<StableValuePtr, StableValuePtr>> entries_;
};

StableValuePtr map(std::vector<std::pair<StableValuePtr, StableValuePtr>> entries) {
  return std::make_shared<Mapping>(std::move(entries));
}

// An object with an attribute map (or none), a text form, and optionally failing reads.
class Object : public StableValue {
 public:
  Object(std::string type, std::optional<AttributeMap> attributes, std::string text_form = {})
      : type_(std::move(type)), attributes_(std::move(attributes)), text_form_(std::move(text_form)) {}
  // The kind follows from the attribute map: an empty map is still an Object, while a missing one
  // makes the value Opaque, for which the tests expect the bare type name.
  Kind kind() const override { return attributes_ ? Kind::Object : Kind::Opaque; }
  std::string type_name() const override { return type_; }
  std::uintptr_t identity() const override { return reinterpret_cast<std::uintptr_t>(this); }
  std::optional<AttributeMap> attributes() const override { return attributes_; }
  std::string text_form() const override {
    // Two reserved texts turn the call into a failure: one raises an ordinary error that the walk
    // may absorb, the other an Interruption that has to get through. An empty text falls back to
    // the type name.
    if (text_form_ == "<raise>") throw std::runtime_error("no text form");
    if (text_form_ == "<interrupt>") throw Interruption(std::make_exception_ptr(std::runtime_error("stop")));
    return text_form_.empty() ? type_ : text_form_;
  }
  // Adds an attribute after construction, which lets an object refer to itself. The object must
  // have been built with an attribute map, because the optional is dereferenced unchecked.
  void set(std::string name, StableValuePtr value) { attributes_->emplace_back(std::move(name), std::move(value)); }

 private:
  std::string type_;
  std::optional<AttributeMap> attributes_;
  std::string text_form_;
};

// A loader whose behaviour is a function given by the test. Without one it appends a single
// element made of its name and the source, so the loader Reader given a.txt adds the text
// Reader:a.txt.
class FakeLoader : public BaseLoader {
 public:
  using LoadFn = std::function<Json(const std::string&, const Json&, const Json&)>;
  FakeLoader(std::string name, AttributeMap attributes, LoadFn load = {})
      : name_(std::move(name)), attributes_(std::move(attributes)), load_(std::move(load)) {}

  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override {
    // Counted before the function runs, so a load that throws is counted too.
    ++calls;
    if (load_) return load_(source, loaded_elements, options);
    // The input list is const and belongs to the caller, so the new element goes onto a copy.
    // Earlier loaders' elements stay in front of it.
    Json out = loaded_elements;
    out.push_back({{"text", name_ + ":" + source}});
    return out;
  }
  std::string type_name() const override { return name_; }
  AttributeMap attribute_map() const override { return attributes_; }

  int calls = 0;

 private:
  std::string name_;
  AttributeMap attributes_;
  LoadFn load_;
};

// Builds a temporary loader for every call. The setting values are held by shared pointers, so
// their identities survive the move into it and sharing between attributes stays visible to the
// walk.
std::string identifier(AttributeMap attributes) { return loader_identifier(FakeLoader("L", std::move(attributes))); }

// A store backed by a map, with hooks that make either operation fail and an override that fixes
// what a retrieval returns. Its public members let a test both arrange and inspect it.
class FakeStore : public platform::datastore::BaseHybridCache {
 public:
  std::optional<Json> retrieve(const std::string& key) override {
    // The order here matters: the attempt is counted first, so failing retrievals count as well,
    // then the error hook gets its chance, then the fixed answer, and the map is asked last.
    ++retrievals;
    if (retrieve_error) retrieve_error();
    if (answer) return answer;
    auto found = entries.find(key);
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }
  void store(const std::string& key, const Json& value, std::optional<std::int64_t> ttl) override {
    // Throws before anything is written, so a failed store leaves neither an entry nor a ttl
    // behind.
    if (store_error) store_error();
    entries[key] = value;
    ttls.push_back(ttl);
  }

  std::map<std::string, Json> entries;
  // One item for each successful store, in call order. An empty optional means that no ttl was
  // handed over, which is different from a ttl of zero.
  std::vector<std::optional<std::int64_t>> ttls;
  std::optional<Json> answer;  // returned by every retrieval when set
  std::function<void()> retrieve_error, store_error;
  int retrievals = 0;
};

struct Line {
  std::string logger;
  Level level;
  std::string message;
};

// Records the lines of all loggers and levels. Because enabled() accepts Debug as well, tests can
// compare the complete sequence of lines.
class CapturingSink : public platform::logging::Sink {
 public:
  bool enabled(const std::string&, Level) const override { return true; }
  void write(const std::string& logger, Level level, const std::string& message) override {
    // Lines may arrive from more than one thread, and the vector cannot take concurrent appends.
    std::lock_guard lock(mutex_);
    lines.push_back({logger, level, message});
  }
  std::vector<Line> lines;

 private:
  std::mutex mutex_;
};

// Swaps in a capturing sink for the length of a scope and puts the former one back on destruction,
// so one test's capture does not leak into the next. Create it before the calls whose lines are
// wanted.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<CapturingSink>()), previous_(platform::logging::set_sink(sink_)) {}
  ~CapturedLog() { platform::logging::set_sink(previous_); }
  // Picks one logger's lines and drops its name, which leaves pairs of level and message that
  // compare directly with an expected list.
  std::vector<std::pair<Level, std::string>> of(const std::string& logger) const {
    std::vector<std::pair<Level, std::string>> out;
    for (const auto& line : sink_->lines)
      if (line.logger == logger) out.emplace_back(line.level, line.message);
    return out;
  }

 private:
  // Must stay declared before previous_: members are initialised in declaration order, and the
  // initialiser of previous_ passes this sink to set_sink.
  std::shared_ptr<CapturingSink> sink_;
  std::shared_ptr<platform::logging::Sink> previous_;
};

// ---------------------------------------------------------------------------------------------
// The key walk.

TEST(LoaderIdentifier, SharedValuesAreWrittenOnceThenAsCircularMarkers) {
  // One object under two attributes: the walk writes it at the first attribute it reaches and
  // leaves a marker at the second, whatever their names.
  const auto shared = list({integer(1), integer(2)});
  EXPECT_EQ(identifier({{"a", shared}, {"b", shared}}), "{'a': '[1,2]', 'b': '<circular_ref:list>'}");
  // The walk order is the attribute order, the output order is by name.
  EXPECT_EQ(identifier({{"b", shared}, {"a", shared}}), "{'a': '<circular_ref:list>', 'b': '[1,2]'}");
  // Equal content in two separate lists gives no marker, because the walk compares identities and
  // not values.
  EXPECT_EQ(identifier({{"a", list({integer(1), integer(2)})}, {"b", list({integer(1), integer(2)})}}),
            "{'a': '[1,2]', 'b': '[1,2]'}");

  // For JSON the identity belongs to the Json value being viewed and not to the wrapper: two equal
  // arrays are both written out, while two separate views of one array count as the same value.
  const Json first = Json::array({1, 2}), second = Json::array({1, 2});
  EXPECT_EQ(identifier({{"a", json_stable_value(first)}, {"b", json_stable_value(second)}}),
            "{'a': '[1,2]', 'b': '[1,2]'}");
  EXPECT_EQ(identifier({{"a", json_stable_value(first)}, {"b", json_stable_value(first)}}),
            "{'a': '[1,2]', 'b': '<circular_ref:list>'}");

  // One enumeration member used twice; each loader starts a new identity set.
  const auto red = member("Color", "red");
  // The member counts as visited after attribute a, so its second use inside the list of b becomes
  // a marker. The next call writes it in full again, which shows that nothing is carried over
  // between calls.
  EXPECT_EQ(identifier({{"a", red}, {"b", list({red})}}), "{'a': 'red', 'b': '[<circular_ref:Color>]'}");
  EXPECT_EQ(identifier({{"a", red}}), "{'a': 'red'}");
}

TEST(LoaderIdentifier, ASelfReferenceEndsTheWalk) {
  // The object has to be recorded as visited before its attributes are walked; otherwise following
  // parent would descend into the same node again without end.
  auto node = std::make_shared<Object>("Node", AttributeMap{});
  node->set("name", text("n"));
  // The empty deleter makes this a non-owning pointer. An owning one would form a reference cycle
  // that keeps the node alive for good.
  node->set("parent", StableValuePtr(node.get(), [](const StableValue*) {}));  // refers back
  EXPECT_EQ(identifier({{"node", node}}), "{'node': 'Node(name=n,parent=<circular_ref:Node>)'}");
}

// Calls the walk on each value directly instead of through a loader, so the expected texts lack
// the outer braces and quotes that a loader's attribute list adds.
TEST(LoaderIdentifier, WritesEachKindOfValue) {
  struct Case {
    const char* what;
    StableValuePtr value;
    std::string expected;
  };
  // The two numbers in a sit at the edges of Python's plain float notation: 0.0001 is still
  // written plainly, while 1e16 already turns into 1e+16.
  const Json settings = Json::parse(R"({"b": [true, null, 1.5, -3], "a": {"z": 1e16, "y": 0.0001}, "c": "x"})");
  // Each entry fixes one writing or ordering rule. Numeric keys show why text order will not do:
  // 2, 2.5 and 10 sort by value, where sorting their texts would put 10 first. For the tuple keys
  // (2, 1) and (1, 9) the first items decide, so the entry with value 2 comes out ahead of the one
  // with value 1.
  const Case cases[] = {
      {"json map sorted by key", json_stable_value(settings),
       "{a:{y:0.0001,z:1e+16},b:[True,None,1.5,-3],c:x}"},
      {"integer keys in numeric order", map({{integer(10), text("ten")}, {integer(2), text("two")}, {real(2.5), none()}}),
       "{2:two,2.5:None,10:ten}"},
      {"text keys by code point", map({{text("\xc3\xa9"), integer(1)}, {text("z"), integer(2)}, {text("Z"), integer(3)}}),
       "{Z:3,z:2,\xc3\xa9:1}"},
      {"one-entry map needs no order", map({{none(), integer(1)}}), "{None:1}"},
      {"tuple keys item by item",
       map({{std::make_shared<Sequence>(Kind::Tuple, std::vector{integer(2), integer(1)}), integer(1)},
            {std::make_shared<Sequence>(Kind::Tuple, std::vector{integer(1), integer(9)}), integer(2)}}),
       "{tuple:2,tuple:1}"},
      {"public fields sorted, private and logger left out",
       std::make_shared<Object>("RetryConfig", AttributeMap{{"timeout", real(1.0)}, {"_cache", text("c")},
                                                            {"logger", text("l")}, {"max_retries", integer(3)}}),
       "RetryConfig(max_retries=3,timeout=1.0)"},
      {"no public fields: its text form", std::make_shared<Object>("Point", AttributeMap{{"_x", integer(1)}}, "Point(x)"),
       "Point(Point(x))"},
      {"a text form with an address", std::make_shared<Object>("Point", AttributeMap{}, "<Point object at 0x7f3a>"),
       "Point"},
      {"a text form with angle brackets around 'at'", std::make_shared<Object>("Fn", AttributeMap{}, "<data>"), "Fn"},
      {"a failing text form", std::make_shared<Object>("Odd", AttributeMap{}, "<raise>"), "Odd"},
      {"opaque values give their type name only", std::make_shared<Object>("set", std::nullopt, "{1, 2}"), "set"},
      {"mixed keys inside a nested object are absorbed",
       std::make_shared<Object>("Holder", AttributeMap{{"m", map({{integer(1), none()}, {text("a"), none()}})}}),
       "Holder"},
  };
  for (const auto& c : cases) {
    // A new set for every case keeps the cases independent, so none can meet a marker caused by an
    // earlier one.
    VisitedSet visited;
    EXPECT_EQ(stable_value_identifier(c.value, visited), c.expected) << c.what;
  }
}

TEST(LoaderIdentifier, InterruptionsPassTheAbsorbingOfNestedErrors) {
  // The same nested object with an ordinary error yields just its type name, as the table above
  // shows. An Interruption must leave the walk, or a request to stop would be swallowed while a
  // key is being made.
  EXPECT_THROW(identifier({{"o", std::make_shared<Object>("Odd", AttributeMap{}, "<interrupt>")}}), Interruption);
}

TEST(LoaderIdentifier, LeavesOutOnlyTheLoggerAtTheLoaderLevel) {
  // Private names are kept at this level although nested objects drop them. The quoting follows
  // Python: a text containing an apostrophe is put in double quotes.
  EXPECT_EQ(identifier({{"logger", text("x")}, {"_private", integer(1)}, {"name", text("it's")}}),
            "{'_private': '1', 'name': \"it's\"}");
  EXPECT_EQ(identifier({{"logger", text("x")}}), "{}");
}

TEST(LoaderIdentifier, UnorderableKeysRaiseTheHostsTypeError) {
  // Python cannot order an integer against a text, so these keys have no defined order and the
  // walk has to fail rather than pick one.
  const auto mixed = map({{integer(1), none()}, {text("a"), none()}});
  try {
    identifier({{"m", mixed}});
    FAIL() << "no error";
  } catch (const TypeError& error) {
    // The operands appear as str and int because sorting asks whether the later key, 'a', is less
    // than the earlier one, 1.
    EXPECT_STREQ(error.what(), "'<' not supported between instances of 'str' and 'int'");
  }
  // A list passes the error on, unlike a nested object, which absorbs it and falls back to its
  // type name. None beside an integer is just as unorderable as a text.
  EXPECT_THROW(identifier({{"m", list({mixed})}}), TypeError);
  EXPECT_THROW(identifier({{"m", map({{none(), none()}, {integer(1), none()}})}}), TypeError);
}

TEST(LoaderIdentifier, DeepNestingIsAnErrorNotAStackOverflow) {
  StableValuePtr value = integer(0);
  // Wraps the value in 5000 one-item lists, enough for the walk to hit its depth limit and raise
  // an Error instead of recursing on.
  for (int i = 0; i < 5000; ++i) value = list({value});
  EXPECT_THROW(identifier({{"deep", value}}), Error);
  // Inside a nested object the failure is absorbed like any other.
  EXPECT_EQ(identifier({{"o", std::make_shared<Object>("Box", AttributeMap{{"deep", value}})}}), "{'o': 'Box'}");
}

TEST(ShowsAddress, MatchesAddressesAndBracketedObjectTexts) {
  // An address needs at least one hex digit after 0x, so a bare 0x does not match. Otherwise the
  // text needs the word object or at between angle brackets: <data> matches through the at inside
  // it, while <x> object fails because the word stands after the closing bracket.
  const std::pair<const char*, bool> cases[] = {
      {"Point(x)", false},
      {"at 0x1F", true},
      {"0x", false},
      {"<function f at 0x7f>", true},
      {"<Point object>", true},
      {"<data>", true},
      {"<x> object", false},
      {"object <x>", false},
      {"<< y object >", true},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(shows_address(text), expected) << text;
  // At most 100 characters on either side of the word inside the brackets.
  EXPECT_TRUE(shows_address("<" + std::string(100, 'x') + "object" + std::string(100, 'y') + ">"));
  // One character over the limit before the word is enough to stop the match; the next line checks
  // the same limit after the word.
  EXPECT_FALSE(shows_address("<" + std::string(101, 'x') + "object>"));
  EXPECT_FALSE(shows_address("<object" + std::string(101, 'y') + ">"));
  // Characters, not bytes, are counted.
  std::string wide;
  // Each turn adds one two-byte character, giving 100 characters in 200 bytes. A limit counted in
  // bytes would reject this text.
  for (int i = 0; i < 100; ++i) wide += "\xc3\xa9";
  EXPECT_TRUE(shows_address("<" + wide + "object>"));
}

// ---------------------------------------------------------------------------------------------
// The prefix.

TEST(CacheKeyPrefix, WritesLoadersAndSortedOptions) {
  // Held in a named local declared before the pipeline, so that it outlives the loader's view of
  // it.
  const Json types = Json::array({"text/", "application/json"});
  PipelineLoader pipeline;
  pipeline.add_loader(std::make_shared<FakeLoader>("TXTLoader", AttributeMap{{"supported_prefix_mime_types",
                                                                              json_stable_value(types)}}));
  // The options are given out of order on purpose: the prefix must list original_source before
  // ttl, so that callers passing the same options in another order share a cache entry.
  const Json options = {{"ttl", 60}, {"original_source", "a.txt"}};
  EXPECT_EQ(pipeline._get_pipeline_loader_cache_key_prefix(options),
            "TXTLoader:{'supported_prefix_mime_types': '[text/,application/json]'}_{'original_source': 'a.txt', "
            "'ttl': 60}");
  const Json reordered = {{"original_source", "a.txt"}, {"ttl", 60}};
  EXPECT_EQ(pipeline._get_pipeline_loader_cache_key_prefix(reordered),
            pipeline._get_pipeline_loader_cache_key_prefix(options));
  // The ttl is part of the key like any other option, so loading with 61 instead of 60 seconds
  // does not find the earlier entry.
  EXPECT_NE(pipeline._get_pipeline_loader_cache_key_prefix({{"ttl", 61}, {"original_source", "a.txt"}}),
            pipeline._get_pipeline_loader_cache_key_prefix(options));

  // Loaders are joined by an underscore in chain order, and one without attributes still adds its
  // name and empty braces, so lengthening the chain changes the key.
  pipeline.add_loader(std::make_shared<FakeLoader>("Second", AttributeMap{}));
  EXPECT_EQ(pipeline._get_pipeline_loader_cache_key_prefix(Json::object()),
            "TXTLoader:{'supported_prefix_mime_types': '[text/,application/json]'}_Second:{}_{}");
}

// Settings the loaders hold as plain members are described through views of their own copies:
// a view of a temporary would be read after it is gone.
TEST(CacheKeyPrefix, WritesTheSettingsLoadersHoldAsMembers) {
  // Boolean settings are described as quoted text, 'True', because every attribute passes through
  // the walk first; option values further down are written as bare literals.
  PipelineLoader pipeline;
  pipeline.add_loader(std::make_shared<pptx::PythonPPTXLoader>(true));
  pipeline.add_loader(std::make_shared<docx::DOCX2PythonLoader>(false));
  EXPECT_EQ(pipeline._get_pipeline_loader_cache_key_prefix(Json::object()),
            "PythonPPTXLoader:{'include_hidden_slides': 'True'}_DOCX2PythonLoader:{'duplicate_merged_cells': 'False'}_{}");
}

TEST(CacheKeyPrefix, EmptyChainAndOptionLiterals) {
  PipelineLoader pipeline;
  // The underscore before the options is written even when no loader precedes it.
  EXPECT_EQ(pipeline._get_pipeline_loader_cache_key_prefix(Json::object()), "_{}");
  // Sorting covers the top level only: the nested map m keeps k before a, as it was given. Numbers
  // follow Python, so 2.5e-5 becomes 2.5e-05 and 1.0 keeps its fraction.
  const Json options = Json::parse(
      R"({"z": null, "b": true, "c": false, "r": 1.0, "s": "it's", "l": [1, "a", [2.5e-5]],
          "m": {"k": [null], "a": {}}, "n": -7, "e": []})");
  EXPECT_EQ(pipeline._get_pipeline_loader_cache_key_prefix(options),
            "_{'b': True, 'c': False, 'e': [], 'l': [1, 'a', [2.5e-05]], 'm': {'k': [None], 'a': {}}, 'n': -7, "
            "'r': 1.0, 's': \"it's\", 'z': None}");
}

// A walk that replaces one step is asked for every nested value, and the pipeline's own steps
// are such a walk.
TEST(CacheKeyPrefix, AReplacedStepIsAskedAtEveryLevel) {
  // Replaces a single step of the walk. The masking reaches nested texts only if the base
  // implementation calls this override again for every item instead of its own version.
  class Masking : public PipelineLoader {
   public:
    std::string stable_value_identifier(const StableValuePtr& value, VisitedSet& visited) const override {
      if (value->kind() == StableValue::Kind::Text && value->scalar_text() == "secret") return "***";
      // Passes the same visited set on, since shared values are recognised only while the whole
      // walk uses one set.
      return PipelineLoader::stable_value_identifier(value, visited);
    }
  };
  const Json settings = Json::parse(R"({"token": "secret", "nested": [1, ["secret", "x"]], "big": 1})");
  // A mutable copy that receives the big number. The views made below refer to its members, so it
  // has to stay alive and unchanged until the prefix has been written.
  Json big = settings;
  // The number has 30 digits, more than a 64-bit integer or a double can hold exactly, and must
  // appear in full both as a loader setting and as an option.
  big["big"] = big_integer("123456789012345678901234567890");
  Masking pipeline;
  pipeline.add_loader(std::make_shared<FakeLoader>(
      "L", AttributeMap{{"token", json_stable_value(big["token"])}, {"nested", json_stable_value(big["nested"])},
                        {"big", json_stable_value(big["big"])}}));
  EXPECT_EQ(pipeline._get_pipeline_loader_cache_key_prefix({{"n", big["big"]}}),
            "L:{'big': '123456789012345678901234567890', 'nested': '[1,[***,x]]', 'token': '***'}"
            "_{'n': 123456789012345678901234567890}");
}

// ---------------------------------------------------------------------------------------------
// Loading.

std::shared_ptr<FakeLoader> appending(const std::string& name) {
  // Puts the name into the attributes as well, so the key contains it twice, as in Reader:{'name':
  // 'Reader'}.
  return std::make_shared<FakeLoader>(name, AttributeMap{{"name", text(name)}});
}

TEST(PipelineLoad, ChainsLoadersInOrder) {
  PipelineLoader empty;
  // With no loaders the starting list comes back untouched, so the result is an empty array and
  // not null.
  EXPECT_EQ(empty.load("x", Json::object()), Json::array());

  PipelineLoader pipeline;
  // Collects what the loaders are handed, in call order: the first sees the empty list and the
  // options, the second sees the list that the first returned.
  std::vector<Json> seen;
  pipeline.add_loader(std::make_shared<FakeLoader>("First", AttributeMap{}, [&](auto&, auto& loaded, auto& options) {
    seen.push_back(loaded);
    seen.push_back(options);
    return Json::array({"one"});
  }));
  pipeline.add_loader(std::make_shared<FakeLoader>("Second", AttributeMap{}, [&](auto& source, auto& loaded, auto&) {
    seen.push_back(loaded);
    // Returns a new list instead of extending the one it was given. The final result is then this
    // list alone, which shows that the pipeline does no merging and that accumulating is up to
    // each loader.
    return Json::array({source});
  }));
  EXPECT_EQ(pipeline.load("doc.txt", {{"ttl", 5}}), Json::array({"doc.txt"}));
  EXPECT_EQ(seen, (std::vector<Json>{Json::array(), Json{{"ttl", 5}}, Json::array({"one"})}));
}

TEST(PipelineLoad, LoaderErrorsPassUnchangedAndNothingIsStored) {
  auto store = std::make_shared<FakeStore>();
  PipelineLoader pipeline(store);
  auto later = appending("Later");
  // Throws from the middle of the chain: the type has to reach the caller unchanged, the loader
  // behind it must not run, and no partial result may be stored.
  pipeline.add_loader(std::make_shared<FakeLoader>("Failing", AttributeMap{}, [](auto&, auto&, auto&) -> Json {
    throw ValueError("File is not a text file.");
  }));
  pipeline.add_loader(later);
  EXPECT_THROW(pipeline.load("a", Json::object()), ValueError);
  EXPECT_EQ(later->calls, 0);
  EXPECT_TRUE(store->entries.empty());
}

TEST(PipelineLoad, AChainGrownDuringALoadRunsAsItWasWhenTheLoadBegan) {
  PipelineLoader pipeline;
  auto added = appending("Added");
  // Adds to the chain while the pipeline is going through it. The running load must work from the
  // chain as it stood at the start, since growing a vector during iteration could invalidate the
  // loop as well.
  pipeline.add_loader(std::make_shared<FakeLoader>("Grower", AttributeMap{}, [&](auto&, auto& loaded, auto&) {
    pipeline.add_loader(added);
    return loaded;
  }));
  EXPECT_EQ(pipeline.load("a", Json::object()), Json::array());
  EXPECT_EQ(added->calls, 0);
  // The added loader is registered all the same, so a later load would run it.
  EXPECT_EQ(pipeline.loaders().size(), 2u);
}

TEST(PipelineCache, StoresOnAMissAndAnswersTheNextCallFromTheCache) {
  CapturedLog log;
  auto store = std::make_shared<FakeStore>();
  PipelineLoader pipeline(store);
  auto loader = appending("Reader");
  pipeline.add_loader(loader);
  // The password is there for the last check of this test: it becomes part of the prefix, but must
  // not turn up in the log.
  const Json options = {{"ttl", 60}, {"password", "hunter2"}};

  const Json first = pipeline.load("a.txt", options);
  const std::string prefix = pipeline._get_pipeline_loader_cache_key_prefix(options);
  // Rebuilds the key from the public steps, so the test also fixes that load uses exactly this
  // source and prefix.
  const std::string key = platform::datastore::generate_cache_key("a.txt", prefix);
  EXPECT_EQ(store->entries.at(key), first);
  EXPECT_EQ(store->ttls, (std::vector<std::optional<std::int64_t>>{60}));

  EXPECT_EQ(pipeline.load("a.txt", options), first);
  // Still one call after two loads, so the second result came from the store.
  EXPECT_EQ(loader->calls, 1);

  const auto lines = log.of("PipelineLoader");
  // Both loads compute the prefix before asking the store, hence the repeated digest line. Only
  // the hash of the prefix is logged, because the prefix holds the option values in plain text.
  const std::vector<std::pair<Level, std::string>> expected = {
      {Level::Debug, "Cache key prefix sha256: " + base::sha256_hex(prefix)},
      {Level::Info, "Storing cache for a.txt with cache key: " + key},
      {Level::Debug, "Cache key prefix sha256: " + base::sha256_hex(prefix)},
      {Level::Info, "Cache found for a.txt with cache key: " + key},
  };
  EXPECT_EQ(lines, expected);
  for (const auto& [level, message] : lines) EXPECT_EQ(message.find("hunter2"), std::string::npos);
}

TEST(PipelineCache, EmptyCachedValuesAreMissesAndEmptyResultsAreStored) {
  auto store = std::make_shared<FakeStore>();
  // The first load stores an empty array. The second finds it but treats it as a miss, so it runs
  // and stores again: two retrievals and two stores in total.
  PipelineLoader empty_chain(store);
  EXPECT_EQ(empty_chain.load("a", Json::object()), Json::array());
  EXPECT_EQ(empty_chain.load("a", Json::object()), Json::array());
  EXPECT_EQ(store->retrievals, 2);
  EXPECT_EQ(store->ttls.size(), 2u);
  EXPECT_EQ(store->ttls[0], std::nullopt);

  // What the host reads as false is a plain miss: the loaders run and no failure is logged.
  for (const Json& answer : {Json(), Json::array(), Json::object(), Json(""), Json(0), Json(0.0), Json(false)}) {
    CapturedLog log;
    // The optional is filled even when the answer is a JSON null, so the store reports an entry
    // whose value is empty, which is not the same as finding no entry.
    store->answer = answer;
    PipelineLoader pipeline(store);
    auto loader = appending("Reader");
    pipeline.add_loader(loader);
    pipeline.load("a", Json::object());
    EXPECT_EQ(loader->calls, 1) << answer.dump();
    for (const auto& line : log.of("PipelineLoader"))
      EXPECT_EQ(line.second.find("Failed to retrieve"), std::string::npos) << answer.dump() << ": " << line.second;
  }
}

TEST(PipelineCache, TheStepsAroundTheChainAreThoseOfLoad) {
  // A host that runs some loaders itself uses the same key, lookup and storing as load.
  const auto logger = platform::logging::LoggerManager().get_logger("PipelineLoader");
  PipelineLoader uncached;
  // Without a store the key is the empty string, and both the lookup and the storing accept that
  // quietly, so a host can call all three steps without asking whether a cache exists.
  EXPECT_EQ(uncached.cache_key({appending("Reader")}, "a.txt", {}, logger), "");
  EXPECT_EQ(uncached.cached_result("a.txt", "k", logger), std::nullopt);
  uncached.store_result("a.txt", "k", Json::array(), Json::object(), logger);  // nothing to store into

  auto store = std::make_shared<FakeStore>();
  PipelineLoader pipeline(store);
  auto loader = appending("Reader");
  const Json options = {{"ttl", 5}};
  // The key is made from an explicit member list while the pipeline's own chain is still empty.
  // The loader is added afterwards so that the prefix method can be compared over the same chain.
  const std::string key = pipeline.cache_key({loader}, "a.txt", json_option_values(options), logger);
  pipeline.add_loader(loader);
  EXPECT_EQ(key, platform::datastore::generate_cache_key("a.txt", pipeline._get_pipeline_loader_cache_key_prefix(options)));
  EXPECT_EQ(pipeline.cached_result("a.txt", key, logger), std::nullopt);
  const Json elements = Json::array({Json{{"text", "from the host"}}});
  pipeline.store_result("a.txt", key, elements, options, logger);
  pipeline.store_result("a.txt", "", elements, options, logger);  // an empty key stores nothing
  EXPECT_EQ(store->entries.size(), 1u);
  EXPECT_EQ(store->ttls, (std::vector<std::optional<std::int64_t>>{5}));
  EXPECT_EQ(pipeline.cached_result("a.txt", key, logger), elements);
  // The entry stored by hand answers a normal load, so the loader has not run at all: both routes
  // arrive at the same key.
  EXPECT_EQ(pipeline.load("a.txt", options), elements);
  EXPECT_EQ(loader->calls, 0);
}

// A ttl the cache cannot keep is the caller's mistake, not a cache failure: the call is refused
// before any loader runs, rather than loading without the cache.
TEST(PipelineCache, ATtlTheCacheCannotKeepIsRefusedBeforeAnyLoaderRuns) {
  // A fraction, a text and a list are all refused; the message quotes the value as JSON, so the
  // text appears with its quotes as "x".
  for (const Json& ttl : {Json(1.5), Json("x"), Json::array({1})}) {
    auto store = std::make_shared<FakeStore>();
    PipelineLoader pipeline(store);
    auto loader = appending("Reader");
    pipeline.add_loader(loader);
    try {
      pipeline.load("a.txt", Json{{"ttl", ttl}});
      // Records the failure without leaving the test, so the call count and the remaining values
      // are still checked.
      ADD_FAILURE() << "ttl " << ttl.dump() << " was taken";
    } catch (const TypeError& error) {
      EXPECT_EQ(std::string(error.what()), "ttl must be a whole number of seconds, not " + ttl.dump());
    }
    EXPECT_EQ(loader->calls, 0) << ttl.dump();
  }
}

TEST(PipelineCache, CacheFailuresAreLoggedAtInfoAndIgnored) {
  // An empty reason means that the step succeeds and no failure line is expected for it.
  struct Case {
    const char* what;
    std::function<void(FakeStore&)> arrange;
    std::string retrieve_failure;  // the reason logged, empty when retrieval succeeds
    std::string store_failure;
    Json options = Json::object();
  };
  // Each case breaks one side of the cache only. The text garbage is not empty, so it is no plain
  // miss like the empty values above: it counts as a failed retrieval and its reason is logged.
  const Case cases[] = {
      {"retrieve raises", [](FakeStore& s) { s.retrieve_error = [] { throw std::runtime_error("boom"); }; }, "boom",
       ""},
      {"retrieve returns garbage", [](FakeStore& s) { s.answer = Json("garbage"); },
       "the cached value is a string, not an element list", ""},
      {"store raises", [](FakeStore& s) { s.store_error = [] { throw ValueError("disk full"); }; }, "", "disk full"},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    auto store = std::make_shared<FakeStore>();
    c.arrange(*store);
    PipelineLoader pipeline(store);
    auto loader = appending("Reader");
    pipeline.add_loader(loader);
    const Json result = pipeline.load("a.txt", c.options);
    // The result is the same in all the cases, because a broken cache may cost time but must not
    // change what the loaders return.
    EXPECT_EQ(result, Json::array({{{"text", "Reader:a.txt"}}})) << c.what;
    EXPECT_EQ(loader->calls, 1) << c.what;

    const std::string key =
        platform::datastore::generate_cache_key("a.txt", pipeline._get_pipeline_loader_cache_key_prefix(c.options));
    // Leaves out the Debug digest lines, so the comparison covers just the lines about retrieving
    // and storing.
    std::vector<std::pair<Level, std::string>> info;
    for (const auto& line : log.of("PipelineLoader"))
      if (line.first != Level::Debug) info.push_back(line);
    std::vector<std::pair<Level, std::string>> expected;
    if (!c.retrieve_failure.empty())
      expected.emplace_back(Level::Info,
                            "Failed to retrieve cache for a.txt with cache key: " + key + " due to " + c.retrieve_failure);
    // This line is written before the store is asked, so it appears even when storing then fails,
    // followed by the failure line.
    expected.emplace_back(Level::Info, "Storing cache for a.txt with cache key: " + key);
    if (!c.store_failure.empty())
      expected.emplace_back(Level::Info,
                            "Failed to store cache for a.txt with cache key: " + key + " due to " + c.store_failure);
    EXPECT_EQ(info, expected) << c.what;
  }
}

TEST(PipelineCache, InterruptionsAreNeverAbsorbed) {
  auto interrupt = [] { throw Interruption(std::make_exception_ptr(std::runtime_error("KeyboardInterrupt"))); };
  for (bool in_retrieve : {true, false}) {
    // The conditional below yields a reference to the hook itself, so the assignment sets the
    // retrieve hook in one round and the store hook in the other.
    auto store = std::make_shared<FakeStore>();
    (in_retrieve ? store->retrieve_error : store->store_error) = interrupt;
    PipelineLoader pipeline(store);
    pipeline.add_loader(appending("Reader"));
    EXPECT_THROW(pipeline.load("a", Json::object()), Interruption);
  }
}

TEST(PipelineCache, PrefixErrorsEndTheCallBeforeAnyLoaderRuns) {
  auto store = std::make_shared<FakeStore>();
  PipelineLoader pipeline(store);
  // Its setting mixes text and integer keys, so making the prefix raises. That error is not
  // treated as a cache failure: load passes it on before the store is asked or the loader runs.
  auto loader = std::make_shared<FakeLoader>(
      "Mixed", AttributeMap{{"m", map({{text("a"), none()}, {integer(1), none()}})}});
  pipeline.add_loader(loader);
  EXPECT_THROW(pipeline.load("a", Json::object()), TypeError);
  EXPECT_EQ(loader->calls, 0);
  EXPECT_EQ(store->retrievals, 0);

  // Without a store no prefix is made, so the same chain loads.
  PipelineLoader uncached;
  uncached.add_loader(loader);
  EXPECT_NO_THROW(uncached.load("a", Json::object()));
  EXPECT_EQ(loader->calls, 1);
}

TEST(PipelineLoader, RefusesANullLoader) {
  PipelineLoader pipeline;
  // Refused when added, and the chain stays as it was, so a later load cannot meet a null entry.
  EXPECT_THROW(pipeline.add_loader(nullptr), TypeError);
  EXPECT_TRUE(pipeline.loaders().empty());
}

// ---------------------------------------------------------------------------------------------
// A host's chain: which member runs where, and what the cache is handed.

using model::ElementList;
using namespace model::testing;

// A page loader of ours: its result names the page it was given.
class PageLoader : public html::HTMLBaseLoader {
 public:
  PageLoader()
      : HTMLBaseLoader([this](const std::string&, const std::string& page, const html::utils::RemovedComponents*,
                              const Json&) {
          ++calls;
          return Json::array({"page:" + page});
        }) {}
  int calls = 0;
};

// Defaults for what a host passes with a load. The tests fill it by position, so the order of the
// fields matters.
struct HostCall {
  std::string source = "a.txt";
  Json options = Json::object();
  bool source_names_file = false;
};

// Runs a given member list the way a host would. The option values are derived from the same
// options that the loaders get, so the key and the loading agree.
ElementList load_as_host(const PipelineLoader& pipeline, const std::vector<LoaderMember>& members,
                         const HostCall& call, FakeSink* sink) {
  const OptionValues values = json_option_values(call.options);
  const auto logger = platform::logging::LoggerManager().get_logger("HostPipeline");
  return pipeline.load(members, PipelineLoader::Request{call.source, call.options, values, logger, call.source_names_file},
                       sink);
}

// Each member of ours also as the host calls it (which appends the upper-case name).
LoaderMember member(std::shared_ptr<BaseLoader> native, HostLog& log, bool replaced = false) {
  // Read before native is moved into the result; after the move the pointer would be empty.
  const std::string name = native->type_name();
  std::string host_name;
  // The cast to unsigned char is required because toupper is undefined for negative values, which
  // a plain char can hold. With the upper-case name a result such as A, b, C shows at once which
  // members the host ran.
  for (char c : name) host_name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {std::move(native), std::make_shared<FakeMember>(host_name, log), replaced};
}

std::shared_ptr<FakeLoader> naming(const std::string& name) {
  // Captures the name by value, since the function outlives this call. It appends the bare name,
  // to compare with the upper-case one that the host's version adds.
  return std::make_shared<FakeLoader>(name, AttributeMap{}, [name](auto&, auto& loaded, auto&) {
    Json out = loaded;
    out.push_back(name);
    return out;
  });
}

TEST(PipelineLoadHost, RunsOursNativelyAndCallsTheHostWhereItMust) {
  HostLog log;
  FakeSink sink(log);
  const PipelineLoader pipeline;
  {
    // Natives in a row: the host sees nothing until the end.
    const auto result = load_as_host(pipeline, {member(naming("a"), log), member(naming("b"), log)}, {}, &sink);
    // The list stayed in native form from start to end, so no conversion between the two sides
    // took place.
    EXPECT_FALSE(result.in_host_form());
    EXPECT_TRUE(log.calls.empty() && log.taken.empty() && log.reads.empty());
  }
  {
    // Replaced first (given the empty list in the host's form), native between, replaced last.
    ElementList result = load_as_host(
        pipeline, {member(naming("a"), log, true), member(naming("b"), log), member(naming("c"), log, true)}, {}, &sink);
    // The fake host numbers its lists from 0. The empty start list is taken over as 0 and A
    // returns 1, which is read back for b; the native result A, b is taken over as 2 and passed to
    // C. That makes one read and two lists taken.
    ASSERT_TRUE(result.in_host_form());
    EXPECT_EQ(fake(result.host_list()).value, Json::array({"A", "b", "C"}));
    EXPECT_EQ(log.taken, (std::vector<Json>{Json::array(), Json::array({"A", "b"})}));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"A<-0", "C<-2"}));
    EXPECT_EQ(log.reads, std::vector<int>{1});
  }
}

TEST(PipelineLoadHost, AMemberThatLoadsThroughItsPipelineWithoutEndMeetsTheBoundBeforeTheCache) {
  HostLog log;
  FakeSink sink(log);
  auto store = std::make_shared<FakeStore>();
  const PipelineLoader pipeline(store);
  const OptionValues values;
  const auto logger = platform::logging::LoggerManager().get_logger("HostPipeline");
  const std::string source = "a.txt";
  const Json options = Json::object();
  // Captured by reference in the member below, so every nested load runs with the same request.
  // The last field is the name that the error message gives to the nested call.
  const PipelineLoader::Request request{source, options, values, logger, false, "Outer.load()"};
  int calls = 0;
  int stop = 0;  // the call that returns instead of loading again; 0: none
  std::vector<LoaderMember> members;
  members.push_back({naming("a"), std::make_shared<FakeMember>("again", log, [&](const Json&) -> Json {
                       // The first run leaves stop at 0, which the counter cannot equal after its
                       // increment, so the member keeps loading again until the pipeline refuses.
                       if (++calls == stop) return Json::array();
                       pipeline.load(members, request, &sink);
                       return Json::array();
                     }),
                     true});
  try {
    pipeline.load(members, request, &sink);
    ADD_FAILURE() << "an endless load ended";
  } catch (const RecursionError& error) {
    EXPECT_STREQ(error.what(),
                 "Outer.load() is nested more than 100 calls deep: a member calls a pipeline that runs it again "
                 "without end");
  }
  // The outer load is depth 1 and runs the member for the first time; the load at depth 100 runs
  // it for the hundredth. The load that this call starts would be depth 101 and is refused before
  // any lookup.
  EXPECT_EQ(calls, 100);
  EXPECT_EQ(store->retrievals, 100);  // the refused call never asked the cache
  calls = 0;
  // Now the hundredth call returns, so the nesting stops exactly at the limit and passes. This
  // also shows that the depth was counted back down while the error of the first run unwound.
  stop = 100;
  EXPECT_NO_THROW(pipeline.load(members, request, &sink));
  EXPECT_EQ(calls, 100);
}

TEST(PipelineLoadHost, PageLoadersRunNativelyOnlyOnPageTextWithoutRemovalRules) {
  struct Case {
    const char* what;
    HostCall call;
    bool native;
  };
  const std::string page = "<html><body>x</body></html>";
  // A null removed_components counts as no rules. Rules that are given, or a source that names a
  // file, send the page to the host, even though the member is not marked as replaced.
  const Case cases[] = {
      {"page text", {page, Json::object(), false}, true},
      {"page text, no rules given", {page, Json{{"removed_components", nullptr}}, false}, true},
      {"page text with removal rules", {page, Json{{"removed_components", Json::binary(std::vector<std::uint8_t>{'R'})}}, false}, false},
      {"a source naming a file", {"page.html", Json::object(), true}, false},
  };
  for (const Case& c : cases) {
    HostLog log;
    FakeSink sink(log);
    auto loader = std::make_shared<PageLoader>();
    ElementList result = load_as_host(PipelineLoader(), {{loader, std::make_shared<FakeMember>("PAGE", log), false}},
                                      c.call, &sink);
    // Exactly one side may handle the page, so the native counter and the host's call list are
    // checked against each other.
    EXPECT_EQ(loader->calls, c.native ? 1 : 0) << c.what;
    EXPECT_EQ(log.calls.size(), c.native ? 0u : 1u) << c.what;
    if (c.native) {
      EXPECT_EQ(result.json(), Json::array({"page:" + page})) << c.what;
    }
  }
  // Other loaders read a source naming a file themselves.
  HostLog log;
  FakeSink sink(log);
  auto other = naming("txt");
  EXPECT_EQ(load_as_host(PipelineLoader(), {member(other, log)}, {"a.txt", Json::object(), true}, &sink).json(),
            Json::array({"txt"}));
  EXPECT_TRUE(log.calls.empty());
}

TEST(PipelineLoadHost, TheStoreKeepsTheHostsListOrTheElements) {
  struct Case {
    const char* what;
    PipelineLoader::StoredForm form;
    bool host_last;
    Json stored;                  // list numbers of the host as the fake host writes them
    std::vector<int> reads;
    std::vector<Json> taken;
  };
  using Form = PipelineLoader::StoredForm;
  // The B is upper case because the second member is replaced and therefore runs in the host.
  const Json elements = Json::array({"a", "B"});
  // List 0 is the native result a as handed to the host, and list 1 is what B returned. With c
  // last, list 1 is read once and the native result is taken over as list 2, the one that is
  // stored. When elements are stored instead, list 1 is read for the store and nothing more is
  // taken over.
  const Case cases[] = {
      {"the host's store, a host member last: its very result", Form::HostList, true, Json::array({"host list", 1}), {},
       {Json::array({"a"})}},
      {"the host's store, ours last: the result taken over once", Form::HostList, false, Json::array({"host list", 2}),
       {1}, {Json::array({"a"}), Json::array({"a", "B", "c"})}},
      {"our store, a host member last: the result read", Form::Elements, true, elements, {1}, {Json::array({"a"})}},
  };
  for (const Case& c : cases) {
    HostLog log;
    FakeSink sink(log);
    auto store = std::make_shared<FakeStore>();
    const PipelineLoader pipeline(store, c.form);
    std::vector<LoaderMember> members = {member(naming("a"), log), member(naming("b"), log, true)};
    // The extra native member moves the end of the chain from the host's side to ours, which
    // decides whether the final list has to be taken over.
    if (!c.host_last) members.push_back(member(naming("c"), log));
    ElementList result = load_as_host(pipeline, members, {}, &sink);
    ASSERT_EQ(store->entries.size(), 1u) << c.what;
    EXPECT_EQ(store->entries.begin()->second, c.stored) << c.what;
    EXPECT_EQ(log.reads, c.reads) << c.what;
    EXPECT_EQ(log.taken, c.taken) << c.what;
    // The caller gets the list the store was handed, or the one a host member returned.
    ASSERT_TRUE(result.in_host_form()) << c.what;
    // Number 2 arises only where a native result was taken over for the host's store. In the other
    // cases the caller receives list 1, even when the store was given plain elements.
    EXPECT_EQ(fake(result.host_list()).number, c.form == Form::HostList && !c.host_last ? 2 : 1) << c.what;

    // The next call is answered by the store in the core's form; no member runs.
    const std::vector<std::string> calls = log.calls;
    ElementList again = load_as_host(pipeline, members, {}, &sink);
    EXPECT_FALSE(again.in_host_form()) << c.what;
    EXPECT_EQ(again.json(), c.stored) << c.what;
    EXPECT_EQ(log.calls, calls) << c.what;
  }
}

TEST(PipelineLoadHost, AHostMembersErrorEndsTheRunAndNothingIsStored) {
  HostLog log;
  FakeSink sink(log);
  auto store = std::make_shared<FakeStore>();
  const PipelineLoader pipeline(store, PipelineLoader::StoredForm::HostList);
  auto later = naming("later");
  // The first member is marked as replaced, so its failing host version runs instead of the native
  // one, and its error has to reach the caller with its type intact.
  const std::vector<LoaderMember> members = {
      {naming("broken"), std::make_shared<FakeMember>("broken", log, [](const Json&) -> Json {
         throw ValueError("no such page");
       }), true},
      member(later, log),
  };
  EXPECT_THROW(load_as_host(pipeline, members, {}, &sink), ValueError);
  EXPECT_EQ(later->calls, 0);
  EXPECT_TRUE(store->entries.empty());
}

TEST(PipelineLoadHost, EveryMemberMustBeALoaderForTheKey) {
  HostLog log;
  FakeSink sink(log);
  auto store = std::make_shared<FakeStore>();
  const PipelineLoader pipeline(store);
  // The member has a host version that could run, but no native loader to describe in the key, so
  // the call ends before the store is asked and before the host is called.
  EXPECT_THROW(load_as_host(pipeline, {{nullptr, std::make_shared<FakeMember>("x", log), false}}, {}, &sink),
               TypeError);
  EXPECT_EQ(store->retrievals, 0);
  EXPECT_TRUE(log.calls.empty());
  // An empty chain gives an empty list, kept like any other.
  EXPECT_EQ(load_as_host(pipeline, {}, {}, &sink).json(), Json::array());
  // The single entry belongs to the empty chain; the refused load left nothing behind.
  EXPECT_EQ(store->entries.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The host's own option values travel with the options to a step the host may replace.

// An OCR loader whose request step the host replaces: it answers offline with the host's values
// it was given and the timeout it read.
class OfflineOCR : public pdf::UmbrixVisionOCRLoader {
 public:
  OfflineOCR() : UmbrixVisionOCRLoader("user", "secret", "key") {
    // The adapter is a variable tied to the member function and not to this object, so it stays
    // set after the loader is gone. Each new instance assigns the same behaviour again.
    common::step_adapter<&UmbrixVisionOCRLoader::_umbrix_vision_ocr_request> =
        [](const UmbrixVisionOCRLoader&, common::StepAnswer<Json>& answer, const std::string&,
           const model::CallOptions& options) {
          // A missing timeout is answered as null. The host name comes from the options object
          // that reached the step, so it shows whether the host's values survived the way there.
          answer.emplace(Json{{"host", host_options_name(options)}, {"timeout", options.json().value("timeout", Json())}});
          return true;
        };
    open_steps_to_host();
  }
};

// Hands its inner loader the options as given, or, with `changed`, a copy with the timeout set.
class Forwarding : public BaseLoader {
 public:
  explicit Forwarding(bool changed) : changed_(changed) {}
  Json load(const std::string& source, const Json& loaded_elements, const Json& options) override {
    // Plain JSON is converted to call options here and carries no host values, so the step reports
    // an empty host name.
    return load_with(source, loaded_elements, options);
  }
  Json load_with(const std::string& source, const Json& loaded_elements, const model::CallOptions& options) override {
    // Hands on the very object it received, which keeps the host's values attached to the JSON.
    if (!changed_) return inner_.load_with(source, loaded_elements, options);
    Json copy = options.json();
    copy["timeout"] = 5;
    // The copy is plain JSON, so the conversion drops the host's values. They would still say 9
    // where the JSON now says 5, and a step reading them would act on outdated options.
    return inner_.load_with(source, loaded_elements, copy);
  }
  std::string type_name() const override { return "Forwarding"; }

 private:
  bool changed_;
  OfflineOCR inner_;
};

TEST(PipelineLoadOptions, TheHostsValuesReachAReplacedStepUnlessNativeCodeChangedTheOptions) {
  const Json options = {{"timeout", 9}};
  // Joins the JSON with a host object named caller, the name that the replaced step is expected to
  // report.
  const model::CallOptions given(options, std::make_shared<FakeOptions>("caller"));
  struct Case {
    const char* what;
    std::shared_ptr<BaseLoader> loader;
    Json seen;  // what the step answered: the host's values it got and the timeout
  };
  const Case cases[] = {
      {"the loader's own step", std::make_shared<OfflineOCR>(), Json{{"host", "caller"}, {"timeout", 9}}},
      {"options passed on as given", std::make_shared<Forwarding>(false), Json{{"host", "caller"}, {"timeout", 9}}},
      {"options changed on the way", std::make_shared<Forwarding>(true), Json{{"host", ""}, {"timeout", 5}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.loader->load_with("scan.pdf", Json(), given), c.seen) << c.what;
    // Through a chain, natively and with a host.
    HostLog log;
    FakeSink sink(log);
    const OptionValues values = json_option_values(options);
    const auto logger = platform::logging::LoggerManager().get_logger("HostPipeline");
    const PipelineLoader pipeline;
    // The member is not marked as replaced, so the native loader runs even with a host present,
    // and the request must carry the host's values through the chain to it.
    ElementList result = pipeline.load({member(c.loader, log)}, PipelineLoader::Request{"scan.pdf", given, values, logger},
                                       &sink);
    EXPECT_EQ(result.json(), c.seen) << c.what;
    // The JSON alone, as native callers hand it: no host values.
    Json without = c.seen;
    // Only the host name changes. The timeout stays as it was, 9 or 5, because it is read from the
    // JSON and not from the host's object.
    without["host"] = "";
    EXPECT_EQ(c.loader->load("scan.pdf", Json(), options), without) << c.what;
    PipelineLoader chain;
    chain.add_loader(c.loader);
    EXPECT_EQ(chain.load("scan.pdf", options), without) << c.what;
  }
}

}  // namespace
}  // namespace sorvane::loader

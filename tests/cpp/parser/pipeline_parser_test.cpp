/*
 * Runs the pipeline in both its forms: as an object that hands a JSON list through the parsers
 * added to it, and as a static parse over members that may be native parsers, host objects or
 * both. Recorder plays the native parser and keeps the options it saw, while the fakes for the
 * host's lists, members and sink write to one HostLog per run. Comparing that log with the
 * expected calls, reads and takeovers shows where a list changed form. Further tests cover errors,
 * a missing host and endless nesting. The last one follows host option values down to a caption
 * extractor.
 */
#include "sorvane/parser/pipeline_parser.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "model/fake_host.hpp"
#include "parser/parser_test_support.hpp"
#include "sorvane/parser/table/table_caption_parser.hpp"

namespace sorvane::parser {
namespace {

// Appends its name to the list it is given and records the options it saw.
class Recorder : public BaseParser {
 public:
  explicit Recorder(std::string name, bool fail = false) : name_(std::move(name)), fail_(fail) {}
  Json parse(const Json& loaded_elements, const Json& options) override {
    // Stored before the possible throw, so the size of seen_options counts failed calls as well.
    seen_options.push_back(options);
    if (fail_) throw ValueError(name_ + " failed");
    Json out = loaded_elements;
    // The appended name leaves a trace of the run: ["in"] through "a" and then "b" becomes ["in",
    // "a", "b"].
    out.push_back(name_);
    return out;
  }
  std::vector<Json> seen_options;

 private:
  std::string name_;
  // When set, parse throws ValueError after recording its options.
  bool fail_;
};

TEST(PipelineParser, RunsParsersInOrderWithTheSameOptions) {
  PipelineParser pipeline;
  const Json options = {{"header_footer_tolerance", 2}, {"other", "x"}};
  // With no parser added, the input comes back unchanged.
  EXPECT_EQ(pipeline.parse(Json::array({"in"}), options), Json::array({"in"}));
  auto a = std::make_shared<Recorder>("a");
  auto b = std::make_shared<Recorder>("b");
  pipeline.add_parser(a);
  pipeline.add_parser(b);
  // The same object may be added twice and then runs twice, which is why a has seen two sets of
  // options below while b is checked for its first.
  pipeline.add_parser(a);
  EXPECT_EQ(pipeline.parse(Json::array({"in"}), options), Json::array({"in", "a", "b", "a"}));
  ASSERT_EQ(a->seen_options.size(), 2u);
  EXPECT_EQ(a->seen_options[0], options);
  EXPECT_EQ(b->seen_options.at(0), options);
  // A null parser is refused when it is added, before any run could reach it.
  EXPECT_THROW(pipeline.add_parser(nullptr), TypeError);
}

TEST(PipelineParser, AFailureStopsTheRunAndTheNextRunStartsOver) {
  PipelineParser pipeline;
  auto first = std::make_shared<Recorder>("first");
  auto broken = std::make_shared<Recorder>("broken", true);
  auto last = std::make_shared<Recorder>("last");
  pipeline.add_parser(first);
  pipeline.add_parser(broken);
  pipeline.add_parser(last);
  EXPECT_THROW(pipeline.parse(Json::array(), Json::object()), ValueError);
  // The second run fails like the first. It begins again at the first parser and doesn't resume
  // after the broken one, so first has two entries and last has none.
  EXPECT_THROW(pipeline.parse(Json::array(), Json::object()), ValueError);
  EXPECT_EQ(first->seen_options.size(), 2u);
  EXPECT_TRUE(last->seen_options.empty());
}

// ---------------------------------------------------------------------------------------------
// A host's chain: members of ours, host objects, and ours replaced by the host.

using model::ElementList;
using namespace model::testing;

enum class Kind {
  Native,    // one of ours the host could also call
  Replaced,  // one of ours whose host class replaces parse
  HostOnly,  // a host object of no native kind
};

struct MemberShape {
  Kind kind;
  std::string name;  // ours append it in lower case, the host's call in upper case
};

std::string upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Builds one member per shape and appends a Recorder to natives for each shape that has a native
// parser. HostOnly shapes add nothing there, so positions in natives can lag behind positions in
// the result.
std::vector<ParserMember> members_of(const std::vector<MemberShape>& shapes, HostLog& log,
                                     std::vector<std::shared_ptr<Recorder>>& natives) {
  std::vector<ParserMember> out;
  for (const MemberShape& shape : shapes) {
    // Even a Native shape gets a host object. If the pipeline called it by mistake, the upper-case
    // name would turn up in the log and in the result.
    ParserMember member{nullptr, std::make_shared<FakeMember>(upper(shape.name), log), shape.kind == Kind::Replaced};
    if (shape.kind != Kind::HostOnly) {
      natives.push_back(std::make_shared<Recorder>(shape.name));
      member.native = natives.back();
    }
    out.push_back(std::move(member));
  }
  return out;
}

TEST(PipelineParserHost, RunsOursNativelyAndCallsTheHostForItsMembers) {
  // One run and its expected traffic with the host. List numbers count the host lists of that run
  // from 0. When the input is JSON there is no caller's host list, so 0 is the first native result
  // taken over.
  struct Case {
    const char* what;
    std::vector<MemberShape> members;
    bool input_in_host_form;
    Json result;
    bool result_in_host_form;
    std::vector<std::string> calls;  // host calls, "NAME<-list number"; list 0 is the caller's
    std::vector<int> reads;          // host lists read into the core's form
    std::vector<Json> taken;         // native results taken over into the host's form
  };
  const Json in = Json::array({"in"});
  // Take the host member between native runs: a turns the JSON input into ["in", "a"], which is
  // taken over as list 0. B is called with it and answers with list 1, and that one is read back
  // into JSON so that c can append to it. Hence one call "B<-0", one read of 1 and one takeover.
  const Case cases[] = {
      {"no member: the caller's list itself", {}, true, in, true, {}, {}, {}},
      {"a native run reads the caller's list once and passes its own form on",
       {{Kind::Native, "a"}, {Kind::Native, "b"}}, true, Json::array({"in", "a", "b"}), false, {}, {0}, {}},
      {"host member first", {{Kind::HostOnly, "a"}, {Kind::Native, "b"}}, true, Json::array({"in", "A", "b"}), false,
       {"A<-0"}, {1}, {}},
      {"host member between native runs",
       {{Kind::Native, "a"}, {Kind::HostOnly, "b"}, {Kind::Native, "c"}}, false, Json::array({"in", "a", "B", "c"}),
       false, {"B<-0"}, {1}, {Json::array({"in", "a"})}},
      {"host member last: its very result", {{Kind::Native, "a"}, {Kind::HostOnly, "b"}}, false,
       Json::array({"in", "a", "B"}), true, {"B<-0"}, {}, {Json::array({"in", "a"})}},
      {"host members in a row hand the host's lists on unread",
       {{Kind::HostOnly, "a"}, {Kind::Replaced, "b"}}, true, Json::array({"in", "A", "B"}), true, {"A<-0", "B<-1"},
       {}, {}},
      {"a replaced parser of ours is called through the host", {{Kind::Replaced, "a"}}, false, Json::array({"in", "A"}),
       true, {"A<-0"}, {}, {in}},
  };
  for (const Case& c : cases) {
    // A fresh log for each case lets the list numbers start at 0 again.
    HostLog log;
    FakeSink sink(log);
    std::vector<std::shared_ptr<Recorder>> natives;
    const auto members = members_of(c.members, log, natives);
    ElementList input = c.input_in_host_form ? ElementList(std::make_unique<FakeList>(in, log)) : ElementList(in);
    const Json options = {{"flag", true}};
    // Counts how often the pipeline fetches the options through the callback.
    int asked = 0;
    ElementList result = PipelineParser::parse(
        members, std::move(input),
        [&]() -> const Json& {
          ++asked;
          return options;
        },
        &sink);
    // Fatal on a mismatch, because the branches below read the result in the form that is expected
    // here.
    ASSERT_EQ(result.in_host_form(), c.result_in_host_form) << c.what;
    if (c.result_in_host_form) {
      EXPECT_EQ(fake(result.host_list()).value, c.result) << c.what;
    } else {
      EXPECT_EQ(result.json(), c.result) << c.what;
    }
    if (c.members.empty()) {
      // Number 0 proves that the caller's own list came back and not an equal copy.
      EXPECT_EQ(fake(result.host_list()).number, 0) << c.what;
    }
    EXPECT_EQ(log.calls, c.calls) << c.what;
    EXPECT_EQ(log.reads, c.reads) << c.what;
    EXPECT_EQ(log.taken, c.taken) << c.what;
    // Here i walks the shapes and n the recorders. n moves on only for shapes with a native
    // parser, matching how members_of filled natives.
    for (size_t i = 0, n = 0; i < c.members.size(); ++i) {
      if (c.members[i].kind == Kind::HostOnly) continue;
      const auto& native = natives[n++];
      // A Replaced member does have a Recorder, but the host's version must run in its place, so
      // that Recorder sees no options.
      EXPECT_EQ(native->seen_options.size(), c.members[i].kind == Kind::Native ? 1u : 0u) << c.what;
      for (const Json& seen : native->seen_options) EXPECT_EQ(seen, options) << c.what;
    }
    // The host's options are asked for only by native parsers.
    size_t natives_run = 0;
    for (const MemberShape& shape : c.members) natives_run += shape.kind == Kind::Native;
    // The callback runs once for each native member: twice for the pair a and b, and not at all
    // when the host runs everything.
    EXPECT_EQ(asked, static_cast<int>(natives_run)) << c.what;
  }
}

TEST(PipelineParserHost, AHostMembersErrorEndsTheRun) {
  HostLog log;
  FakeSink sink(log);
  auto later = std::make_shared<Recorder>("later");
  const std::vector<ParserMember> members = {
      {nullptr, std::make_shared<FakeMember>("broken", log, [](const Json&) -> Json { throw ValueError("no luck"); }),
       false},
      {later, nullptr, false},
  };
  const Json options = Json::object();
  const auto no_options = [&]() -> const Json& { return options; };
  EXPECT_THROW(PipelineParser::parse(members, ElementList(Json::array()), no_options, &sink), ValueError);
  EXPECT_EQ(log.calls, std::vector<std::string>{"broken<-0"});
  EXPECT_TRUE(later->seen_options.empty());
}

TEST(PipelineParserHost, AMemberOnlyTheHostCanRunNeedsTheHost) {
  HostLog log;
  auto first = std::make_shared<Recorder>("first");
  // The second member has neither a native parser nor a host object, so nothing can run it and a
  // TypeError is due.
  const std::vector<ParserMember> without_host = {{first, nullptr, false}, {nullptr, nullptr, false}};
  const Json options = Json::object();
  const auto no_options = [&]() -> const Json& { return options; };
  EXPECT_THROW(PipelineParser::parse(without_host, ElementList(), no_options, nullptr), TypeError);
  // Now the host object exists but the sink is null. The empty log at the end shows that the error
  // comes before the host is called.
  const std::vector<ParserMember> without_sink = {{nullptr, std::make_shared<FakeMember>("a", log), false}};
  EXPECT_THROW(PipelineParser::parse(without_sink, ElementList(), no_options, nullptr), TypeError);
  EXPECT_TRUE(log.calls.empty());
}

TEST(PipelineParserHost, AMemberThatRunsItsPipelineWithoutEndMeetsTheBound) {
  HostLog log;
  FakeSink sink(log);
  const Json options = Json::object();
  const auto no_options = [&]() -> const Json& { return options; };
  int calls = 0;
  int stop = 0;  // the call that returns instead of parsing again; 0: none
  // The lambda below captures this vector by reference and is itself stored in it, so the vector
  // must exist first and outlive each run.
  std::vector<ParserMember> members;
  members.push_back({nullptr, std::make_shared<FakeMember>("again", log, [&](const Json&) -> Json {
                       // The count is raised before the comparison, so it starts at 1 and a stop
                       // of 0 never matches.
                       if (++calls == stop) return Json::array();
                       PipelineParser::parse(members, ElementList(Json::array()), no_options, &sink, "Outer.parse()");
                       return Json::array();
                     }),
                     false});
  try {
    // The last argument is the name that opens the error message.
    PipelineParser::parse(members, ElementList(Json::array()), no_options, &sink, "Outer.parse()");
    ADD_FAILURE() << "an endless run ended";
  } catch (const RecursionError& error) {
    EXPECT_STREQ(error.what(),
                 "Outer.parse() is nested more than 100 calls deep: a member calls a pipeline that runs it again "
                 "without end");
  }
  // The outermost parse is level 1 and makes call 1; level 100 makes call 100, whose own parse
  // would be level 101 and is refused.
  EXPECT_EQ(calls, 100);
  // The bound is one of nesting, not of calls: after the unwinding, 100 nested runs pass again.
  calls = 0;
  // Call 100 now returns without parsing again, so the nesting ends exactly at the bound. This
  // passes only if the failed run gave back all its levels while unwinding.
  stop = 100;
  EXPECT_NO_THROW(PipelineParser::parse(members, ElementList(Json::array()), no_options, &sink));
  EXPECT_EQ(calls, 100);
}

// ---------------------------------------------------------------------------------------------
// The host's own option values travel with the options to the steps of a native member.

// A caption parser whose callers give their extractor as a host value (it has no JSON form):
// the extractor keeps the name of the host's values as the caption.
class HostExtractorCaptions : public table::TableCaptionParser {
 protected:
  // Uses the host's name when the options carry one and leaves the decision to the base class
  // otherwise.
  table::CaptionExtractor supplied_extractor(const model::CallOptions& options, const std::string& key) const override {
    const std::string name = host_options_name(options);
    if (name.empty()) return TableCaptionParser::supplied_extractor(options, key);
    // The name is captured by value because the function outlives this call. It ignores the text
    // it is given and returns the caption first, then what remains of the paragraph.
    return [name](const std::string&) { return std::make_pair(name, std::string("rest")); };
  }
};

TEST(PipelineParserOptions, TheHostsValuesReachTheStepsOfANativeMember) {
  const Json elements =
      Json::array({testing::El("A long caption.").structure("paragraph"), testing::El("T").structure("table")});
  // The first paragraph has 15 characters, well over the limit of 3. The JSON holds just a binary
  // placeholder for the extractor; the usable value travels beside it in FakeOptions.
  const Json options = {{"max_caption_length", 3},
                        {"upper_caption_extractor", Json::binary(std::vector<std::uint8_t>{'f', 'n'})}};
  const model::CallOptions given(options, std::make_shared<FakeOptions>("Cut"));
  const auto parser = std::make_shared<HostExtractorCaptions>();
  // "rest" replaces the paragraph's text, and the caption "Cut" goes in front of the table's "T"
  // with a blank line between them.
  const std::vector<std::string> cut = {"rest", "Cut\n\nT"};
  EXPECT_EQ(testing::texts(parser->parse_with(elements, given)), cut);
  HostLog log;
  FakeSink sink(log);
  // The member also has a host object "P", yet the native parser must do the work, so log.calls
  // stays empty. The callback returns the whole CallOptions, since the plain JSON would lose the
  // host's values.
  ElementList result = PipelineParser::parse({{parser, std::make_shared<FakeMember>("P", log), false}},
                                             ElementList(std::make_unique<FakeList>(elements, log)),
                                             [&] { return given; }, &sink);
  EXPECT_EQ(testing::texts(result.json()), cut);
  EXPECT_TRUE(log.calls.empty());
  // The JSON alone, as native callers hand it, carries no function the core could call.
  EXPECT_THROW(parser->parse(elements, options), TypeError);
  PipelineParser pipeline;
  pipeline.add_parser(parser);
  // The pipeline object takes plain JSON options too, so it ends in the same TypeError as the
  // direct call above.
  EXPECT_THROW(pipeline.parse(elements, options), TypeError);
}

}  // namespace
}  // namespace sorvane::parser

#include "sorvane/parser/pipeline_parser.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::parser {
namespace {

// Appends its name to the list it is given and records the options it saw.
class Recorder : public BaseParser {
 public:
  explicit Recorder(std::string name, bool fail = false) : name_(std::move(name)), fail_(fail) {}
  Json parse(const Json& loaded_elements, const Json& options) override {
    seen_options.push_back(options);
    if (fail_) throw ValueError(name_ + " failed");
    Json out = loaded_elements;
    out.push_back(name_);
    return out;
  }
  std::vector<Json> seen_options;

 private:
  std::string name_;
  bool fail_;
};

TEST(PipelineParser, RunsParsersInOrderWithTheSameOptions) {
  PipelineParser pipeline;
  const Json options = {{"header_footer_tolerance", 2}, {"other", "x"}};
  EXPECT_EQ(pipeline.parse(Json::array({"in"}), options), Json::array({"in"}));
  auto a = std::make_shared<Recorder>("a");
  auto b = std::make_shared<Recorder>("b");
  pipeline.add_parser(a);
  pipeline.add_parser(b);
  pipeline.add_parser(a);
  EXPECT_EQ(pipeline.parse(Json::array({"in"}), options), Json::array({"in", "a", "b", "a"}));
  ASSERT_EQ(a->seen_options.size(), 2u);
  EXPECT_EQ(a->seen_options[0], options);
  EXPECT_EQ(b->seen_options.at(0), options);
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
  EXPECT_THROW(pipeline.parse(Json::array(), Json::object()), ValueError);
  EXPECT_EQ(first->seen_options.size(), 2u);
  EXPECT_TRUE(last->seen_options.empty());
}

}  // namespace
}  // namespace sorvane::parser

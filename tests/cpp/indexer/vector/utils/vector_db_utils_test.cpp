/*
 * Checks how described parameter lists judge a set of keyword names, and the arithmetic behind
 * paging. Two fixed lists, one for a store class and one for its with_vector() factory, are passed
 * with name sets to the validating and filtering helpers. Refusals are compared as complete
 * messages, so both their wording and the order of the names in a printed set are pinned.
 */
#include "sorvane/indexer/vector/utils/vector_db_utils.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "sorvane/indexer/vector/vector_paging.hpp"

namespace sorvane::indexer::vector::utils {
namespace {

using K = ParameterKind;

// Both lists hold self without a default, yet the expected messages leave it out. Here em_invoker,
// url and idx are required, while timeout may be missing because it has a default.
const ParameterList kStore = {{"self", K::PositionalOrKeyword, false},
                              {"em_invoker", K::KeywordOnly, false},
                              {"url", K::KeywordOnly, false},
                              {"idx", K::KeywordOnly, false},
                              {"timeout", K::KeywordOnly, true}};
const ParameterList kWithVector = {{"self", K::PositionalOrKeyword, false},
                                   {"url", K::KeywordOnly, false},
                                   {"dims", K::KeywordOnly, true}};

// Turns a refusal into its text. Another exception type passes through and fails the test, and a
// call that throws nothing yields "no error", which matches no expected message.
std::string value_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const ValueError& error) {
    return error.what();
  }
  return "no error";
}

TEST(VectorDbUtils, RequiredParamsSkipDefaultsAndVariadics) {
  const ParameterList list = {{"self", K::PositionalOrKeyword, false}, {"a", K::PositionalOrKeyword, false},
                              {"b", K::KeywordOnly, false},           {"c", K::KeywordOnly, true},
                              {"args", K::VarPositional, false},      {"kwargs", K::VarKeyword, false}};
  const auto analysis = analyze_signature(list);
  EXPECT_TRUE(analysis.accepts_var_keyword);
  EXPECT_EQ(analysis.valid_params, (NameSet{"a", "b", "c", "args", "kwargs"}));
  // c drops out for its default, args and kwargs for their kinds, and self for being absent from
  // valid_params.
  EXPECT_EQ(required_params(list, analysis.valid_params), (NameSet{"a", "b"}));
  EXPECT_EQ(format_name_set({}), "set()");
  EXPECT_EQ(format_name_set({"a", "b"}), "{'a', 'b'}");
}

TEST(VectorDbUtils, DatastoreRefusalsNameBothLists) {
  // A name has to be known to one list, not both: em_invoker is only in the store's, url is in
  // both, and foo is in neither, so foo alone is refused.
  EXPECT_EQ(value_error([] { validate_datastore_kwargs("S", kStore, kWithVector, {"em_invoker", "url", "foo"}); }),
            "Invalid parameters for S or with_vector(): {'foo'}. Valid parameters for datastore class: "
            "{'em_invoker', 'url', 'idx', 'timeout'}. Valid parameters for with_vector(): {'url', 'dims'}");
  // The required idx is absent and this check still passes; absence is what
  // filter_names_by_signature refuses below.
  EXPECT_FALSE(validate_datastore_kwargs("S", kStore, kWithVector, {"em_invoker", "url", "dims"}));
  ParameterList open_vector = kWithVector;
  // One VarKeyword entry in either position of this pair's second list turns the answer to true
  // and lets a name through that neither list has.
  open_vector.push_back({"kwargs", K::VarKeyword, false});
  EXPECT_TRUE(validate_datastore_kwargs("S", kStore, open_vector, {"anything"}));
}

TEST(VectorDbUtils, FilterKeepsAcceptedNamesAndRefusesMissingOnes) {
  EXPECT_EQ(filter_names_by_signature(kWithVector, true, {"em_invoker", "url", "idx"}), (NameSet{"url"}));
  EXPECT_EQ(value_error([] { filter_names_by_signature(kStore, true, {"em_invoker", "url"}); }),
            "Missing required parameters: {'idx'}. Required parameters: {'em_invoker', 'url', 'idx'}, Provided: "
            "{'em_invoker', 'url'}");
  // The last argument is a set of names, so "x" is a second name here and not the value of
  // model_name.
  EXPECT_EQ(value_error([] {
              validate_embedding_kwargs("E", {{"self", K::PositionalOrKeyword, false}, {"model_name", K::KeywordOnly, false}},
                                        {"model_name", "x"});
            }),
            "Invalid parameters for E: {'x'}. Valid parameters are: {'model_name'}");
}

TEST(VectorPaging, FiguresAtTheEdges) {
  struct Case {
    std::int64_t total, size, page, pages;
    bool next, previous;
  };
  // Pages count from 0 and are rounded up: 21 records at size 20 make 2 pages, 45 make 3. A page
  // past the end, such as 5 of 3, has a previous page but no next one, and so does page 3 of an
  // empty result.
  const Case cases[] = {{0, 20, 0, 0, false, false},  {0, 20, 3, 0, false, true},  {20, 20, 0, 1, false, false},
                        {21, 20, 0, 2, true, false},  {21, 20, 1, 2, false, true}, {45, 20, 2, 3, false, true},
                        {45, 20, 5, 3, false, true}};
  for (const auto& c : cases) {
    const auto figures = page_figures(c.page, c.size, c.total);
    EXPECT_EQ(figures.total_pages, c.pages) << c.total << "/" << c.size;
    EXPECT_EQ(figures.has_next, c.next) << c.total << " page " << c.page;
    EXPECT_EQ(figures.has_previous, c.previous);
  }
  EXPECT_THROW(page_figures(0, 0, 1), ValueError);
}

}  // namespace
}  // namespace sorvane::indexer::vector::utils

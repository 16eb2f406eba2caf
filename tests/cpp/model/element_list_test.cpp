/*
 * Checks that ElementList holds its elements either as JSON or as a host list and converts only
 * when the other form is asked for. The fakes record each read and each conversion in HostLog, so
 * the tests can count them.
 */
#include "sorvane/model/element_list.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "model/fake_host.hpp"

namespace sorvane::model {
namespace {

using testing::FakeList;
using testing::FakeSink;
using testing::HostLog;
using testing::fake;

TEST(ElementList, AHostListIsReadOnceAndOnlyWhenTheCoreFormIsAsked) {
  HostLog log;
  ElementList list(std::make_unique<FakeList>(Json::array({"a"}), log));
  ASSERT_TRUE(list.in_host_form());
  EXPECT_EQ(fake(list.host_list()).number, 0);
  EXPECT_TRUE(log.reads.empty());
  EXPECT_EQ(list.json(), Json::array({"a"}));
  EXPECT_EQ(list.json(), Json::array({"a"}));
  // Two calls of json make one read: the first stores the JSON and gives up the host list, which
  // is why take_host then throws.
  EXPECT_EQ(log.reads, std::vector<int>{0});
  EXPECT_FALSE(list.in_host_form());
  EXPECT_THROW(list.take_host(), TypeError);
}

TEST(ElementList, TheSinkTakesOnlyAListInTheCoreForm) {
  HostLog log;
  FakeSink sink(log);
  ElementList native(Json::array({1}));
  const HostElementList& taken = native.to_host(sink);
  EXPECT_EQ(fake(taken).value, Json::array({1}));
  EXPECT_EQ(&native.to_host(sink), &taken);  // already the host's: no second conversion
  EXPECT_EQ(log.taken, std::vector<Json>{Json::array({1})});

  ElementList host(std::make_unique<FakeList>(Json::array({2}), log));
  const int number = fake(host.host_list()).number;
  // A list that began in the host's form is passed on as it is: same number, no new entry in the
  // sink's log and no read.
  EXPECT_EQ(fake(host.to_host(sink)).number, number);
  EXPECT_EQ(log.taken.size(), 1u);
  EXPECT_TRUE(log.reads.empty());
  EXPECT_EQ(fake(*host.take_host()).number, number);
}

TEST(ElementList, AViewedListIsNeverChangedAndCopiedOnlyWhenTakenOut) {
  const Json caller = Json::array({"x", "y"});
  ElementList view = ElementList::view(caller);
  // Comparing addresses shows that a view refers to the caller's JSON, which therefore has to
  // outlive it. Moving the view keeps that reference.
  EXPECT_EQ(&view.json(), &caller);
  ElementList moved = std::move(view);
  EXPECT_EQ(&moved.json(), &caller);
  // Taking the JSON out of a view has to copy it, since moving would empty the caller's list.
  Json taken = moved.take_json();
  EXPECT_EQ(taken, caller);
  EXPECT_EQ(caller, Json::array({"x", "y"}));

  HostLog log;
  FakeSink sink(log);
  ElementList again = ElementList::view(caller);
  again.to_host(sink);
  EXPECT_EQ(log.taken, std::vector<Json>{caller});
  EXPECT_EQ(caller, Json::array({"x", "y"}));
}

TEST(ElementList, StartsAsAnEmptyListAndRefusesAMissingHostList) {
  ElementList empty;
  EXPECT_EQ(empty.json(), Json::array());
  EXPECT_THROW(ElementList(std::unique_ptr<HostElementList>()), TypeError);
}

}  // namespace
}  // namespace sorvane::model

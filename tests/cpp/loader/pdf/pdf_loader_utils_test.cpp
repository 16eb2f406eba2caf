/*
 * Pins down the number handling behind page coordinates: rounding ties to even, rounding into JSON
 * integers of any size, turning a bounding box into coordinates, and measuring how much of one box
 * lies in another. The tests share no state, so they can run in any order. Boxes given to the
 * share functions list left, right, bottom, top, with y growing downwards, which is also the order
 * the coordinates come out in.
 */
#include "sorvane/loader/pdf/pdf_loader_utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/errors.hpp"
#include "base/json_values.hpp"

namespace sorvane::loader::pdf {
namespace {

TEST(PdfLoaderUtils, RoundsHalfToEven) {
  struct Case {
    double value;
    int64_t rounded;
  };
  // 0.49999999999999994 lies just under one half, so adding 0.5 and taking the floor would wrongly
  // give 1. 2.5000001 is no tie and goes up to 3.
  for (const Case& c : std::vector<Case>{{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {72.5, 72},
                                         {10.5, 10}, {11.5, 12}, {0.49999999999999994, 0}, {2.5000001, 3}})
    EXPECT_EQ(round_half_even(c.value), c.rounded) << c.value;
  EXPECT_THROW(round_half_even(std::nan("")), ValueError);
  EXPECT_THROW(round_half_even(std::numeric_limits<double>::infinity()), std::overflow_error);
  // 1e19 is finite but above the int64_t limit of about 9.22e18, so it fails like infinity, while
  // NaN has its own error type.
  EXPECT_THROW(round_half_even(1e19), std::overflow_error);
}

TEST(PdfLoaderUtils, RoundsAnyFiniteRealToTheExactInteger) {
  EXPECT_EQ(rounded_integer(2.5), Json(2));
  EXPECT_EQ(rounded_integer(-9223372036854775808.0), Json(INT64_MIN));
  // This is 2^63, one more than INT64_MAX, so the result must be a big integer; -2^63 above still
  // fits.
  EXPECT_EQ(rounded_integer(9223372036854775808.0), big_integer("9223372036854775808"));
  EXPECT_EQ(rounded_integer(-1e30), big_integer("-1000000000000000019884624838656"));
  EXPECT_THROW(rounded_integer(std::nan("")), ValueError);
  // Infinity is a ValueError here, not the overflow_error that round_half_even raises.
  EXPECT_THROW(rounded_integer(-std::numeric_limits<double>::infinity()), ValueError);
}

TEST(PdfLoaderUtils, BoundingBoxToCoordinates) {
  // The input is left, top, right, bottom. 20.5 and 40.5 are ties and go to the even 20 and 40,
  // then bottom is put before top.
  EXPECT_EQ(bbox_to_coordinates({10.4, 20.5, 110.6, 40.5}), (std::array<int64_t, 4>{10, 111, 40, 20}));
  EXPECT_EQ(bbox_to_coordinates({0.5, 1.5, 2.5, 3.5}), (std::array<int64_t, 4>{0, 2, 4, 2}));
}

TEST(PdfLoaderUtils, ShareOfTheObjectInsideTheBox) {
  struct Case {
    const char* name;
    Box object, box;
    double ratio;
  };
  // The share is measured against the object, not the box: a 2 x 2 box inside a 10 x 10 object
  // gives 4/100 = 0.04. Lines are measured by length and points count as fully in or out, edges
  // included.
  for (const Case& c : std::vector<Case>{
           {"inside", {2, 4, 4, 2}, {0, 10, 10, 0}, 1.0},
           {"edges on the box's edges", {0, 10, 10, 0}, {0, 10, 10, 0}, 1.0},
           {"half over the box's left edge", {0, 10, 10, 0}, {5, 20, 20, 0}, 0.5},
           {"the box inside the object", {0, 10, 10, 0}, {2, 4, 4, 2}, 0.04},
           {"disjoint", {0, 10, 10, 0}, {20, 30, 30, 20}, 0.0},
           {"touching along an edge", {0, 10, 10, 0}, {10, 20, 10, 0}, 0.0},
           {"point inside", {5, 5, 3, 3}, {0, 10, 10, 0}, 1.0},
           {"point on the right edge", {10, 10, 3, 3}, {0, 10, 10, 0}, 1.0},
           {"point outside", {11, 11, 3, 3}, {0, 10, 10, 0}, 0.0},
           {"vertical line half inside", {5, 5, 10, 0}, {0, 10, 5, 0}, 0.5},
           {"vertical line beside the box", {15, 15, 10, 0}, {0, 10, 5, 0}, 0.0},
           {"horizontal line half inside", {0, 10, 3, 3}, {5, 20, 10, 0}, 0.5},
           {"horizontal line below the box", {0, 10, 12, 12}, {5, 20, 10, 0}, 0.0},
           {"an area against a box without area", {0, 10, 10, 0}, {5, 5, 5, 5}, 0.0},
           {"a point on a point", {5, 5, 5, 5}, {5, 5, 5, 5}, 1.0},
           {"negative width", {10, 0, 10, 0}, {0, 10, 10, 0}, 0.0},
           {"negative height", {0, 10, 0, 10}, {0, 10, 10, 0}, 0.0},
       }) {
    EXPECT_DOUBLE_EQ(calculate_object_intersection_over_box_area(c.object, c.box), c.ratio) << c.name;
  }
  EXPECT_TRUE(is_object_inside_box({0, 10, 10, 0}, {5, 20, 20, 0}, 0.5));
  // Without a threshold argument a share of 0.5 is too little, though the line above shows that a
  // share equal to the threshold passes.
  EXPECT_FALSE(is_object_inside_box({0, 10, 10, 0}, {5, 20, 20, 0}));
  EXPECT_TRUE(is_object_inside_box({0, 10, 10, 0}, {0, 10, 10, 0}));
  // With threshold 0 everything is inside everything, even a box with negative sides.
  EXPECT_TRUE(is_object_inside_box({0, 10, 10, 0}, {100, 200, 200, 100}, 0));
  EXPECT_TRUE(is_object_inside_box({10, 0, 10, 0}, {0, 10, 10, 0}, 0));
  EXPECT_FALSE(is_object_inside_box({10, 0, 10, 0}, {0, 10, 10, 0}, 0.01));
}

}  // namespace
}  // namespace sorvane::loader::pdf

#pragma once
// Where an element sits on its page, in the coordinates every PDF loader writes, and the
// containment measure with which new elements (tables) claim earlier ones.
//
// Coordinates are [left, right, bottom, top] in page units: x from the page's left edge,
// y measured downward from the page's top edge, so a proper box has right >= left and
// bottom >= top.

#include <array>
#include <cstdint>

namespace sorvane::loader::pdf {

using Box = std::array<double, 4>;

// To the nearest integer, exact halves to the even one (0.5 -> 0, 1.5 -> 2, 2.5 -> 2), as the
// host rounds. ValueError for NaN; std::overflow_error (OverflowError) beyond 64 bits.
int64_t round_half_even(double value);

// A top-down library box (x0, top, x1, bottom) as coordinates [x0, x1, bottom, top], each
// rounded half to even.
std::array<int64_t, 4> bbox_to_coordinates(const Box& bbox);

// The share of the object that lies inside the box: the intersection over the object's own
// area. A point counts 1 inside the box (edges included) and 0 outside; a line (zero width or
// zero height) counts the part of its length clipped by the box when its position on the
// other axis lies within the box's span, else 0.
double calculate_object_intersection_over_box_area(const Box& object_coordinates, const Box& box_coordinates);

// Whether that share reaches `threshold`.
bool is_object_inside_box(const Box& object_coordinates, const Box& box_coordinates, double threshold = 1);

}  // namespace sorvane::loader::pdf

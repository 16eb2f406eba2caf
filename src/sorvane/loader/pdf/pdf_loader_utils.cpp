#include "sorvane/loader/pdf/pdf_loader_utils.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sorvane/errors.hpp"

namespace sorvane::loader::pdf {

int64_t round_half_even(double value) {
  if (std::isnan(value)) throw ValueError("cannot convert float NaN to integer");
  // std::nearbyint rounds in the current mode, which is to nearest with ties to even.
  const double rounded = std::nearbyint(value);
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
    throw std::overflow_error("cannot convert float infinity to integer");
  return static_cast<int64_t>(rounded);
}

std::array<int64_t, 4> bbox_to_coordinates(const Box& bbox) {
  return {round_half_even(bbox[0]), round_half_even(bbox[2]), round_half_even(bbox[3]), round_half_even(bbox[1])};
}

double calculate_object_intersection_over_box_area(const Box& o, const Box& b) {
  const double object_width = o[1] - o[0];
  const double object_height = o[2] - o[3];
  const double left = std::max(o[0], b[0]);
  const double right = std::min(o[1], b[1]);
  const double bottom = std::min(o[2], b[2]);
  const double top = std::max(o[3], b[3]);

  // A line's share: the part of its length inside the box, when its position on the other
  // axis lies within the box's span.
  auto line_intersection = [&](double length, bool is_within_bounds) {
    if (!is_within_bounds) return 0.0;
    const double overlap = length == object_height ? std::max(0.0, bottom - top) : std::max(0.0, right - left);
    return overlap / length;
  };

  if (object_width == 0 && object_height == 0)
    return (b[0] <= o[0] && o[0] <= b[1] && b[3] <= o[3] && o[3] <= b[2]) ? 1.0 : 0.0;
  if (object_width == 0) return line_intersection(object_height, b[0] <= o[0] && o[0] <= b[1]);
  if (object_height == 0) return line_intersection(object_width, b[3] <= o[3] && o[3] <= b[2]);
  const double intersection_area = std::max(0.0, right - left) * std::max(0.0, bottom - top);
  return intersection_area / (object_width * object_height);
}

bool is_object_inside_box(const Box& object_coordinates, const Box& box_coordinates, double threshold) {
  return calculate_object_intersection_over_box_area(object_coordinates, box_coordinates) >= threshold;
}

}  // namespace sorvane::loader::pdf

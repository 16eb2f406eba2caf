#include "platform/audio/resample_poly.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>

#include "base/errors.hpp"

namespace sorvane::platform::audio {

namespace {

constexpr double KAISER_BETA = 5.0;

// Modified Bessel function of the first kind, order 0, by its power series (converges fast for
// the small arguments of a beta-5 window).
double bessel_i0(double x) {
  const double quarter_square = x * x / 4.0;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 500; ++k) {
    term *= quarter_square / (static_cast<double>(k) * static_cast<double>(k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double y = std::numbers::pi * x;
  return std::sin(y) / y;
}

void check_factors(int up, int down) {
  if (up < 1 || down < 1) throw ValueError("up and down must be >= 1");
}

// The filter holds 20 * max(up, down) + 1 taps, twice over (designed, then split into phases):
// beyond this factor its memory alone runs into gigabytes.
constexpr int kMaxReducedFactor = 1 << 20;
// At most this many output samples (4 GiB of 32-bit samples).
constexpr size_t kMaxOutputSamples = size_t{1} << 30;

struct Plan {
  int up = 1;
  int down = 1;
  size_t n_out = 0;
  // Polyphase taps: phase p holds h'[p + q * up] for q = 0..taps_per_phase-1, stored reversed so
  // that the dot product walks the signal forwards.
  std::vector<double> phases;
  size_t taps_per_phase = 0;
  long long first_output = 0;  // index of the first kept output of the full convolution
};

Plan make_plan(size_t n, int up, int down) {
  check_factors(up, down);
  const int g = std::gcd(up, down);
  Plan plan;
  plan.up = up / g;
  plan.down = down / g;
  plan.n_out = resampled_length(n, plan.up, plan.down);
  if (plan.up == 1 && plan.down == 1) return plan;
  if (std::max(plan.up, plan.down) > kMaxReducedFactor)
    throw ValueError("cannot resample by " + std::to_string(plan.up) + "/" + std::to_string(plan.down) +
                     ": the rates' ratio, reduced, has a term above " + std::to_string(kMaxReducedFactor));
  if (plan.n_out > kMaxOutputSamples)
    throw ValueError("cannot resample " + std::to_string(n) + " samples by " + std::to_string(plan.up) + "/" +
                     std::to_string(plan.down) + ": the result would exceed " + std::to_string(kMaxOutputSamples) +
                     " samples");
  const std::vector<double> h = resample_filter(plan.up, plan.down);
  const long long half_len = 10LL * std::max(plan.up, plan.down);
  // Zeros before the filter put the kept outputs on its centre.
  const long long pre_pad = plan.down - half_len % plan.down;
  plan.first_output = (half_len + pre_pad) / plan.down;
  const size_t padded = static_cast<size_t>(pre_pad) + h.size();
  plan.taps_per_phase = (padded + static_cast<size_t>(plan.up) - 1) / static_cast<size_t>(plan.up);
  plan.phases.assign(plan.taps_per_phase * static_cast<size_t>(plan.up), 0.0);
  for (size_t j = 0; j < h.size(); ++j) {
    const size_t padded_index = j + static_cast<size_t>(pre_pad);
    const size_t phase = padded_index % static_cast<size_t>(plan.up);
    const size_t q = padded_index / static_cast<size_t>(plan.up);
    plan.phases[phase * plan.taps_per_phase + (plan.taps_per_phase - 1 - q)] = h[j];
  }
  return plan;
}

template <class In, class Out>
std::vector<Out> run(std::span<const In> x, int up, int down) {
  const Plan plan = make_plan(x.size(), up, down);
  if (plan.up == 1 && plan.down == 1) return std::vector<Out>(x.begin(), x.end());
  std::vector<Out> out(plan.n_out);
  const long long n = static_cast<long long>(x.size());
  const long long taps = static_cast<long long>(plan.taps_per_phase);
  for (size_t m = 0; m < plan.n_out; ++m) {
    // Output m is the full convolution's sample t / down of the upsampled signal: the signal
    // sample i meets padded tap t - i * up.
    const long long t = (static_cast<long long>(m) + plan.first_output) * plan.down;
    const long long phase = t % plan.up;
    const long long newest = t / plan.up;       // signal index meeting tap `phase`
    const long long oldest = newest - taps + 1;  // signal index meeting the phase's last tap
    const long long from = std::max<long long>(oldest, 0);
    const long long to = std::min<long long>(newest, n - 1);
    const double* coefficients = plan.phases.data() + phase * taps + (from - oldest);
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    long long i = from;
    for (; i + 3 <= to; i += 4, coefficients += 4) {
      s0 += coefficients[0] * static_cast<double>(x[static_cast<size_t>(i)]);
      s1 += coefficients[1] * static_cast<double>(x[static_cast<size_t>(i + 1)]);
      s2 += coefficients[2] * static_cast<double>(x[static_cast<size_t>(i + 2)]);
      s3 += coefficients[3] * static_cast<double>(x[static_cast<size_t>(i + 3)]);
    }
    for (; i <= to; ++i, ++coefficients) s0 += coefficients[0] * static_cast<double>(x[static_cast<size_t>(i)]);
    out[m] = static_cast<Out>((s0 + s1) + (s2 + s3));
  }
  return out;
}

}  // namespace

std::vector<double> resample_filter(int up, int down) {
  check_factors(up, down);
  const int max_rate = std::max(up, down);
  const double cutoff = 1.0 / max_rate;  // relative to Nyquist
  const size_t taps = 2 * 10 * static_cast<size_t>(max_rate) + 1;
  const double alpha = 0.5 * static_cast<double>(taps - 1);
  const double window_norm = bessel_i0(KAISER_BETA);
  std::vector<double> h(taps);
  double sum = 0;
  for (size_t i = 0; i < taps; ++i) {
    const double m = static_cast<double>(i) - alpha;
    const double r = m / alpha;
    const double window = bessel_i0(KAISER_BETA * std::sqrt(std::max(0.0, 1.0 - r * r))) / window_norm;
    h[i] = cutoff * sinc(cutoff * m) * window;
    sum += h[i];
  }
  // Unit gain at zero frequency, then the gain the zero-stuffing takes away.
  for (double& value : h) value = value / sum * up;
  return h;
}

size_t resampled_length(size_t n, int up, int down) {
  check_factors(up, down);
  const int g = std::gcd(up, down);
  const auto u = static_cast<unsigned long long>(up / g);
  const auto d = static_cast<unsigned long long>(down / g);
  const unsigned long long total = static_cast<unsigned long long>(n) * u;
  return static_cast<size_t>(total / d + (total % d ? 1 : 0));
}

std::vector<double> resample_poly(std::span<const double> x, int up, int down) { return run<double, double>(x, up, down); }

std::vector<float> resample_poly(std::span<const float> x, int up, int down) { return run<float, float>(x, up, down); }

}  // namespace sorvane::platform::audio

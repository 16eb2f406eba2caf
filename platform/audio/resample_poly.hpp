#pragma once
// Rational-factor resampling by polyphase filtering: the signal is upsampled by `up` (zeros
// between samples), filtered with a Kaiser-windowed (beta 5) low-pass FIR filter of half length
// 10 * max(up, down) taps cut at 1 / max(up, down) of Nyquist and scaled by `up`, then kept
// every `down`-th sample, with zeros beyond both ends of the signal and the output aligned on
// the filter's centre. n input samples give ceil(n * up / down) output samples, after `up` and
// `down` are reduced by their greatest common divisor.

#include <cstddef>
#include <span>
#include <vector>

namespace sorvane::platform::audio {

// The low-pass filter the resampler designs for the reduced factors (already scaled by `up`):
// 2 * 10 * max(up, down) + 1 taps.
std::vector<double> resample_filter(int up, int down);

// Output length for `n` samples and the reduced factors.
size_t resampled_length(size_t n, int up, int down);

// Resampled copies; sums are taken in double precision. ValueError when `up` or `down` < 1.
std::vector<double> resample_poly(std::span<const double> x, int up, int down);
std::vector<float> resample_poly(std::span<const float> x, int up, int down);

}  // namespace sorvane::platform::audio

/*
 * Compares resample_poly with SciPy's function of the same name and checks its length, filter and
 * limits on their own. The reference runs in a Python process and exchanges samples through text
 * files, so that test needs python3 with NumPy and SciPy. The other tests rely on arithmetic
 * alone: the output length rounds up, the filter is symmetric with a known sum, and equal factors
 * return the input. Impossible factors and sizes must end in ValueError.
 */
#include "platform/audio/resample_poly.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::audio {
namespace {

// The reference resampler of the host's scientific stack, run on the same input.
std::vector<double> reference_resample(const std::vector<double>& x, int up, int down) {
  // The process id keeps test processes that run at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("resample_ref_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto input = dir / "in.txt";
  const auto output = dir / "out.txt";
  {
    // The surrounding block closes the stream, which flushes the file before Python opens it.
    std::ofstream out(input);
    // 17 significant digits bring a double back exactly, so the text files add no error of their
    // own.
    out.precision(17);
    for (double v : x) out << v << "\n";
  }
  // ndmin=1 matters for the one-sample case, which loadtxt would otherwise return as a scalar.
  const std::string command = "/usr/bin/python3 -c \"import sys, numpy, scipy.signal as s; "
                              "x = numpy.loadtxt(sys.argv[1], ndmin=1); "
                              "numpy.savetxt(sys.argv[2], s.resample_poly(x, int(sys.argv[3]), int(sys.argv[4])), "
                              "fmt='%.17g')\" " +
                              input.string() + " " + output.string() + " " + std::to_string(up) + " " +
                              std::to_string(down);
  // Not fatal here. If the command wrote no output, y stays empty and the size check in the caller
  // stops the test.
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::vector<double> y;
  std::ifstream in(output);
  for (double v; in >> v;) y.push_back(v);
  std::filesystem::remove_all(dir);
  return y;
}

TEST(ResamplePoly, MatchesTheReferenceResampler) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  struct Case {
    size_t n;
    int up;
    int down;
  };
  // Down and up by prime-ish ratios, the speech-rate ratio, unreduced factors, tiny inputs.
  const Case cases[] = {{1000, 160, 441}, {777, 441, 160}, {500, 2, 3}, {300, 6, 4}, {50, 1, 7},
                        {5, 3, 1},        {1, 160, 441},   {2000, 1, 2}};
  for (const auto& c : cases) {
    std::vector<double> x(c.n);
    for (double& v : x) v = value(random);
    const std::vector<double> ours = resample_poly(std::span<const double>(x), c.up, c.down);
    const std::vector<double> theirs = reference_resample(x, c.up, c.down);
    // Must be fatal, since the loop below indexes both vectors by the length of ours.
    ASSERT_EQ(ours.size(), theirs.size()) << c.n << " " << c.up << "/" << c.down;
    for (size_t i = 0; i < ours.size(); ++i)
      ASSERT_NEAR(ours[i], theirs[i], 1e-9) << "sample " << i << " of " << c.up << "/" << c.down;
  }
}

TEST(ResamplePoly, LengthAndFilterShape) {
  EXPECT_EQ(resampled_length(44100, 16000, 44100), 16000u);
  // 44101 * 160 / 441 is about 16000.36.
  EXPECT_EQ(resampled_length(44101, 160, 441), 16001u);  // ceil
  EXPECT_EQ(resampled_length(0, 3, 2), 0u);
  const std::vector<double> h = resample_filter(160, 441);
  // The half length is ten times the larger factor, 10 * 441 = 4410, plus one centre tap.
  EXPECT_EQ(h.size(), 2u * 4410 + 1);
  // The taps sum to the factor up, which makes up for the level lost to the zeros inserted between
  // samples.
  EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 160.0, 1e-9);
  // Compares 4410 mirrored pairs; the centre tap has no partner.
  for (size_t i = 0; i < h.size() / 2; ++i) ASSERT_DOUBLE_EQ(h[i], h[h.size() - 1 - i]);
}

TEST(ResamplePoly, FloatInputAndIdentity) {
  const std::vector<float> x = {0.5f, -0.25f, 1.0f};
  // 4/4 reduces to 1/1, and the samples must come back exactly equal, without any filtering.
  EXPECT_EQ(resample_poly(std::span<const float>(x), 4, 4), x);
  std::vector<float> tone(4410);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(std::sin(2 * M_PI * 440 * i / 44100.0));
  const std::vector<float> y = resample_poly(std::span<const float>(tone), 160, 441);
  ASSERT_EQ(y.size(), 1600u);
  // Away from the edges the tone keeps its amplitude.
  float peak = 0;
  // Skips 200 samples at each end. The filter reaches 4410 / 441 = 10 output samples to either
  // side, so the silence beyond the edges has no effect here.
  for (size_t i = 200; i < 1400; ++i) peak = std::max(peak, std::fabs(y[i]));
  EXPECT_NEAR(peak, 1.0, 0.01);
}

TEST(ResamplePoly, RefusesFactorsBelowOne) {
  const std::vector<double> x = {1.0};
  for (auto [up, down] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-3, 2}})
    EXPECT_THROW(resample_poly(std::span<const double>(x), up, down), ValueError);
}

// A rate pair whose reduced ratio is huge would need a filter of gigabytes, and a large factor
// up an output of gigabytes: both are refused before anything is allocated.
TEST(ResamplePoly, RefusesFiltersAndOutputsBeyondMemory) {
  const std::vector<float> x(16000, 0.5f);
  struct Case {
    int up;
    int down;
  };
  // The first two pairs don't reduce and would need a filter of about 43 billion taps. The third
  // has a modest filter, but 16000 * 1048576 is nearly 16.8 billion output samples.
  const Case cases[] = {{2147483647, 44100}, {44100, 2147483629}, {1048576, 1}};
  for (const auto& c : cases) {
    try {
      resample_poly(std::span<const float>(x), c.up, c.down);
      ADD_FAILURE() << c.up << "/" << c.down << " was not refused";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find("cannot resample"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace sorvane::platform::audio

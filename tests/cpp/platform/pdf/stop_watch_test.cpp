#include "platform/pdf/stop_watch.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

extern "C" {
#include <mupdf/pdf.h>
}

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/pdf/mupdf_session.hpp"
#include "base/errors.hpp"
#include "base/interruption.hpp"

namespace sorvane::platform::pdf {
namespace {

namespace fs = std::filesystem;

// One page whose compressed content repeats `operation` `count` times.
std::string write_repeating_page(const std::string& name, const std::string& operation, size_t count) {
  std::string content;
  content.reserve(operation.size() * count);
  for (size_t i = 0; i < count; ++i) content += operation;
  uLongf packed_size = compressBound(content.size());
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(content.data()),
                content.size(), 9) != Z_OK)
    throw std::runtime_error("cannot compress the page's content");
  packed.resize(packed_size);
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed + "\nendstream",
  };
  std::string out = "%PDF-1.4\n";
  std::string table;
  for (size_t i = 0; i < std::size(objects); ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", out.size());
    table += line;
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(std::size(objects) + 1) + "\n0000000000 65535 f \n" + table;
  out += "trailer\n<< /Size " + std::to_string(std::size(objects) + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  const std::string path = (fs::temp_directory_path() / ("sorvane_stop_watch_" + name + ".pdf")).string();
  std::ofstream(path, std::ios::binary) << out;
  return path;
}

// Lets the first ask pass (it comes while the page loads) and stops at the second, which comes
// once the host's interval has passed: with the page's operators under way.
int asks = 0;
void stop_at_second_ask() {
  if (++asks == 2) throw Interruption(std::make_exception_ptr(std::runtime_error("stop")));
}

// Runs the page into a device that only bounds what it is shown (no C++ object lives in this
// frame, which MuPDF's errors jump into).
void run_page(MupdfSession& session, fz_cookie* cookie) {
  fz_context* ctx = session.ctx();
  fz_page* page = nullptr;
  fz_device* device = nullptr;
  fz_rect bounds = fz_empty_rect;
  fz_var(page);
  fz_var(device);
  fz_try(ctx) {
    page = fz_load_page(ctx, reinterpret_cast<fz_document*>(session.doc()), 0);
    device = fz_new_bbox_device(ctx, &bounds);
    fz_run_page(ctx, page, device, fz_identity, cookie);
    fz_close_device(ctx, device);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {}
}

// Runs the page while a watch is on; how far MuPDF went (its count of the content's tokens).
int run_watched(MupdfSession& session, bool& stopped) {
  StopWatch watch(session.budget());
  run_page(session, watch.cookie());
  stopped = watch.stopped();
  return watch.cookie()->progress;
}

// Operators that neither draw nor allocate still answer a stop request: the page's run ends
// well before its last operator, and the session reads the page in full afterwards.
TEST(PdfStopWatch, AStopRequestEndsARunOfOperatorsThatNeitherDrawNorAllocate) {
  constexpr size_t kOperations = 4'000'000;
  struct Case {
    const char* name;
    const char* operation;
    int tokens;  // per operation
  };
  for (const Case& c : {Case{"state_saves", "q Q\n", 2}, Case{"unpainted_paths", "0 0 m n\n", 4}}) {
    SCOPED_TRACE(c.name);
    const std::string path = write_repeating_page(c.name, c.operation, kOperations);
    MupdfSession session(path, size_t{1} << 30);
    asks = 0;
    base::set_stop_check(&stop_at_second_ask);
    bool stopped = false;
    int progress = 0;
    // A thread of its own: no earlier poll on it has put off the next ask.
    std::thread([&] { progress = run_watched(session, stopped); }).join();
    base::set_stop_check(nullptr);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(asks, 2);
    EXPECT_GT(progress, 0);
    EXPECT_LT(progress, static_cast<int>(kOperations) * c.tokens / 2);
    bool stopped_again = true;
    EXPECT_GE(run_watched(session, stopped_again), static_cast<int>(kOperations) * c.tokens);
    EXPECT_FALSE(stopped_again);
    fs::remove(path);
  }
}

}  // namespace
}  // namespace sorvane::platform::pdf

/*
 * Loads GStreamer and its application library at run time and checks both outcomes: a working,
 * shared system instance, and failed loads that leave an error text naming the cause. The core and
 * application libraries fail separately, so a missing application library still leaves the core
 * available.
 */
#include "platform/media/gstreamer.hpp"

#include <gtest/gtest.h>

namespace sorvane::platform::media {
namespace {

TEST(GStreamer, SystemFrameworkStartsWithItsApplicationLibrary) {
  const auto gst = GStreamer::system();
  ASSERT_TRUE(gst->available()) << gst->error();
  ASSERT_NE(gst->app(), nullptr) << gst->app_error();
  EXPECT_EQ(GStreamer::system(), gst);  // loaded once
  GError* error = nullptr;
  // Space, # and % must become %20, %23 and %25, since a bare # would start a URI fragment.
  gchar* uri = gst->core().filename_to_uri("/tmp/a b#1%.mp4", &error);
  ASSERT_NE(uri, nullptr);
  EXPECT_STREQ(uri, "file:///tmp/a%20b%231%25.mp4");
  // The returned string belongs to the caller and is released with g_free.
  g_free(uri);
}

TEST(GStreamer, MissingLibrariesLeaveATextNotACrash) {
  const auto missing = GStreamer::load({"libgstreamer-none.so.9"}, {"libgstapp-1.0.so.0"});
  EXPECT_FALSE(missing->available());
  EXPECT_NE(missing->error().find("libgstreamer-none.so.9"), std::string::npos) << missing->error();
  EXPECT_EQ(missing->app(), nullptr);

  const auto no_app = GStreamer::load({"libgstreamer-1.0.so.0"}, {"libgstapp-none.so.9"});
  EXPECT_TRUE(no_app->available());
  EXPECT_EQ(no_app->app(), nullptr);
  EXPECT_NE(no_app->app_error().find("libgstapp-none.so.9"), std::string::npos);

  // A library without the framework's functions.
  const auto wrong = GStreamer::load({"libz.so.1"}, {});
  EXPECT_FALSE(wrong->available());
  EXPECT_NE(wrong->error().find("gst_init_check"), std::string::npos) << wrong->error();
}

}  // namespace
}  // namespace sorvane::platform::media

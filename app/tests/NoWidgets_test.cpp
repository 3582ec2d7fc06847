// The core is shared by every window and tested headless: nothing of it links Qt Widgets.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace {

TEST(AppCore, LinksNoQtWidgets) {
  const std::string libraries = testsupport::ReadFileBytes(APP_CORE_LINK_FILE);
  ASSERT_NE(libraries.find("platform"), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find("Qt"), std::string::npos) << libraries;
  // Nor does anything it pulls in at run time.
  const std::string maps = testsupport::ReadFileBytes("/proc/self/maps");
  ASSERT_FALSE(maps.empty());
  EXPECT_EQ(maps.find("libQt6Widgets"), std::string::npos);
  EXPECT_EQ(maps.find("libQt6Gui"), std::string::npos);
}

}  // namespace

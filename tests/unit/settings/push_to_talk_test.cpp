/*
 * Checks that savePushToTalkVK puts the chosen key into the main Option.ini and then into that of
 * the second account, if there is one. Each test builds the client folders under a temporary root
 * and reads the files back. The main file is required and comes first, so an error there ends the
 * call before the second file is changed.
 */
#include "settings/push_to_talk.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::readTestFile;
using testing::writeTestFile;

TEST(PushToTalkTest, TheKeyIsSavedForBothAccounts) {
  const struct {
    const char* name;
    bool second;      // a second-account folder exists
    bool secondIni;   // and its system folder has an Option.ini
  } cases[] = {{"no second account", false, false},
               {"a second account without Option.ini", true, false},
               {"both accounts", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    writeTestFile(root / "system/Option.ini", "[Video]\r\n");
    if (c.second) writeTestFile(root / "_Kestrune_Cuenta2/system/L2.exe", "game");
    if (c.secondIni) writeTestFile(root / "_Kestrune_Cuenta2/system/Option.ini", "[Audio]\r\n");
    ASSERT_TRUE(savePushToTalkVK(root.path(), 0x05).has_value());
    // value_or turns a missing file into a failed search instead of a read from an empty optional.
    EXPECT_NE(readTestFile(root / "system/Option.ini").value_or("").find("VK_05"), std::string::npos);
    const auto second = readTestFile(root / "_Kestrune_Cuenta2/system/Option.ini");
    // An account folder without an Option.ini must not be given one.
    EXPECT_EQ(second.has_value(), c.secondIni);
    if (second) {
      EXPECT_NE(second->find("VK_05"), std::string::npos);
    }
  }
}

TEST(PushToTalkTest, ErrorsStopBeforeTheSecondAccount) {
  testing::TempDir root;
  // The root is still empty here, so this message also shows that the key is checked before any
  // file is looked for.
  EXPECT_EQ(savePushToTalkVK(root.path(), 0).error().message(), "Invalid key");
  writeTestFile(root / "_Kestrune_Cuenta2/system/Option.ini", "[Audio]\r\n");
  auto missing = savePushToTalkVK(root.path(), 'V');
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("Option.ini not found at ")) << missing.error().message();
  EXPECT_EQ(readTestFile(root / "_Kestrune_Cuenta2/system/Option.ini"), "[Audio]\r\n") << "the second one untouched";
}

}  // namespace
}  // namespace kestrune

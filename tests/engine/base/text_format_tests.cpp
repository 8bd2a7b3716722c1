#include <gtest/gtest.h>

#include <string>

#include "engine/base/text_format.h"

namespace {

TEST(Format, TheWholeTextHoweverLong) {
    const std::string name(5000, 'n');
    const std::string text = engine::Format("Disk %d:%s, %s", 1, name.c_str(), "Port 1");
    EXPECT_EQ(text, "Disk 1:" + name + ", Port 1");
    EXPECT_EQ(engine::Format("arr_%x", 0x1000002u), "arr_1000002");
    EXPECT_EQ(engine::Format("%s", ""), "");
}

}  // namespace

#include "tests/hardware/fixture.h"

using hardware::get_str;
using hardware::get_u32;
using hardware::get_u64;
using hardware::get_u8;

TEST_F(MachineTest, DefaultMachineAnswersTheBasicQueries) {
  EXPECT_EQ(zem_get_controller_count(), 1);
  EXPECT_EQ(zem_get_enclosure_count(0), 1);
  auto logical = Logical();
  ASSERT_EQ(logical.size(), 2u);
  auto physical = Physical();
  EXPECT_EQ(physical.size(), 8u);
  int rc;
  auto a = Info(logical[1], &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(get_u8(a.data(), 12), 1u);
  EXPECT_EQ(get_str(a.data(), 44, 100), "Data");
  EXPECT_EQ(get_u8(a.data(), 144), 3u);
  EXPECT_EQ(get_u8(a.data(), 146), 3u);
}

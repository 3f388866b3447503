#include <gtest/gtest.h>

#include "model.h"

using namespace vellox;

TEST(Model, AttrLettersFirstMatchWins) {
  EXPECT_EQ(attr_of(true, true, true), "D");
  EXPECT_EQ(attr_of(false, true, true), "L");
  EXPECT_EQ(attr_of(false, true, false), "RA");
  EXPECT_EQ(attr_of(false, false, false), "A");
}

TEST(Model, ErrorDisplayCarriesKindPrefix) {
  EXPECT_EQ(Error::other("没有选择要压缩的文件").display(), "没有选择要压缩的文件");
  EXPECT_EQ(Error::cancelled().display(), "已取消");
  EXPECT_EQ(Error::cancelled().code(), "cancelled");
  EXPECT_EQ(Error::unsupported("x").display(), "不支持的格式：x");
  EXPECT_EQ(Error::io(IoError{2, "gone"}).display(), "IO: gone");
  auto payload = ErrorPayload::from(Error::corrupt("bad"));
  EXPECT_EQ(payload.code, "corrupt");
  EXPECT_EQ(payload.message, "归档已损坏：bad");
}

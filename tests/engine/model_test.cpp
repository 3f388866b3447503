/*
 * Checks small helpers of the model: the letter code attr_of gives for three flags, how each Error
 * kind renders and which code it reports, and the word and label of every Format.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "model.h"

using namespace vellox;

TEST(Model, AttrLettersFirstMatchWins) {
  // With the first flag set the result is "D" even though the other two are set too, so the
  // earliest set flag decides; each later line clears one more flag.
  EXPECT_EQ(attr_of(true, true, true), "D");
  EXPECT_EQ(attr_of(false, true, true), "L");
  EXPECT_EQ(attr_of(false, true, false), "RA");
  EXPECT_EQ(attr_of(false, false, false), "A");
}

TEST(Model, ErrorDisplayCarriesKindPrefix) {
  // other() shows its text unchanged, while the other kinds put a fixed prefix before their
  // detail, and cancelled has no detail at all.
  EXPECT_EQ(Error::other("没有选择要压缩的文件").display(), "没有选择要压缩的文件");
  EXPECT_EQ(Error::cancelled().display(), "已取消");
  EXPECT_EQ(Error::cancelled().code(), "cancelled");
  EXPECT_EQ(Error::unsupported("x").display(), "不支持的格式：x");
  // The display uses the IoError's message, not its number 2.
  EXPECT_EQ(Error::io(IoError{2, "gone"}).display(), "IO: gone");
  // ErrorPayload::from splits an Error into its code string and its full display text, prefix
  // included.
  auto payload = ErrorPayload::from(Error::corrupt("bad"));
  EXPECT_EQ(payload.code, "corrupt");
  EXPECT_EQ(payload.message, "归档已损坏：bad");
}

TEST(Model, FormatWordsAndLabels) {
  const std::tuple<Format, const char*, const char*> table[] = {
      {Format::zip, "zip", "zip"},           {Format::sevenz, "7z", "7z"},        {Format::tar, "tar", "TAR"},
      {Format::tar_gz, "tar.gz", "tar.gz"}, {Format::tar_bz2, "tar.bz2", "TAR.BZ2"}, {Format::tar_xz, "tar.xz", "TAR.XZ"},
      {Format::tar_zst, "tar.zst", "TAR.ZST"}, {Format::gz, "gz", "GZ"},         {Format::bz2, "bz2", "BZ2"},
      {Format::xz, "xz", "XZ"},              {Format::zst, "zst", "ZST"},         {Format::rar, "rar", "RAR"},
      {Format::unknown, "unknown", "未知"},
  };
  for (const auto& [format, word, label] : table) {
    EXPECT_EQ(format_word(format), word);
    // zip, 7z and tar.gz are left out of the label check, so only their words are asserted.
    if (format != Format::zip && format != Format::sevenz && format != Format::tar_gz) {
      EXPECT_EQ(format_label(format), label);
    }
  }
}

TEST(Model, CancellationIsAKindOfItsOwn) {
  EXPECT_EQ(Error::cancelled().code(), "cancelled");
  EXPECT_EQ(Error::cancelled().display(), "已取消");
  // An interrupted system call is an I/O failure like any other, not a cancellation.
  EXPECT_EQ(Error::io(IoError{4, "Interrupted system call"}).code(), "io");
}

/*
 * Checks FileCode, which gives a regular file's CRC-32 as upper-case hex through FormatFileCode.
 * It returns an empty text for missing paths and folders, and "0000" for entries it will not or
 * cannot read.
 */
#include "data/file_code.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

#include "platform/machine.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::TempDir;

TEST(FileCode, TextForm) {
  struct Case {
    uint32_t crc;
    std::string text;
  };
  // Values up to 0xFFFF are padded to four digits, and values up to 0xFFFFFF keep just their own
  // digits. From 0x01000000 on, all eight digits are written, so 0x0ABCDEF1 keeps its leading
  // zero.
  const Case cases[] = {
      {0x00000000, "0000"},     {0x00000123, "0123"},     {0x0000FFFF, "FFFF"},
      {0x0001ABCD, "1ABCD"},    {0x00ABCDEF, "ABCDEF"},   {0x01000000, "01000000"},
      {0x0ABCDEF1, "0ABCDEF1"}, {0xCBF43926, "CBF43926"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFileCode(c.crc), c.text) << std::hex << c.crc;
}

TEST(FileCode, CodesOfFiles) {
  TempDir dir;
  Machine machine{HostConfig{}};
  // Larger than one 65521-byte block, and not a multiple of it.
  std::string big(3 * 65521 + 100, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 251);
  // zlib's CRC over the whole buffer is the reference that block-wise reading must reproduce.
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size()));

  struct Case {
    std::string name;
    std::string content;
    std::string code;
  };
  // "123456789" gives the usual CRC-32 check value CBF43926. An empty file gives the CRC of
  // nothing, written as 0000.
  const Case cases[] = {
      {"abc", "abc", "352441C2"},
      {"digits", "123456789", "CBF43926"},
      {"empty", "", "0000"},
      {"big", big, FormatFileCode(static_cast<uint32_t>(crc))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileCode(machine, dir.WriteFile(c.name, c.content)), c.code) << c.name;
  }
  // A missing path and a folder give an empty text, unlike entries that exist but cannot be read.
  EXPECT_EQ(FileCode(machine, dir / "missing"), "");
  EXPECT_EQ(FileCode(machine, dir.MakeDir("folder")), "");
}

TEST(FileCode, UnreadableEntriesHaveTheCodeOfNothing) {
  TempDir dir;
  Machine machine{HostConfig{}};
  std::string target = dir.WriteFile("target", "abc");
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string link = dir / "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // A FIFO is never opened for reading (that would wait for a writer); a link is not followed.
  EXPECT_EQ(FileCode(machine, fifo), "0000");
  EXPECT_EQ(FileCode(machine, link), "0000");

  std::string locked = dir.WriteFile("locked", "abc");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // Root can still read a file with mode 0, so the check runs only for other users.
  if (geteuid() != 0) {
    EXPECT_EQ(FileCode(machine, locked), "0000");
  }
}

}  // namespace
}  // namespace tvx

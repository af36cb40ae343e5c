/*
 * Tests the journal writer against a listener socket. Fields given to JournalWriter::Send arrive
 * unchanged, including newlines, '=' and NUL bytes, and EncodeJournalEntry leaves out keys
 * journald would refuse. Construction and sending throw Error when no socket answers. VolumeUuidOf
 * maps a folder to the by-uuid link whose device node carries the folder's filesystem device
 * number.
 */
#include "platform/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/error.h"
#include "support/journal_listener.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::DecodeJournalDatagram;
using testing::JournalListener;
using testing::TempDir;

TEST(JournalTest, EntryArrivesWithEveryFieldIntact) {
  JournalListener journal;
  JournalWriter writer(journal.socket_path());
  std::string multi_line = "first\nsecond=not a field\n";
  // Built with an explicit length so the NUL byte stays inside the string; the literal alone would
  // end at it.
  std::string binary("a\0b", 3);
  writer.Send({{"MESSAGE", "E: found /media/usb0/x.vbs"},
               {"PATH", "/media/usb0/name with = and ü"},
               {"DETAIL", multi_line},
               {"RAW", binary}});
  std::map<std::string, std::string> fields = journal.Receive();
  EXPECT_EQ(fields["MESSAGE"], "E: found /media/usb0/x.vbs");
  EXPECT_EQ(fields["PATH"], "/media/usb0/name with = and ü");
  EXPECT_EQ(fields["DETAIL"], multi_line);
  EXPECT_EQ(fields["RAW"], binary);
  // The count shows no extra field was split off the multi-line value or the raw bytes.
  EXPECT_EQ(fields.size(), 4u);
}

TEST(JournalTest, FieldsJournaldWouldRejectAreLeftOut) {
  // journald drops a whole datagram over one bad line; such fields never reach it.
  std::string encoded = EncodeJournalEntry({{"GOOD", "1"},
                                            {"lower", "x"},
                                            {"_TRUSTED", "x"},
                                            {"9LEAD", "x"},
                                            {"WITH=EQUALS", "x"},
                                            {"WITH\nBREAK", "x"},
                                            {std::string(65, 'K'), "x"},
                                            {std::string(64, 'K'), "long key"},
                                            {"EMPTY", ""},
                                            {"LAST_1", "2"}});
  std::optional<std::map<std::string, std::string>> fields = DecodeJournalDatagram(encoded);
  ASSERT_TRUE(fields);
  // Only keys of uppercase letters, digits and '_' survive, and only if they do not start with a
  // digit or '_' and have at most 64 characters. EMPTY has a valid key and is still dropped, so an
  // empty value is left out too.
  std::map<std::string, std::string> expected = {
      {"GOOD", "1"}, {std::string(64, 'K'), "long key"}, {"LAST_1", "2"}};
  EXPECT_EQ(*fields, expected);
}

TEST(JournalTest, NoJournalListeningIsAnError) {
  TempDir dir;
  EXPECT_THROW(JournalWriter(dir / "missing.sock"), Error);
  // A 200-character name is longer than a Unix socket address can hold, which also throws.
  EXPECT_THROW(JournalWriter(dir / std::string(200, 'x')), Error);

  JournalListener journal;
  JournalWriter writer(journal.socket_path());
  // Closing the listener after the writer connected makes the next Send throw rather than lose the
  // entry silently.
  journal.Close();
  EXPECT_THROW(writer.Send({{"MESSAGE", "lost"}}), Error);
}

TEST(JournalTest, VolumeUuidIsTheDeviceNodeOfTheFolder) {
  TempDir dir;
  std::string volume = dir.MakeDir("volume");
  std::string by_uuid = dir.MakeDir("by-uuid");
  struct stat st {};
  ASSERT_EQ(stat(volume.c_str(), &st), 0);
  // A device node for the folder's own filesystem and one for another device, as udev's links.
  if (mknod((dir / "this").c_str(), S_IFBLK | 0600, st.st_dev) != 0 ||
      mknod((dir / "other").c_str(), S_IFBLK | 0600, makedev(7, 250)) != 0) {
    GTEST_SKIP() << "making device nodes needs root";
  }
  ASSERT_EQ(symlink("../other", (by_uuid + "/1111-2222").c_str()), 0);
  ASSERT_EQ(symlink("../missing", (by_uuid + "/dangling").c_str()), 0);
  // Neither a link to another device's node nor a dangling link counts as a match, so the result
  // is empty.
  EXPECT_EQ(VolumeUuidOf(volume, by_uuid), "");
  ASSERT_EQ(symlink("../this", (by_uuid + "/0d3c-5a1e").c_str()), 0);
  EXPECT_EQ(VolumeUuidOf(volume, by_uuid), "0d3c-5a1e");
  // A missing folder and a missing by-uuid folder both give an empty string rather than an error.
  EXPECT_EQ(VolumeUuidOf(dir / "absent", by_uuid), "");
  EXPECT_EQ(VolumeUuidOf(volume, dir / "no-such-folder"), "");
}

}  // namespace
}  // namespace tvx

/*
 * Tests `WatchJournal`, which sends one entry per recorded drive event to a journal socket; a
 * `JournalListener` stands in for that socket. `WatchJournal` keeps state between calls: a drive's
 * volume UUID and its last action go into the entries that follow. A `removed` event forgets both.
 * The second test checks that a missing socket makes the constructor throw, while a socket lost
 * later only produces a message on `err`.
 */
#include "cli/watch_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "base/error.h"
#include "support/journal_listener.h"
#include "support/temp_dir.h"

namespace tvx {
namespace {

using testing::JournalListener;
using testing::TempDir;

using Fields = std::map<std::string, std::string>;

TEST(WatchJournalTest, OneEntryPerEventWithTheStationFields) {
  TempDir dir;
  std::string root = dir.MakeDir("usb0");
  std::string by_uuid = dir.MakeDir("by-uuid");
  struct stat st {};
  ASSERT_EQ(stat(root.c_str(), &st), 0);
  // Makes a block device node carrying the device number of the drive's folder, linked from
  // `by-uuid` under the UUID name. Creating the node needs privilege; without it, the UUID is
  // empty.
  bool has_uuid = mknod((dir / "sdb1").c_str(), S_IFBLK | 0600, st.st_dev) == 0 &&
                  symlink("../sdb1", (by_uuid + "/7A3B-19F0").c_str()) == 0;
  const std::string uuid = has_uuid ? "7A3B-19F0" : "";

  JournalListener journal;
  std::ostringstream err;
  // The UUID is looked up by matching the drive's device number against the links in `by_uuid`.
  WatchJournal watch(err, journal.socket_path(), by_uuid);
  struct Case {
    const char* event;
    std::string detail;
    Fields expected;  // besides MESSAGE, SYSLOG_IDENTIFIER, EVENT and DRIVE
  };
  const std::string script = root + "/x.vbs";
  // The order matters: `deleted` carries the action recorded just before it, and `clean` follows
  // `removed`.
  const Case cases[] = {
      {"arrived", root, {{"PRIORITY", "6"}, {"VOLUME_UUID", uuid}, {"PATH", root}}},
      {"disguised",
       root + "/Docs.exe",
       {{"PRIORITY", "4"},
        {"VOLUME_UUID", uuid},
        {"PATH", root + "/Docs.exe"},
        {"THREAT", "Trojan.Folder.Virus"}}},
      {"found",
       script,
       {{"PRIORITY", "4"}, {"VOLUME_UUID", uuid}, {"PATH", script}, {"THREAT", "infected file"}}},
      {"action",
       "1 remove the malware",
       {{"PRIORITY", "5"}, {"VOLUME_UUID", uuid}, {"ACTION", "1 remove the malware"}}},
      {"deleted",
       script,
       {{"PRIORITY", "4"},
        {"VOLUME_UUID", uuid},
        {"PATH", script},
        {"ACTION", "1 remove the malware"},
        {"OUTCOME", "deleted"}}},
      {"removed", root, {{"PRIORITY", "6"}, {"VOLUME_UUID", uuid}, {"PATH", root}}},
      // After the removal the drive's volume and action are forgotten.
      {"clean", "", {{"PRIORITY", "6"}, {"OUTCOME", "clean"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    watch.Record('E', c.event, c.detail);
    Fields fields = journal.Receive();
    Fields expected = c.expected;
    // An empty UUID means the field must be absent, not empty.
    if (expected["VOLUME_UUID"].empty()) expected.erase("VOLUME_UUID");
    expected["SYSLOG_IDENTIFIER"] = "tvx";
    expected["EVENT"] = c.event;
    expected["DRIVE"] = "E:";
    // For example, `found` with `/x.vbs` gives "E: found /x.vbs", while an empty detail adds no
    // trailing space.
    expected["MESSAGE"] = "E: " + std::string(c.event) + (c.detail.empty() ? "" : " " + c.detail);
    EXPECT_EQ(fields, expected);
  }

  // Errors go at priority 3, with `OUTCOME` set to "error" and the path in `PATH`.
  watch.RecordError('F', "/media/usb1", "cannot read the drive");
  Fields error = journal.Receive();
  EXPECT_EQ(error["PRIORITY"], "3");
  EXPECT_EQ(error["OUTCOME"], "error");
  EXPECT_EQ(error["DRIVE"], "F:");
  EXPECT_EQ(error["PATH"], "/media/usb1");
  EXPECT_NE(error["MESSAGE"].find("cannot read the drive"), std::string::npos);
  // Successful writes put nothing on the error stream.
  EXPECT_EQ(err.str(), "");
}

TEST(WatchJournalTest, LostJournalIsReportedAndTheWatchGoesOn) {
  TempDir dir;
  std::ostringstream err;
  // With no socket at the path, construction fails at once.
  EXPECT_THROW(WatchJournal(err, dir / "none.sock"), Error);

  JournalListener journal;
  WatchJournal watch(err, journal.socket_path(), dir / "by-uuid");
  // Once the listener is closed, `Record` must report the failed write on `err` and not throw, so
  // the watch continues.
  journal.Close();
  EXPECT_NO_THROW(watch.Record('E', "found", "/media/usb0/x.vbs"));
  EXPECT_NE(err.str().find("tvx: cannot write to the journal"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace tvx

/*
 * Shared scanning fixtures: byte strings and files the tests feed to a scan, a lookup of the real
 * engine library, and RecordingJob, which sorts each event a scan reports into its own list. The
 * ZIP is assembled field by field in little-endian order so that its header offsets stay
 * consistent.
 */
#include "support/scan_fixtures.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tvx::testing {

bool PathExists(const std::string& native_path) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return lstat(native_path.c_str(), &st) == 0;
}

std::string ShippedDefinitions() {
  std::ifstream in(TVX_SOURCE_DIR "/resources/definitions/kernel.ini", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Eicar() {
  // Joining the two pieces at run time keeps the whole test string out of this source file.
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

std::string EncryptedZip() {
  auto u16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  auto u32 = [&](uint32_t v) { return u16(uint16_t(v)) + u16(uint16_t(v >> 16)); };
  std::string name = "secret.txt";
  // 52 stored bytes against an uncompressed size of 40; for a stored entry that is encrypted in
  // the ZIP format, the compressed size covers a 12-byte encryption header plus the data.
  std::string data(12 + 40, 'q');
  // The third field, 1, is the general-purpose flag with its encrypted bit set; the method that
  // follows, 0, means stored. The local header is 30 bytes, so the local record is 30 + 10 + 52 =
  // 92 bytes.
  std::string local = u32(0x04034b50) + u16(20) + u16(1) + u16(0) + u16(0) + u16(0) +
                      u32(0x12345678) + u32(uint32_t(data.size())) + u32(40) +
                      u16(uint16_t(name.size())) + u16(0) + name + data;
  std::string central = u32(0x02014b50) + u16(20) + u16(20) + u16(1) + u16(0) + u16(0) + u16(0) +
                        u32(0x12345678) + u32(uint32_t(data.size())) + u32(40) +
                        u16(uint16_t(name.size())) + u16(0) + u16(0) + u16(0) + u16(0) + u32(0) +
                        u32(0) + name;
  // The end record lists one entry and gives the central directory's size and its offset, which
  // equals local.size() (92), because the central directory comes right after the local record.
  std::string end = u32(0x06054b50) + u16(0) + u16(0) + u16(1) + u16(1) +
                    u32(uint32_t(central.size())) + u32(uint32_t(local.size())) + u16(0);
  return local + central + end;
}

std::string SystemEngineLibrary() {
  // Paths are tried in this order, so the build's own copy wins over any system copy.
  for (const char* path :
       {TVX_BIN_DIR "/wipob.bin", "/usr/lib/x86_64-linux-gnu/libclamav.so.12",
        "/usr/lib/aarch64-linux-gnu/libclamav.so.12", "/usr/lib64/libclamav.so.12",
        "/usr/lib/libclamav.so.12", "/usr/local/lib/libclamav.so.12"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

void RecordingJob::OnProgress(const JobProgress& job_progress) {
  progress.push_back(job_progress.path);
  if (on_progress) on_progress(job_progress.path);
}

void RecordingJob::OnFinding(const FindingRow& row) {
  // The cases are checked in order: any row with an action goes to acted, whatever its outcome;
  // only rows without one are split into reported-only and findings.
  if (row.action != FindingAction::kNone) {
    acted.push_back(row);
  } else if (row.outcome == FindingOutcome::kReportedOnly) {
    reported_only.push_back(row.path);
  } else {
    // If the same path is reported twice, the later threat name replaces the earlier one.
    findings[row.path] = row.threat;
  }
}

void RecordingJob::OnEnded(JobEnd end, const std::string& text) {
  ends.push_back(end);
  // Every end is kept in ends, but error holds only the text of the last call.
  error = text;
}

}  // namespace tvx::testing

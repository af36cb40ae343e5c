/*
 * Decides whether one file is a threat and supplies the extension and skip lists that the drive
 * walks filter by. A FileVerdict is built once per walk. It keeps the context, prepares the
 * folder-icon test, loads the skip codes from the data folder and fixes the size limit, preferring
 * the engine's. Walks call WithinLimits to pick files, then Judge on an already opened folder.
 * Judge asks the engine and, when that finds nothing or only encryption, the folder-icon test on
 * the same descriptor; JudgePath and CheckSuspectFile reach Judge for a lone path.
 */
#include "detect/suspect_file.h"

#include <array>

#include "base/ascii.h"
#include "base/context.h"
#include "base/path_name.h"
#include "data/clamav.h"
#include "data/definition_files.h"
#include "data/file_code.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace tvx {
namespace {

constexpr std::string_view kEncryptedPrefix = "Heuristics.Encrypted.";
constexpr std::array<std::string_view, 11> kEngineExtensions = {
    ".exe", ".txt", ".vbe", ".inf", ".vbs", ".com", ".bat", ".pif", ".vmx", ".lnk", ".js"};
constexpr size_t kSkipListLimit = 64 * 1024 * 1024;
// What runs on Windows or in Wine, and the archives such programs travel in.
constexpr std::array<std::string_view, 34> kWindowsCodeExtensions = {
    ".exe", ".dll", ".sys", ".scr", ".cpl", ".ocx", ".com", ".pif", ".msi", ".msp", ".bat", ".cmd",
    ".vbs", ".vbe", ".js",  ".jse", ".wsf", ".wsh", ".hta", ".ps1", ".lnk", ".jar", ".zip", ".7z",
    ".rar", ".cab", ".arj", ".gz",  ".tgz", ".bz2", ".xz",  ".tar", ".iso", ".lzh"};

}  // namespace

bool IsEncryptedOnlyFinding(std::string_view name) {
  return StartsWithNoCase(name, kEncryptedPrefix);
}

std::unordered_set<std::string> LoadSkipCodeList(const Machine& machine) {
  std::unordered_set<std::string> codes;
  std::string folder = NativeDataFolder(machine);
  // Both spellings are tried because the native file system may tell letter case apart.
  std::optional<std::string> content = ReadFileContent(folder + "TOL.mfp", kSkipListLimit);
  if (!content) content = ReadFileContent(folder + "tol.mfp", kSkipListLimit);
  if (!content) return codes;
  size_t start = 0;
  // The loop runs while start <= size, so a last line without '\n' is still read. After a final
  // '\n', start equals the size and gives an empty line, which is dropped.
  while (start <= content->size()) {
    size_t end = content->find('\n', start);
    if (end == std::string::npos) end = content->size();
    std::string_view line(content->data() + start, end - start);
    // Trimming '\r' lets a list with CRLF line ends match.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // An empty line would only match the empty code of a missing file, never a walked one.
    if (!line.empty()) codes.insert(UpperCase(line));
    start = end + 1;
  }
  return codes;
}

bool IsWindowsCodeOrArchive(std::string_view name) {
  return ExtensionIsOneOf(name, kWindowsCodeExtensions);
}

bool IsEngineExtension(std::string_view name) { return ExtensionIsOneOf(name, kEngineExtensions); }

FileVerdict::FileVerdict(Context& ctx)
    : ctx_(ctx),
      icon_test_(ctx),
      skip_codes_(LoadSkipCodeList(ctx.machine())),
      size_limit_(ctx.engine ? ctx.engine->scan_size_limit() : kScanSizeLimit) {}

bool FileVerdict::has_engine() const { return ctx_.engine != nullptr; }

bool FileVerdict::WithinLimits(uint64_t size, const std::string& native,
                               std::string_view code) const {
  // A size equal to the limit already fails.
  if (static_cast<int64_t>(size) >= size_limit_) return false;
  // With no skip list the file code, which costs a whole read, is never computed.
  if (skip_codes_.empty()) return true;
  // A given code is looked up unchanged, so it must already be upper case.
  if (!code.empty()) return !skip_codes_.contains(std::string(code));
  return !skip_codes_.contains(UpperCase(FileCode(ctx_.machine(), native)));
}

std::optional<FileThreat> FileVerdict::Judge(int dir_fd, const std::string& native_name,
                                             const std::string& path, const std::string& native,
                                             bool ask_engine) const {
  // One descriptor, opened in the folder given, for the engine and the icon test alike.
  UniqueFd fd = OpenRegularForReadAt(dir_fd, native_name);
  if (!fd) return std::nullopt;
  std::string name;
  if (ask_engine && ctx_.engine) name = ctx_.engine->ScanDescriptor(fd.get(), native).virus_name;
  // A file the engine only calls encrypted may still be a disguised program.
  if (name.empty() || IsEncryptedOnlyFinding(name)) {
    // The descriptor is rewound after the engine's scan, before the icon test; if rewinding fails,
    // the engine's name stands. A folder-icon hit replaces an encrypted-only name, so such a file
    // becomes removable.
    if (RewindFd(fd.get()) && icon_test_.IsFolderIconExeFd(fd.get(), native_name)) {
      name = kFolderVirusName;
    }
  }
  if (name.empty()) return std::nullopt;
  FileThreat threat;
  // removable is false only when the name is still encrypted-only. identity is left unset here.
  threat.removable = !IsEncryptedOnlyFinding(name);
  threat.name = std::move(name);
  threat.path = path;
  threat.native_path = native;
  threat.display_path = LowerCase(path);
  return threat;
}

std::optional<FileThreat> FileVerdict::JudgePath(std::string_view path) const {
  // FilePlace supplies the open folder and the name, so Judge opens the file within that folder.
  // WithinLimits is never consulted, so neither size nor the skip list plays a part.
  auto place = FilePlace::Open(ctx_.machine(), path);
  if (!place) return std::nullopt;
  auto info = GetFileInfo(ctx_.machine(), path);
  if (!info || info->kind != EntryKind::kRegular) return std::nullopt;
  return Judge(place->dir_fd(), place->name(), std::string(path), place->native_path(), true);
}

std::optional<FileThreat> CheckSuspectFile(Context& ctx, std::string_view path) {
  // Builds a new verdict on each call, so each call rereads the skip list, prepares the icon test
  // again and may raise tvx::Error as the constructor does.
  return FileVerdict(ctx).JudgePath(path);
}

}  // namespace tvx

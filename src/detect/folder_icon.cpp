#include "detect/folder_icon.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/context.h"
#include "base/path_name.h"
#include "data/definition_files.h"
#include "data/file_code.h"
#include "detect/pe_icon.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace tvx {
namespace {

// The work file's name is the program's name without its extension; a long name is cut so the
// name with ".ico" and the writer's temporary suffix still fits in one file name.
constexpr size_t kMaxStem = 200;

std::string Stem(std::string_view name) {
  size_t dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  return std::string(stem.substr(0, kMaxStem));
}

}  // namespace

bool IsProgramName(std::string_view native_name) { return EndsWithNoCase(native_name, ".exe"); }

FolderIconTest::FolderIconTest(const Context& ctx)
    : ctx_(ctx), data_folder_(NativeDataFolder(ctx.machine())) {}

bool FolderIconTest::IsFolderIconExe(std::string_view path) const {
  if (!IsProgramName(FileNamePart(path))) return false;
  UniqueFd fd = OpenFileForRead(ctx_.machine(), path);
  if (!fd) return false;
  auto resolved = ctx_.machine().Resolve(path);
  std::string native_name = resolved ? std::string(FileNamePart(resolved->native)) : std::string();
  return TestOpenFile(fd.get(), native_name);
}

bool FolderIconTest::IsFolderIconExeAt(int dir_fd, const std::string& native_name) const {
  if (!IsProgramName(native_name)) return false;
  UniqueFd fd = OpenRegularForReadAt(dir_fd, native_name);
  if (!fd) return false;
  return TestOpenFile(fd.get(), native_name);
}

bool FolderIconTest::IsFolderIconExeFd(int fd, const std::string& native_name) const {
  if (!IsProgramName(native_name) || fd < 0) return false;
  return TestOpenFile(fd, native_name);
}

bool FolderIconTest::IsFolderIconExeBytes(std::span<const uint8_t> program,
                                          const std::string& native_name) const {
  if (!IsProgramName(native_name)) return false;
  SpanPeSource source(program.first(std::min<size_t>(program.size(), kIconReadLimit)));
  return TestSource(source, native_name);
}

bool FolderIconTest::TestOpenFile(int fd, std::string_view native_name) const {
  FilePeSource source(fd, kIconReadLimit);
  return TestSource(source, native_name);
}

bool FolderIconTest::TestSource(PeSource& source, std::string_view native_name) const {
  std::optional<IconImage> icon = ReadFirstIcon(source);
  if (!icon) return false;  // a program without an icon is never a disguised folder

  // Errors while the work file is written are not reported: the code is then empty and
  // matches nothing.
  CreateFolder(ctx_.machine(), data_folder_);
  AtomicFile work(data_folder_ + Stem(native_name) + ".ico");
  std::string bytes = IconFileBytes(*icon);
  bool written = work.ok() && WriteFully(work.fd(), bytes.data(), bytes.size());
  if (ctx_.folder_icon_codes.empty()) {
    // Without codes the icon file is kept in the data folder, where the codes of new folder
    // icons are taken from.
    if (written) work.Commit();
    return false;
  }
  // The file is compared under its unique temporary name, so walks that run at the same time
  // (a drive arriving during a scan) never read each other's icons; it is removed on return.
  std::string code = written ? FileCode(ctx_.machine(), work.temp_path()) : "";
  return !code.empty() && ContainsNoCase(ctx_.folder_icon_codes, code);
}

bool IsFolderIconExe(const Context& ctx, std::string_view path) {
  return FolderIconTest(ctx).IsFolderIconExe(path);
}

}  // namespace tvx

// A test machine with a program folder for the settings, language and password tests: the
// shipped language files in its Lang folder, a scripted user, and a private per-user settings
// folder.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/context.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace tvx::testing {

// Sets an environment variable until destroyed.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Makes a folder unwritable until destroyed: mode 0555, and for root (whom modes do not stop)
// the immutable flag.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    chmod(path_.c_str(), 0555);
    if (geteuid() == 0) SetImmutable(true);
  }
  ~ReadOnlyFolder() {
    if (geteuid() == 0) SetImmutable(false);
    chmod(path_.c_str(), 0755);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

 private:
  void SetImmutable(bool on) {
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    close(fd);
  }
  std::string path_;
};

inline std::string ShippedLanguageFile(const std::string& name) {
  return std::string(TVX_SOURCE_DIR) + "/resources/lang/" + name;
}

struct ConfigEnv {
  explicit ConfigEnv(const std::string& language_id = "0x0804", bool with_lang_folder = true)
      : test_machine({{'C', DRIVE_FIXED}}, "[System]\nLanguageId=" + language_id + "\n"),
        program_folder(test_machine.temp().MakeDir("prog") + "/"),
        xdg(test_machine.temp() / "xdg"),
        xdg_env("XDG_CONFIG_HOME", xdg),
        ctx(test_machine.machine(), ui, program_folder) {
    if (with_lang_folder) {
      std::filesystem::create_directories(program_folder + "Lang");
      for (const char* name : {"CHINESE_SIMPLIFIED.ini", "ENGLISH.ini"}) {
        std::filesystem::copy_file(ShippedLanguageFile(name), program_folder + "Lang/" + name);
      }
    }
  }

  Machine& machine() { return test_machine.machine(); }

  TestMachine test_machine;
  std::string program_folder;  // native, trailing '/'
  std::string xdg;             // the per-user settings root
  ScopedEnv xdg_env;
  ScriptedUi ui;
  Context ctx;
};

}  // namespace tvx::testing

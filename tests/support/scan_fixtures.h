// What the scanning tests share: the shipped definitions, the test files engines know, the real
// engine library, and a sink that records what a scan reports.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/scan_sink.h"
#include "base/text_list.h"

namespace tvx::testing {

// True when the native path names anything, a dangling link too.
bool PathExists(const std::string& native_path);

// The definition database of resources/definitions, as `tvx prepare` decrypts it.
std::string ShippedDefinitions();

// The EICAR test file, built from two halves so no source file is itself a find.
std::string Eicar();

// A zip whose one entry is marked encrypted: an engine can only say that it is.
std::string EncryptedZip();

// The real libclamav: the build's copy in the program folder, else the system's; "" when none.
std::string SystemEngineLibrary();

// Records what a scan reports; `on_progress` lets a test act in the middle of a walk.
class RecordingSink : public ScanSink {
 public:
  void OnProgress(const std::string& path) override;
  void OnFinding(const std::string& name, const std::string& path) override;
  void OnWalkEnded() override { ++walks_ended; }

  std::function<void(const std::string&)> on_progress;
  TextList progress;
  std::map<std::string, std::string> findings;  // path -> name
  int walks_ended = 0;
};

}  // namespace tvx::testing

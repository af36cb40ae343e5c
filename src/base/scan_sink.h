// Where long scans report progress and findings. A null sink ("window 0") is allowed by callers.
#pragma once

#include <string>

namespace tvx {

class ScanSink {
 public:
  virtual ~ScanSink() = default;
  // The path being examined now.
  virtual void OnProgress(const std::string& path) = 0;
  // A finding: the engine's or the program's name for it and the file's path.
  virtual void OnFinding(const std::string& name, const std::string& path) = 0;
  // The folder walk has ended (normally or by the stop request).
  virtual void OnWalkEnded() = 0;
};

}  // namespace tvx

// The numbers of the messages of the language files ([strings] of Lang/<LANGUAGE>.ini), by
// name: the one table the core and its faces look them up by.
#pragma once

#include <string>

#include "config/language.h"

namespace tvx {

enum class Msg : int {
  kRepairDone = 3,
  kRepairNothingTicked = 4,
  kSampleSent = 5,
  kTitle = 7,  // the product name, the caption of every message box
  kImmunized = 9,
  kImmunityRemoved = 11,
  kSettingsSaved = 12,
  kProcessesEnded = 13,
  kUploadListEmpty = 15,
  kHideTrayIcon = 19,
  kNoConnection = 20,
  kNothingDetected = 21,
  kEnterPassword = 28,
  kWrongPassword = 29,
  kPasswordRemoved = 31,
  kPasswordSet = 32,
  kPasswordsDiffer = 33,
  kCurrentPasswordWrong = 34,
  kStopScan = 36,
  kScanning = 37,
  kLocationMemory = 38,
  kRemoved = 39,
  kScanFoundSome = 41,
  kLocationLocalDisk = 42,
  kLocationRemovableDrive = 43,
  kScanFoundNothing = 44,
  kCleanDrive = 53,  // "The drive just plugged in, " + letter + kCleanDriveEnd
  kCleanDriveEnd = 54,
  kRunsInBackground = 56,
  kUnlockTip = 58,
  kUnlocked = 59,
  kImmunizeFailed = 60,
  kSystemProcess = 61,
  kTrustedProcess = 62,
  kUnknownProcess = 63,
  kStartScan = 68,
  kHelpFile = 71,
  kAlreadyRunning = 74,
  kProductName = 75,
  kDeleted = 76,  // precedes each entry of a removal report
  kDetectedFile = 81,
  kChooseCopyFolder = 83,
  kRecoveryDone = 84,
};

inline std::string GetLangString(const Context& ctx, Msg message) {
  return GetLangString(ctx, static_cast<int>(message));
}

}  // namespace tvx

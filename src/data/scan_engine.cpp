/*
 * Sets up the scanning engine at start-up and splits comma texts from the definitions.
 * InitScanEngine creates a TClamAV through CreateScanEngine and refills ctx.folder_icon_codes from
 * ParseCommaText over one definition entry. StartScanEngine then activates the engine and reports
 * load failures through the Ui.
 */
#include "data/scan_engine.h"

#include "base/context.h"
#include "base/ui.h"
#include "data/clamav.h"
#include "data/definition_files.h"
#include "data/definitions.h"
#include "platform/machine.h"

namespace tvx {
namespace {

// The message number of the application title.
constexpr int kTitleMessage = 75;

bool IsBlank(char c) {
  auto byte = static_cast<unsigned char>(c);
  // NUL is excluded on purpose: it is not a blank but ends ParseCommaText.
  return byte >= 1 && byte <= ' ';
}

void SkipBlanks(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
}

// A quoted item from the opening quote at `pos`; an unclosed quote runs to the end.
std::string TakeQuoted(std::string_view text, size_t& pos) {
  std::string item;
  ++pos;
  while (pos < text.size()) {
    if (text[pos] == '"') {
      // A doubled quote is one literal quote, so "a""b" yields a"b.
      if (pos + 1 < text.size() && text[pos + 1] == '"') {
        item += '"';
        pos += 2;
        continue;
      }
      ++pos;
      break;
    }
    item += text[pos++];
  }
  return item;
}

}  // namespace

TextList ParseCommaText(std::string_view text) {
  TextList items;
  size_t pos = 0;
  SkipBlanks(text, pos);
  // Example: a, "b""c" d,,e yields a, b"c, d, an empty item and e. The item after ",," is empty
  // because the unquoted loop stops at once on ','.
  while (pos < text.size() && text[pos] != '\0') {
    if (text[pos] == '"') {
      items.push_back(TakeQuoted(text, pos));
    } else {
      size_t start = pos;
      while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != ',' && text[pos] != '\0') {
        ++pos;
      }
      items.emplace_back(text.substr(start, pos - start));
    }
    SkipBlanks(text, pos);
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      SkipBlanks(text, pos);
    }
  }
  return items;
}

std::shared_ptr<TClamAV> CreateScanEngine(const std::string& program_folder,
                                          const std::string& native_temp_folder) {
  auto engine = std::make_shared<TClamAV>(program_folder + kEngineLibraryName);
  engine->SetDBDir(native_temp_folder + std::string(kDataFolderName) + "/");
  engine->SetTempDir(native_temp_folder);
  engine->set_scan_size_limit(kScanSizeLimit);
  return engine;
}

void StartScanEngine(TClamAV& engine, Ui& ui, const std::string& caption) {
  MessageRequest message;
  message.caption = caption;
  message.icon = MsgIcon::kNone;
  // A missing library returns before activation. Missing signatures are only reported, and the
  // engine stays active.
  if (!engine.library_loaded()) {
    message.text = kLibraryFailedMessage;
    ui.ShowMessage(message);
    return;
  }
  engine.SetActive(true);
  if (engine.signature_count() == 0) {
    message.text = kSignaturesFailedMessage;
    ui.ShowMessage(message);
  }
}

void InitScanEngine(Context& ctx) {
  ctx.engine = CreateScanEngine(ctx.program_folder(), ctx.machine().NativeTempFolder());
  // An empty code never names an icon: the code of a program without one is empty too.
  ctx.folder_icon_codes.clear();
  for (std::string& code : ParseCommaText(ReadDefinition(ctx, "FolderVirus", "FolderList", ""))) {
    if (!code.empty()) ctx.folder_icon_codes.push_back(std::move(code));
  }
  auto title = ctx.messages.find(kTitleMessage);
  // Without message 75 the caption falls back to a fixed title.
  StartScanEngine(*ctx.engine, ctx.ui(), title != ctx.messages.end() ? title->second : "Tornavex");
}

}  // namespace tvx

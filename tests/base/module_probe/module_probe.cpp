// A probe built into a shared object together with the library's layers:
// answers module-identity questions from inside that object, where the
// loader names the shared object rather than the test program.
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include "base/os/module_identity.h"
#include "base/os/module_info_client.h"
#include "base/os/module_info_service.h"
#include "base/registry/interface_registry.h"
#include "base/version/module_file.h"
#include "rtl/text_encoding.h"

namespace {

// Gets an accessor through GetModuleInfoAccessor and hands it to `ask`, so each accessor question
// below only names which accessor method fills the text.
std::string AccessorAnswer(void (*ask)(base::IModuleInfoAccessor&, std::string&)) {
  base::InterfaceRef<base::IModuleInfoAccessor> accessor;
  base::GetModuleInfoAccessor(accessor);
  std::string text;
  ask(*accessor.get(), text);
  return text;
}

// Maps a question name to the library call that answers it. Path answers that come back as UTF-16
// are converted to UTF-8. An unknown name throws, and the exported entry point turns that into -1.
std::string Answer(const std::string& question) {
  std::string text;
  std::u16string wide;
  if (question == "LibraryPath") {
    base::GetLibraryPath(text, false);
  } else if (question == "LibraryName") {
    base::GetLibraryPath(text, true);
  } else if (question == "OwnModuleFileName") {
    base::GetOwnModuleFileName(wide);
    text = rtl::Utf16ToUtf8(wide);
  } else if (question == "OwnModuleDir") {
    base::GetOwnModuleDir(wide);
    text = rtl::Utf16ToUtf8(wide);
  } else if (question == "DlInfoFileName") {
    rtl::LoadedObjectRecord record;
    base::GetOwnModuleDlInfo(record);
    // A null file name in the record is answered as an empty string rather than being copied.
    text = record.file_name != nullptr ? record.file_name : "";
  } else if (question == "ModuleFileName") {
    base::ModuleFileName(text, false);
  } else if (question == "ModuleFileNameOnly") {
    base::ModuleFileName(text, true);
  } else if (question == "ModuleDirectory") {
    base::ModuleDirectory(text);
  } else if (question == "ModuleVersion") {
    base::ModuleVersion(text);
  } else if (question == "Platform") {
    text = AccessorAnswer([](base::IModuleInfoAccessor& a, std::string& s) { a.GetPlatform(s); });
  } else if (question == "OSName") {
    text = AccessorAnswer([](base::IModuleInfoAccessor& a, std::string& s) { a.GetOSName(s, false); });
  } else if (question == "OSNameShort") {
    text = AccessorAnswer([](base::IModuleInfoAccessor& a, std::string& s) { a.GetOSName(s, true); });
  } else if (question == "Version") {
    text = AccessorAnswer([](base::IModuleInfoAccessor& a, std::string& s) { a.GetVersion(s); });
  } else if (question == "FileVersion") {
    text = AccessorAnswer([](base::IModuleInfoAccessor& a, std::string& s) { a.GetFileVersion(s); });
  } else if (question == "TwoAccessorsDistinct") {
    base::InterfaceRef<base::IModuleInfoAccessor> first;
    base::InterfaceRef<base::IModuleInfoAccessor> second;
    base::GetModuleInfoAccessor(first);
    base::GetModuleInfoAccessor(second);
    // The answer is "yes" only when both references are set and refer to different objects. Either
    // reference being empty, or both calls giving the same object, answers "no".
    text = first && second && first.get() != second.get() ? "yes" : "no";
  } else {
    throw std::invalid_argument("unknown question " + question);
  }
  return text;
}

}  // namespace

// Writes the answer to `question` into `answer` (NUL-terminated); 0 on
// success, -1 when it does not fit or the question fails.
extern "C" __attribute__((visibility("default"))) int QuenxaModuleProbe(const char* question, char* answer, int size) {
  // The registry and the module-info service are started on the first call only, even when several
  // threads probe at once. If the start throws, std::call_once leaves the flag unset, so a later
  // call tries again.
  static std::once_flag registered;
  try {
    std::call_once(registered, [] {
      base::InterfaceRegistryStart();
      base::ModuleInfoServiceStart();
    });
    const std::string text = Answer(question);
    // The size must leave room for the terminator. A 5-character answer needs a size of at least
    // 6: with size 5, 5 >= 5 returns -1 and nothing is written. Any size of zero or less always
    // refuses.
    if (static_cast<int>(text.size()) >= size) return -1;
    // The copy includes the NUL that c_str() guarantees, hence size() + 1.
    std::memcpy(answer, text.c_str(), text.size() + 1);
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

// Loads a built add-in into the platform double and prints the road of one
// call and of a failure, then the log the library wrote on the way (into a
// home folder of the demo's own, with the optional log switched on).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/addin_library.h"
#include "tests/platform/connection_double.h"
#include "tests/platform/host_values.h"
#include "tests/platform/memory_manager_double.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::ToUtf8;

// The line is passed as a "%s" argument, so a '%' inside the text prints literally.
void Say(const std::string& line) { std::printf("%s\n", line.c_str()); }

void ShowProperties(platform::IComponentBase& component, platform::MemoryManagerDouble& memory) {
  const long count = component.GetNProps();
  Say("GetNProps: " + std::to_string(count));
  for (long i = 0; i < count; ++i) {
    // Index 0 and index 1 ask for the property's two names; TakeAnsweredText takes the text the
    // component allocated through `memory`.
    const std::u16string name0 = platform::TakeAnsweredText(memory, component.GetPropName(i, 0));
    const std::u16string name1 = platform::TakeAnsweredText(memory, component.GetPropName(i, 1));
    platform::TVariant value;
    // The value is cleared before the call, so Describe gets a defined value even when
    // GetPropValue answers false.
    platform::ClearValue(value);
    const bool read = component.GetPropValue(i, &value);
    Say("  property " + std::to_string(i) + ": " + ToUtf8(name0) + " / " + ToUtf8(name1) + " = " +
        (read ? platform::Describe(value) : std::string("(GetPropValue answered false)")));
    // Each value is released here so that the memory double balances when RunLoaded checks its
    // faults.
    platform::ReleaseValue(memory, value);
  }
}

void CallWriteLog(platform::IComponentBase& component, platform::MemoryManagerDouble& memory) {
  const long method = component.FindMethod(u"ЗаписатьЛог");
  Say("FindMethod(\"ЗаписатьЛог\"): " + std::to_string(method));
  // A negative answer means no method by that name, and the rest of the call is skipped.
  if (method < 0) return;
  const long params = component.GetNParams(method);
  Say("GetNParams: " + std::to_string(params));
  for (long i = 0; i < params; ++i) {
    platform::TVariant def;
    platform::ClearValue(def);
    const bool has_default = component.GetParamDefValue(method, i, &def);
    Say("GetParamDefValue(" + std::to_string(i) + "): " + (has_default ? "true" : "false"));
  }
  Say("HasRetVal: " + std::string(component.HasRetVal(method) ? "true" : "false"));
  // A negative parameter count is clamped to an empty array.
  platform::ParamArray array(memory, params > 0 ? static_cast<std::size_t>(params) : 0);
  // Only as many parameters as the method declares are filled: with a count of 2, parameter 0 gets
  // the text and parameter 1 gets 5.
  if (array.count() > 0) platform::SetText(memory, array[0], u"Привет из платформы");
  if (array.count() > 1) platform::SetI4(array[1], 5);
  for (long i = 0; i < array.count(); ++i)
    Say("  parameter " + std::to_string(i) + ": " + platform::Describe(array[i]));
  platform::TVariant result;
  platform::ClearValue(result);
  const bool ok = component.CallAsFunc(method, &result, array.data(), array.count());
  Say("CallAsFunc(WriteLog): " + std::string(ok ? "true" : "false"));
  Say("  answer: " + platform::Describe(result));
  // The parameters are printed again to show whether the call changed them.
  for (long i = 0; i < array.count(); ++i)
    Say("  parameter " + std::to_string(i) + " after: " + platform::Describe(array[i]));
  platform::ReleaseValue(memory, result);
}

// The road of a failure: a parameter of a kind the library does not take.
void CallWriteLogFailing(platform::IComponentBase& component, platform::MemoryManagerDouble& memory) {
  // Parameter 0 carries only the VTYPE_R4 tag, while parameter 1 stays valid, so any failure comes
  // from the first parameter alone.
  platform::ParamArray array(memory, 2);
  platform::SetTypeOnly(array[0], platform::VTYPE_R4);
  platform::SetI4(array[1], 5);
  Say("  parameter 0: VTYPE_R4 (not taken by the library)");
  platform::TVariant result;
  platform::ClearValue(result);
  // Method 0 is called directly, without a FindMethod lookup.
  const bool ok = component.CallAsFunc(0, &result, array.data(), array.count());
  Say("CallAsFunc(WriteLog): " + std::string(ok ? "true" : "false"));
  platform::TVariant last_error;
  platform::ClearValue(last_error);
  // Property 0 is read and printed as the last error's description.
  component.GetPropValue(0, &last_error);
  Say("  LastErrorDescription: " + platform::Describe(last_error));
  platform::ReleaseValue(memory, last_error);
  platform::ReleaseValue(memory, result);
}

// Makes `home` the home folder, with a switch file that turns the log on.
void PrepareHome(const std::string& home) {
  // Pointing HOME at the temporary folder makes the library's log land where ShowLog looks.
  setenv("HOME", home.c_str(), 1);
  const std::string log_folder = home + "/.dovra/protection/log";
  // The folder is single-quoted for the shell, and mkdir -p creates every missing level.
  std::system(("mkdir -p '" + log_folder + "'").c_str());
  std::ofstream(log_folder + "/LogOptional.ini") << "DovraAddIn=1\n";
}

void CollectFiles(const std::string& folder, std::vector<std::string>& files) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  // The walk descends into subfolders, skips any entry that stat cannot read, and keeps only names
  // longer than ".log" that end with it.
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      CollectFiles(path, files);
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
      files.push_back(path);
    }
  }
  closedir(dir);
}

void ShowLog(const std::string& home) {
  std::vector<std::string> files;
  CollectFiles(home + "/.dovra/protection/log", files);
  for (const std::string& file : files) {
    // Cutting home.size() + 1 characters drops the home prefix and its slash; home "/tmp/x" and
    // file "/tmp/x/.dovra/protection/log/a.log" print as ".dovra/protection/log/a.log".
    Say("---- log " + file.substr(home.size() + 1));
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // printf "%s" stops at the first NUL byte in the log text.
    std::printf("%s", text.str().c_str());
  }
}

int RunLoaded(const char* path) {
  platform::AddInLibrary library(path);
  Say("loaded " + std::string(path));
  Say("GetAttachType: " + std::to_string(library.AttachType()));
  const std::u16string names = library.ClassNames();
  Say("GetClassNames: \"" + ToUtf8(names) + "\"");

  // The memory and connection doubles are declared outside the block, so they outlive the
  // component and can still be inspected after DestroyObject.
  platform::MemoryManagerDouble memory;
  platform::ConnectionDouble connection(&memory);
  {
    platform::CreatedComponent component(library, u"CServer");
    Say("GetClassObject(\"CServer\"): " + std::to_string(component.answer()));
    if (!component) {
      Say("no class CServer");
      return 0;
    }
    platform::IComponentBase& c = *component.get();
    // Init receives the connection before setMemManager hands over the memory double.
    Say("Init: " + std::string(c.Init(&connection) ? "true" : "false"));
    Say("setMemManager: " + std::string(c.setMemManager(&memory) ? "true" : "false"));
    Say("GetInfo: " + std::to_string(c.GetInfo()));
    char16_t* extension = nullptr;
    // The extension name comes back in platform memory, which TakeAnsweredText frees after
    // reading.
    const bool registered = c.RegisterExtensionAs(&extension);
    Say("RegisterExtensionAs: " + std::string(registered ? "true" : "false") + " \"" +
        ToUtf8(platform::TakeAnsweredText(memory, extension)) + "\"");
    ShowProperties(c, memory);
    CallWriteLog(c, memory);
    Say("---- the road of a failure");
    CallWriteLogFailing(c, memory);
    c.Done();
    Say("Done");
    Say("DestroyObject: " + std::to_string(component.Destroy()));
  }
  for (const platform::AddErrorCall& error : connection.Errors()) {
    Say("AddError(" + std::to_string(error.wcode) + ", \"" + ToUtf8(error.source.text) + "\", \"" +
        ToUtf8(error.descr.text) + "\", " + std::to_string(error.scode) + ")");
  }
  const std::string faults = memory.Faults();
  Say(faults.empty() ? "platform memory balanced" : "platform memory faults:\n" + faults);
  // Unbalanced platform memory makes the demo exit with 1.
  return faults.empty() ? 0 : 1;
}

int Run(const char* path) {
  const testing_support::ScopedTempDir home;
  PrepareHome(home.path());
  int answer = 1;
  try {
    answer = RunLoaded(path);
  } catch (...) {
    ShowLog(home.path());
    throw;
  }
  ShowLog(home.path());
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <add-in .so>\n", argv[0]);
    // A wrong argument count exits with 2, separate from a run failure.
    return 2;
  }
  try {
    return Run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

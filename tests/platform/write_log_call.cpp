/*
 * Makes one WriteLog call on a fresh CServer with its own memory manager and connection, the text
 * being the first of two parameters.
 */
#include "tests/platform/write_log_call.h"

#include "tests/platform/connection_double.h"
#include "tests/platform/host_values.h"
#include "tests/platform/memory_manager_double.h"

namespace platform {

bool CallWriteLog(const AddInLibrary& library, std::u16string_view text) {
  MemoryManagerDouble memory;
  ConnectionDouble connection(&memory);
  CreatedComponent server(library, u"CServer");
  if (!server) return false;
  server->Init(&connection);
  server->setMemManager(&memory);
  ParamArray params(memory, 2);
  SetText(memory, params[0], text);
  TVariant result;
  ClearValue(result);
  // CallAsFunc's answer becomes the result, and the result value is released through the same
  // memory manager before it is returned.
  const bool answer = server->CallAsFunc(0, &result, params.data(), params.count());
  ReleaseValue(memory, result);
  return answer;
}

}  // namespace platform

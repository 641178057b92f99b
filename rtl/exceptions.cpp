#include "rtl/exceptions.h"

#include <cstring>

#include "rtl/format.h"

namespace rtl {

void RaiseAssertion(const std::string& message, const char* file, int line) {
  throw EAssertionFailed(Format("%s (%s, line %d)", {message, file ? file : "", line}));
}

std::string SysErrorMessage(int error) {
  char buffer[256];
  // GNU strerror_r answers a pointer that may or may not be `buffer`.
  return strerror_r(error, buffer, sizeof buffer);
}

std::string ExceptionText(const Exception& e) { return std::string(e.ClassName()) + ": " + e.Message(); }

}  // namespace rtl

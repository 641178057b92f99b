/*
 * Throws assertion failures tagged with their file and line, and renders any exception as its
 * class name and message.
 */
#include "rtl/Exceptions.h"

#include "rtl/Format.h"

namespace rtl {

void RaiseAssertion(const std::string& message, const char* file, int line) {
  throw EAssertionFailed(Format("%s (%s, line %d)", {message, file ? file : "", line}));
}

std::string ExceptionText(const Exception& e) {
  return std::string(e.ClassName()) + ": " + e.Message();
}

}  // namespace rtl

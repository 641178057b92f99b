/*
 * Keeps up to three UTF-16 copies made through the memory manager and frees every stored one in
 * the destructor; Keep frees and refuses a fourth.
 */
#include "addin/framework/host_text_copies.h"

#include "addin/framework/value_conversion.h"
#include "rtl/exceptions.h"

namespace addin {

namespace {

constexpr char kCopiesFullMessage[] = "HostTextCopies holds at most 3 texts";

}  // namespace

HostTextCopies::~HostTextCopies() {
  for (std::size_t i = 0; i < count_; ++i) FreeHostMemory(manager_, copies_[i]);
}

char16_t* HostTextCopies::Add(std::string_view utf8) { return Keep(AnsiToHostString(manager_, utf8)); }

char16_t* HostTextCopies::Add(std::u16string_view text) { return Keep(UnicodeToHostString(manager_, text)); }

char16_t* HostTextCopies::Keep(char16_t* copy) {
  if (count_ == copies_.size()) {
    // The copy is never stored, so it is freed here before the assertion raises, or it would leak.
    FreeHostMemory(manager_, copy);
    rtl::RaiseAssertion(kCopiesFullMessage, __FILE__, __LINE__);
  }
  copies_[count_++] = copy;
  return copy;
}

}  // namespace addin

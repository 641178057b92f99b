// The platform's types as the library sees them: the tagged value, its type
// codes, the memory manager and the connection. The platform is a C++ host
// on the Itanium ABI: its objects are called through their first word's
// table, the object first; numbers the library passes are at the width of
// the platform's C `long`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace addin {

// The platform's tagged value. The value area is as large as the C
// library's struct tm (56 bytes on x86-64, 44 on i386); i386 aligns the
// record to 4 bytes.
struct _tVariant {
  static constexpr std::size_t kValueAreaSize = sizeof(void*) == 8 ? 56 : 44;
  unsigned char value[kValueAreaSize];
  std::uint32_t cbElements;
  std::uint16_t vt;
};
using PtVariant = _tVariant*;
using tVariantArray = _tVariant*;

#if defined(__x86_64__)
static_assert(sizeof(_tVariant) == 64 && offsetof(_tVariant, cbElements) == 56 && offsetof(_tVariant, vt) == 60);
#elif defined(__i386__)
static_assert(sizeof(_tVariant) == 52 && offsetof(_tVariant, cbElements) == 44 && offsetof(_tVariant, vt) == 48);
static_assert(alignof(_tVariant) == 4);
#else
#error "only the x86-64 and i386 builds exist"
#endif

// ENUMVAR: the type codes of _tVariant::vt.
enum ENUMVAR : std::uint16_t {
  VTYPE_EMPTY = 0,
  VTYPE_NULL = 1,
  VTYPE_I2 = 2,
  VTYPE_I4 = 3,
  VTYPE_R4 = 4,
  VTYPE_R8 = 5,
  VTYPE_DATE = 6,
  VTYPE_TM = 7,
  VTYPE_PSTR = 8,
  VTYPE_INTERFACE = 9,
  VTYPE_ERROR = 10,
  VTYPE_BOOL = 11,
  VTYPE_VARIANT = 12,
  VTYPE_I1 = 13,
  VTYPE_UI1 = 14,
  VTYPE_UI2 = 15,
  VTYPE_UI4 = 16,
  VTYPE_I8 = 17,
  VTYPE_UI8 = 18,
  VTYPE_INT = 19,
  VTYPE_UINT = 20,
  VTYPE_HRESULT = 21,
  VTYPE_PWSTR = 22,
  VTYPE_BLOB = 23,
  VTYPE_CLSID = 24,
  VTYPE_STR_BLOB = 4095,
  VTYPE_ILLEGALMASKED = 4095,
  VTYPE_TYPEMASK = 4095,
  VTYPE_VECTOR = 4096,
  VTYPE_ARRAY = 8192,
  VTYPE_BYREF = 16384,
  VTYPE_RESERVED = 32768,
  VTYPE_ILLEGAL = 65535,
};

// The platform's memory manager. Entries 0 and 1 (destructors) are never
// called.
class IMemoryManager {
 public:
  virtual ~IMemoryManager() = default;
  virtual bool AllocMemory(void** mem, unsigned long size) = 0;
  virtual void FreeMemory(void** mem) = 0;
};

// The platform's connection, all thirteen entries in table order; the
// library calls AddError, ExternalEvent and GetInterface.
class IAddInDefBase {
 public:
  virtual ~IAddInDefBase() = default;
  virtual bool AddError(unsigned short wcode, const char16_t* source, const char16_t* descr, long scode) = 0;
  virtual bool Read(char16_t* prop_name, _tVariant* value, long* err_code, char16_t** err_descriptor) = 0;
  virtual bool Write(char16_t* prop_name, _tVariant* value) = 0;
  virtual bool RegisterProfileAs(char16_t* profile_name) = 0;
  virtual bool SetEventBufferDepth(long depth) = 0;
  virtual long GetEventBufferDepth() = 0;
  virtual bool ExternalEvent(char16_t* source, char16_t* message, char16_t* data) = 0;
  virtual void CleanEventBuffer() = 0;
  virtual bool SetStatusLine(char16_t* status_line) = 0;
  virtual void ResetStatusLine() = 0;
  virtual void* GetInterface(long number) = 0;
};

// The library's 32-bit numbers at the boundary: the low half of what comes
// in, sign-extended on the way out.
inline std::int32_t FromHostNumber(long number) noexcept { return static_cast<std::int32_t>(number); }
inline long ToHostNumber(std::int32_t number) noexcept { return static_cast<long>(number); }

}  // namespace addin

namespace addin {

// Calls into the platform's objects. Their dynamic types are the
// platform's, unknown to this library's type information, so the
// sanitizer's dynamic-type check is off for exactly these calls.
__attribute__((no_sanitize("vptr"))) inline bool HostAllocMemory(IMemoryManager* manager, void** mem,
                                                                 unsigned long size) {
  return manager->AllocMemory(mem, size);
}
__attribute__((no_sanitize("vptr"))) inline void HostFreeMemory(IMemoryManager* manager, void** mem) {
  manager->FreeMemory(mem);
}
__attribute__((no_sanitize("vptr"))) inline bool HostAddError(IAddInDefBase* connection, unsigned short wcode,
                                                              const char16_t* source, const char16_t* descr,
                                                              long scode) {
  return connection->AddError(wcode, source, descr, scode);
}
__attribute__((no_sanitize("vptr"))) inline bool HostExternalEvent(IAddInDefBase* connection, char16_t* source,
                                                                   char16_t* message, char16_t* data) {
  return connection->ExternalEvent(source, message, data);
}
__attribute__((no_sanitize("vptr"))) inline void* HostGetInterface(IAddInDefBase* connection, long number) {
  return connection->GetInterface(number);
}

}  // namespace addin

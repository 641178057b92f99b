// The platform's side of the add-in boundary, as a C++ host compiled by
// another compiler sees it: abstract classes called through genuine Itanium
// virtual dispatch, the platform's tagged value and its memory manager and
// connection. Numbers are the platform's C `long`; texts are char16_t.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The platform's tagged value: a value area, an element count and a type
// code. The value area is as large as the C library's struct tm.
struct TVariant {
  static constexpr std::size_t kValueAreaSize = sizeof(void*) == 8 ? 56 : 44;
  unsigned char value[kValueAreaSize];
  std::uint32_t cbElements;
  std::uint16_t vt;
};

#if defined(__x86_64__)
static_assert(sizeof(TVariant) == 64);
static_assert(offsetof(TVariant, cbElements) == 56);
static_assert(offsetof(TVariant, vt) == 60);
#elif defined(__i386__)
static_assert(sizeof(TVariant) == 52);
static_assert(offsetof(TVariant, cbElements) == 44);
static_assert(offsetof(TVariant, vt) == 48);
static_assert(alignof(TVariant) == 4);
#else
#error "only the x86-64 and i386 builds exist"
#endif

// Type codes of TVariant::vt.
enum : std::uint16_t {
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
  VTYPE_ILLEGAL = 65535,
};

// The platform's memory manager: texts and blocks handed to the platform
// come from here and belong to the platform afterwards.
class IMemoryManager {
 public:
  virtual ~IMemoryManager() {}
  virtual bool AllocMemory(void** mem, unsigned long size) = 0;
  virtual void FreeMemory(void** mem) = 0;
};

// The platform's connection object, in its table order.
class IAddInDefBase {
 public:
  virtual ~IAddInDefBase() {}
  virtual bool AddError(unsigned short wcode, const char16_t* source, const char16_t* descr, long scode) = 0;
  virtual bool Read(char16_t* prop_name, TVariant* value, long* err_code, char16_t** err_descriptor) = 0;
  virtual bool Write(char16_t* prop_name, TVariant* value) = 0;
  virtual bool RegisterProfileAs(char16_t* profile_name) = 0;
  virtual bool SetEventBufferDepth(long depth) = 0;
  virtual long GetEventBufferDepth() = 0;
  virtual bool ExternalEvent(char16_t* source, char16_t* message, char16_t* data) = 0;
  virtual void CleanEventBuffer() = 0;
  virtual bool SetStatusLine(char16_t* status_line) = 0;
  virtual void ResetStatusLine() = 0;
  virtual void* GetInterface(long number) = 0;
};

// The three interfaces of a component, in the order of its table pointers.
class IInitDone {
 public:
  virtual ~IInitDone() {}
  virtual bool Init(void* connection) = 0;
  virtual bool setMemManager(void* manager) = 0;
  virtual long GetInfo() = 0;
  virtual void Done() = 0;
};

class ILanguageExtender {
 public:
  virtual ~ILanguageExtender() {}
  virtual bool RegisterExtensionAs(char16_t** extension_name) = 0;
  virtual long GetNProps() = 0;
  virtual long FindProp(const char16_t* name) = 0;
  virtual const char16_t* GetPropName(long prop_num, long alias) = 0;
  virtual bool GetPropValue(long prop_num, TVariant* value) = 0;
  virtual bool SetPropValue(long prop_num, TVariant* value) = 0;
  virtual bool IsPropReadable(long prop_num) = 0;
  virtual bool IsPropWritable(long prop_num) = 0;
  virtual long GetNMethods() = 0;
  virtual long FindMethod(const char16_t* name) = 0;
  virtual const char16_t* GetMethodName(long method_num, long alias) = 0;
  virtual long GetNParams(long method_num) = 0;
  virtual bool GetParamDefValue(long method_num, long param_num, TVariant* value) = 0;
  virtual bool HasRetVal(long method_num) = 0;
  virtual bool CallAsProc(long method_num, TVariant* params, long count) = 0;
  virtual bool CallAsFunc(long method_num, TVariant* result, TVariant* params, long count) = 0;
};

class ILocale {
 public:
  virtual ~ILocale() {}
  virtual void SetLocale(const char16_t* locale) = 0;
};

// What the platform's object pointer designates.
class IComponentBase : public IInitDone, public ILanguageExtender, public ILocale {
 public:
  ~IComponentBase() override {}
};

// The four exports, as the platform resolves them.
using GetClassNamesFn = const char16_t* (*)();
using GetClassObjectFn = long (*)(const char16_t* class_name, IComponentBase** object);
using DestroyObjectFn = long (*)(IComponentBase** object);
using GetAttachTypeFn = int (*)();

}  // namespace platform

/*
 * Builds and frees the header object the platform holds for a component, and supplies the plain
 * functions its three tables point to. GetNativeComponentObjectHeader fills the back-pointer words
 * with the component and copies 26 entry addresses into words 8..33. It then points each interface
 * word at its own table inside the same header. Each entry runs through Guarded, which holds
 * cancellation off and finds the component from the interface word. It narrows the platform's long
 * arguments to 32 bits and calls the component's operation of that name. On any exception it logs
 * the failure and answers a neutral value: false, 0, -1 or null.
 */
#include "addin/abi/object_header.h"

#include <new>
#include <string>

#include "addin/abi/cancellation_hold.h"
#include "addin/framework/value_conversion.h"
#include "base/log/log_front.h"

namespace addin {

namespace {

// The component of the interface word the platform called through.
TCustomNativeComponent* ComponentOf(void* self) noexcept {
  // self is the address of interface word 0, 1 or 2, and four words on lies the matching
  // back-pointer, e.g. LocaleIntf at word 2 pairs with LocaleComponent at word 6.
  return *reinterpret_cast<TCustomNativeComponent**>(static_cast<void**>(self) + 4);
}

void LogEntryFailure(const char* operation) noexcept {
  try {
    base::LogWriteText("Exception: AddInLib." + std::string(operation) + " - " + GetExceptionMessage(), base::llError);
  } catch (...) {
  }
}

// No failure leaves an entry: it is logged and the entry answers neutrally.
// No cancel of the calling thread takes effect inside it either.
template <class R, class Call>
R Guarded(const char* operation, R neutral, Call&& call) noexcept {
  // The hold is made before the try, so cancellation also stays off while a failure is being
  // logged.
  const CancellationHold hold;
  try {
    return call();
  } catch (...) {
    LogEntryFailure(operation);
    return neutral;
  }
}

bool EntryInit(void* self, void* connection) noexcept {
  // The connection comes in untyped and is taken as the platform's IAddInDefBase.
  return Guarded("Init", false, [&] { return ComponentOf(self)->Init(static_cast<IAddInDefBase*>(connection)); });
}

bool EntrySetMemManager(void* self, void* manager) noexcept {
  return Guarded("setMemManager", false,
                 [&] { return ComponentOf(self)->setMemManager(static_cast<IMemoryManager*>(manager)); });
}

long EntryGetInfo(void* self) noexcept {
  // ToHostNumber sign-extends the component's 32-bit count to the platform's long width.
  return Guarded("GetInfo", 0L, [&] { return ToHostNumber(ComponentOf(self)->GetInfo()); });
}

void EntryDone(void* self) noexcept {
  // Guarded needs a value type, so void entries return a dummy 0 that is discarded.
  Guarded("Done", 0, [&] {
    ComponentOf(self)->Done();
    return 0;
  });
}

bool EntryRegisterExtensionAs(void* self, char16_t** extension_name) noexcept {
  return Guarded("RegisterExtensionAs", false, [&] { return ComponentOf(self)->RegisterExtensionAs(extension_name); });
}

long EntryGetNProps(void* self) noexcept {
  return Guarded("GetNProps", 0L, [&] { return ToHostNumber(ComponentOf(self)->GetNProps()); });
}

long EntryFindProp(void* self, const char16_t* name) noexcept {
  // A failure answers -1 rather than 0, since 0 is a valid member number (numbering starts at 0 in
  // registration order).
  return Guarded("FindProp", -1L, [&] { return ToHostNumber(ComponentOf(self)->FindProp(name)); });
}

const char16_t* EntryGetPropName(void* self, long number, long alias) noexcept {
  // The explicit return type makes the lambda's result match R, which is deduced from the null
  // neutral value as const char16_t*.
  return Guarded("GetPropName", static_cast<const char16_t*>(nullptr), [&]() -> const char16_t* {
    // FromHostNumber keeps only the low 32 bits, e.g. a long of 0x100000002 on x86-64 arrives as
    // 2.
    return ComponentOf(self)->GetPropName(FromHostNumber(number), FromHostNumber(alias));
  });
}

bool EntryGetPropValue(void* self, long number, _tVariant* value) noexcept {
  return Guarded("GetPropValue", false, [&] { return ComponentOf(self)->GetPropValue(FromHostNumber(number), value); });
}

bool EntrySetPropValue(void* self, long number, _tVariant* value) noexcept {
  return Guarded("SetPropValue", false, [&] { return ComponentOf(self)->SetPropValue(FromHostNumber(number), value); });
}

bool EntryIsPropReadable(void* self, long number) noexcept {
  return Guarded("IsPropReadable", false, [&] { return ComponentOf(self)->IsPropReadable(FromHostNumber(number)); });
}

bool EntryIsPropWritable(void* self, long number) noexcept {
  return Guarded("IsPropWritable", false, [&] { return ComponentOf(self)->IsPropWritable(FromHostNumber(number)); });
}

long EntryGetNMethods(void* self) noexcept {
  return Guarded("GetNMethods", 0L, [&] { return ToHostNumber(ComponentOf(self)->GetNMethods()); });
}

long EntryFindMethod(void* self, const char16_t* name) noexcept {
  return Guarded("FindMethod", -1L, [&] { return ToHostNumber(ComponentOf(self)->FindMethod(name)); });
}

const char16_t* EntryGetMethodName(void* self, long number, long alias) noexcept {
  return Guarded("GetMethodName", static_cast<const char16_t*>(nullptr), [&]() -> const char16_t* {
    return ComponentOf(self)->GetMethodName(FromHostNumber(number), FromHostNumber(alias));
  });
}

long EntryGetNParams(void* self, long number) noexcept {
  return Guarded("GetNParams", 0L, [&] { return ToHostNumber(ComponentOf(self)->GetNParams(FromHostNumber(number))); });
}

bool EntryGetParamDefValue(void* self, long method, long param, _tVariant* value) noexcept {
  return Guarded("GetParamDefValue", false, [&] {
    return ComponentOf(self)->GetParamDefValue(FromHostNumber(method), FromHostNumber(param), value);
  });
}

bool EntryHasRetVal(void* self, long number) noexcept {
  return Guarded("HasRetVal", false, [&] { return ComponentOf(self)->HasRetVal(FromHostNumber(number)); });
}

bool EntryCallAsProc(void* self, long number, _tVariant* params, long count) noexcept {
  // The parameter count is narrowed the same way as the method number.
  return Guarded("CallAsProc", false,
                 [&] { return ComponentOf(self)->CallAsProc(FromHostNumber(number), params, FromHostNumber(count)); });
}

bool EntryCallAsFunc(void* self, long number, _tVariant* result, _tVariant* params, long count) noexcept {
  return Guarded("CallAsFunc", false, [&] {
    return ComponentOf(self)->CallAsFunc(FromHostNumber(number), result, params, FromHostNumber(count));
  });
}

void EntrySetLocale(void* self, const char16_t* locale) noexcept {
  Guarded("SetLocale", 0, [&] {
    ComponentOf(self)->SetLocale(locale);
    return 0;
  });
}

template <class F>
const void* Code(F* entry) noexcept {
  // Gives each entry's address as a plain table word, whatever the entry's signature.
  return reinterpret_cast<const void*>(entry);
}

}  // namespace

void HostDestructorStub(void*) noexcept {
  // The stub only logs, so a destructor call the platform makes through any table frees nothing;
  // the header and component end only through DestroyObject.
  const CancellationHold hold;
  base::LogWriteIndent(std::string_view("AddInLib._D1"), 0, base::llDebug);
}

TObjectHeader* GetNativeComponentObjectHeader(TCustomNativeComponent* component) {
  // new raises std::bad_alloc on failure, before the component is referenced anywhere.
  auto* header = new TObjectHeader;
  header->Reserved3 = nullptr;
  header->Reserved7 = nullptr;
  header->InitDoneComponent = component;
  header->LanguageExtenderComponent = component;
  header->LocaleComponent = component;
  header->OwnerComponent = component;

  // Words 8..33; entry 0 of the IInitDone table holds the stub as well, so
  // a stray destructor call through it is harmless.
  const void* const tables[26] = {
      Code(&HostDestructorStub),        // 8   IInitDone entry 0
      Code(&HostDestructorStub),        // 9   IInitDone entry 1
      Code(&EntryInit),                 // 10
      Code(&EntrySetMemManager),        // 11
      Code(&EntryGetInfo),              // 12
      Code(&EntryDone),                 // 13  also ILanguageExtender entry 0
      Code(&HostDestructorStub),        // 14  ILanguageExtender entry 1
      Code(&EntryRegisterExtensionAs),  // 15
      Code(&EntryGetNProps),            // 16
      Code(&EntryFindProp),             // 17
      Code(&EntryGetPropName),          // 18
      Code(&EntryGetPropValue),         // 19
      Code(&EntrySetPropValue),         // 20
      Code(&EntryIsPropReadable),       // 21
      Code(&EntryIsPropWritable),       // 22
      Code(&EntryGetNMethods),          // 23
      Code(&EntryFindMethod),           // 24
      Code(&EntryGetMethodName),        // 25
      Code(&EntryGetNParams),           // 26
      Code(&EntryGetParamDefValue),     // 27
      Code(&EntryHasRetVal),            // 28
      Code(&EntryCallAsProc),           // 29
      Code(&EntryCallAsFunc),           // 30  also ILocale entry 0
      Code(&HostDestructorStub),        // 31  ILocale entry 1
      Code(&EntrySetLocale),            // 32
      Code(&HostDestructorStub),        // 33
  };
  // Each entry goes to the header word at the same offset, Tables[i] being word i + 8.
  for (std::size_t i = 0; i < 26; ++i) header->Tables[i] = tables[i];

  // Subtracting 8 turns a word number into a Tables index, e.g. word 13 is Tables[5]. The
  // interface words point into the header itself, so the header must stay at the address it was
  // allocated at.
  header->InitDoneIntf = &header->Tables[kInitDoneTableWord - 8];
  header->LanguageExtenderIntf = &header->Tables[kLanguageExtenderTableWord - 8];
  header->LocaleIntf = &header->Tables[kLocaleTableWord - 8];
  return header;
}

// Only the header is freed; DestroyObject deletes OwnerComponent before calling this.
void FreeNativeComponentObjectHeader(TObjectHeader* header) noexcept { delete header; }

}  // namespace addin

/*
 * Implements the base component's half of the platform's add-in interface: method and property
 * registries, the lifecycle calls, property access and the method call path. Lookups such as
 * FindMethod, GetMethodName and GetNParams search the Methods and Properties vectors, and numbers
 * at or above 30000 go to the Ext virtuals instead. CallAsFunc and CallAsProc borrow a reused
 * parameter array, convert the platform's parameters into it, run CallMethod (handler or
 * CallMethodExt, with tracing) and write every parameter back; any failure becomes a false answer
 * plus an error report through the connection. The constructor registers property 0 and raises the
 * live-object count, and the destructor lowers it. Init stores Connection and setMemManager stores
 * MemoryManager, which the later calls read.
 */
#include "addin/framework/component_base.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

#include "addin/framework/class_registry.h"
#include "addin/framework/host_text_copies.h"
#include "addin/framework/value_conversion.h"
#include "base/log/log_front.h"
#include "rtl/case_fold.h"
#include "rtl/env.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"

namespace addin {

namespace {

// Method numbers from here up are extension methods (index = number - base).
constexpr std::int32_t kExtensionMethodBase = 30000;
// What GetInfo answers.
constexpr std::int32_t kNativeApiVersion = 2000;
// Error report codes of AddError.
constexpr unsigned short kAddErrorMessageCode = 1006;
// Status codes that HostAddError receives for a failed function and for a failed procedure.
constexpr std::int32_t kFunctionFailureStatusCode = 1000;
constexpr std::int32_t kProcedureFailureStatusCode = 1;
// The two names of property 0; ClearLastErrorDescription looks for the English one at index 0
// before it searches.
constexpr char kLastErrorDescriptionName[] = "LastErrorDescription";
constexpr char kLastErrorDescriptionRussianName[] = "ОписаниеПоследнейОшибки";
constexpr char kUndefinedMethodName[] = "Undefined";
constexpr char kDefaultComponentVersion[] = "0.0.0.0";
// Logged, then raised as an assertion, when a registered method has no handler.
constexpr char kMethodNotAssignedMessage[] = "mt_Call: Method (Mt.Mt) is not assigned!";
// Raised by ParamsIn when the count is positive but the array is null.
constexpr char kNullParamsMessage[] = "Не задан массив параметров";

using base::llDebug;
using base::llError;
using runtime::VarArrayData;
using runtime::Variant;

// Each of these ends in "[" and is completed by its caller: AddMethod and AddProperty append both
// names and "]", RaiseIndexOutOfRange appends the index and "]".
inline constexpr char kDuplicateMethodMessage[] = "Метод с указанным именем уже зарегистрирован. [";
inline constexpr char kDuplicatePropertyMessage[] = "Свойство с указанным именем уже зарегистрировано. [";
inline constexpr char kIndexOutOfRangeMessage[] = "Индекс за границами массива [";
inline constexpr char kPropertyWord[] = "Свойство \"";
inline constexpr char kPropertyMissingEnding[] = "\" не существует";
inline constexpr char kPropertyMissingEndingWithStop[] = "\" не существует.";
inline constexpr char kPropertyReadOnlyEnding[] = "\" запрещено к изменению.";
// UTF-16 twin of the English name, so ClearLastErrorDescription can compare without converting.
inline constexpr char16_t kLastErrorDescriptionName16[] = u"LastErrorDescription";

// Until a component clears it, member names are logged with every answer.
std::atomic<bool> g_log_member_names{true};

[[noreturn]] void RaiseIndexOutOfRange(std::int32_t index) {
  throw rtl::Exception(kIndexOutOfRangeMessage + std::to_string(index) + "]");
}

// Alias 0 picks Name1 and alias 1 picks Name2; any other alias, such as 2, gives an empty name
// rather than an error.
std::u16string AliasName(const std::u16string& name1, const std::u16string& name2, std::int32_t alias) {
  if (alias == 0) return name1;
  if (alias == 1) return name2;
  return {};
}

// The number an extension index stands for, and back; 32-bit wrap-around
// as the platform's numbers have it.
std::int32_t ExtensionIndex(std::int32_t number) {
  // Example: 30005 gives 5; 5 wraps to 4294937301 unsigned, read back as -29995.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) - kExtensionMethodBase);
}

// The unsigned compare counts negatives as extension numbers: -1 becomes 4294967295, which is at
// least 30000, and ExtensionIndex(-1) is -30001. CallMethod and GetMethodRecord compare signed
// instead.
bool IsExtensionNumberUnsigned(std::int32_t number) {
  return static_cast<std::uint32_t>(number) >= static_cast<std::uint32_t>(kExtensionMethodBase);
}

// "[Array of Byte]" and the like: the stand-in for a value without text.
std::string Placeholder(const Variant& value) {
  // Built as "[" + the type's text + "]".
  std::string text(1, '[');
  text += runtime::VarTypeAsText(value.VarType());
  text += ']';
  return text;
}

// The text form of a call's result for the trace; never raises.
std::string ResultText(const Variant& result) noexcept {
  // Null gives "unknown" and arrays give the placeholder. When AsString raises, the placeholder is
  // tried; if that raises too, the text is empty.
  try {
    if (result.IsNull()) return "unknown";
    if (result.IsArray()) return Placeholder(result);
    return result.AsString();
  } catch (...) {
    try {
      return Placeholder(result);
    } catch (...) {
      return {};
    }
  }
}

// ResultText appended in UTF-16; a text result goes in as it is stored.
void AppendResultText(std::u16string& out, const Variant& result) noexcept {
  try {
    // A stored UTF-16 text is appended directly, with no UTF-8 round trip.
    if (const std::u16string* text = result.StoredUString()) {
      out += *text;
      return;
    }
    out += rtl::Utf8ToUtf16(ResultText(result));
  } catch (...) {
    // The trace line goes without it.
  }
}

std::u16string AsciiToUtf16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// The platform's parameters as Variants into `args`, whose elements (left
// from an earlier call) lend their text storage. A count <= 0 means none.
// RAISES: kNullParamsMessage for a null array with a positive count; the
// conversion's failures.
void ParamsIn(const _tVariant* params, std::int32_t count, VarArrayData& args) {
  // Clearing on a count of zero or less keeps values from an earlier call out of the handler's
  // arguments.
  if (count <= 0) {
    args.clear();
    return;
  }
  if (params == nullptr) throw rtl::Exception(kNullParamsMessage);
  // resize keeps the existing elements, so the two-argument HostValueToVariant can write into
  // their kept text storage.
  args.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) HostValueToVariant(params[i], args[static_cast<std::size_t>(i)]);
}

// Every parameter goes back into the platform's array, changed or not, all
// or none: the values are built aside in `staged` first, and only once every
// block they need has come are the platform's old values freed and replaced.
// So a block the platform refuses leaves its array as it was passed: a false
// answer never hands back half-written parameters or a freed text.
// RAISES: as VariantToHostValue; the blocks built aside are freed then.
// `staged` holds only empty values between calls.
void ParamsOut(IMemoryManager* manager, const VarArrayData& args, _tVariant* params, std::vector<_tVariant>& staged) {
  // New slots start zeroed; existing ones are already empty, as the invariant on `staged`
  // requires.
  staged.resize(args.size(), _tVariant{});
  try {
    for (std::size_t i = 0; i < args.size(); ++i) VariantToHostValue(manager, args[i], &staged[i]);
  } catch (...) {
    // Every slot is cleared, including those the loop never reached, which are still empty.
    for (std::size_t i = 0; i < args.size(); ++i) ClearHostValue(manager, &staged[i]);
    throw;
  }
  // The platform's old values change places with the new ones and are freed.
  for (std::size_t i = 0; i < args.size(); ++i) {
    // After the swap, staged[i] holds the platform's old value, which is freed; the slot is left
    // empty, keeping the invariant. args.size() equals the count ParamsIn received, so no more
    // entries are written than were passed.
    std::swap(params[i], staged[i]);
    ClearHostValue(manager, &staged[i]);
  }
}

}  // namespace

// Relaxed order is enough: the flag guards no other data.
bool LogMemberNames() noexcept { return g_log_member_names.load(std::memory_order_relaxed); }
void SetLogMemberNames(bool on) noexcept { g_log_member_names.store(on, std::memory_order_relaxed); }

TCustomNativeComponent::TCustomNativeComponent(std::string_view type_name, std::u16string_view component_class_name)
    : type_name_(type_name), component_class_name_(component_class_name) {
  // Starts from an empty method list before property 0 is registered.
  ClearMethods();
  // Property 0 of every component. Registered before the count is raised:
  // a failure here leaves no destructor to lower it again.
  AddProperty(kLastErrorDescriptionRussianName, kLastErrorDescriptionName, true, runtime::OleVariant(u""));
  // Example: the first component built moves the count from 0 to 1, and the trace line shows
  // ObjectCount=1.
  const std::int32_t count = ChangeObjectCount(+1);
  if (base::LogWouldWrite(llDebug)) {
    base::LogWrite(Caption("Create"), "ObjectCount=" + std::to_string(count), 0, llDebug);
  }
}

TCustomNativeComponent::~TCustomNativeComponent() {
  // The count is lowered before logging, so a logging failure, which is swallowed here because a
  // destructor must not throw, cannot skip it.
  const std::int32_t count = ChangeObjectCount(-1);
  if (base::LogWouldWrite(llDebug)) {
    try {
      base::LogWrite(Caption("Destroy"), "ObjectCount=" + std::to_string(count), 0, llDebug);
    } catch (...) {
    }
  }
}

std::string TCustomNativeComponent::Caption(std::string_view operation) const {
  // Example: type name "TCServer" with operation "Create" gives "AddInLib.TCServer.Create".
  std::string caption = "AddInLib.";
  caption += type_name_;
  caption += '.';
  caption += operation;
  return caption;
}

// Default extension hooks: no extension method is ever found, calls answer false, and names and
// parameter counts are empty or zero.
std::int32_t TCustomNativeComponent::FindMethodExt(const std::string&) { return -1; }
Variant TCustomNativeComponent::CallMethodExt(std::int32_t, VarArrayData&) { return Variant::Boolean(false); }
std::int32_t TCustomNativeComponent::GetNParamsExt(std::int32_t) { return 0; }
std::string TCustomNativeComponent::GetMethodNameExt(std::int32_t, std::int32_t) { return {}; }
std::string TCustomNativeComponent::GetComponentVersion() { return kDefaultComponentVersion; }
void TCustomNativeComponent::AfterInit() {}
void TCustomNativeComponent::AfterDone() {}

// ---- registries -----------------------------------------------------------

void TCustomNativeComponent::AddMethod(std::string_view name1, std::string_view name2, std::int32_t param_count,
                                       TObjectMethod handler) {
  std::u16string wide1 = rtl::Utf8ToUtf16(name1);
  std::u16string wide2 = rtl::Utf8ToUtf16(name2);
  // Both new names are checked against both names of every method, ignoring case. FindMethodIndex
  // also asks FindMethodExt, so a name an extension already answers is refused too.
  if (FindMethodIndex(wide1) != -1 || FindMethodIndex(wide2) != -1) {
    std::string message = kDuplicateMethodMessage;
    message.append(name1).append(",").append(name2).append("]");
    base::LogWriteIndent(std::string_view(message), 0, llDebug);
    throw rtl::Exception(message);
  }
  // A method's position in Methods is the number the platform uses for it.
  Methods.push_back(TMethod{std::move(wide1), std::move(wide2), param_count, std::move(handler)});
}

std::int32_t TCustomNativeComponent::FindMethodIndex(std::u16string_view name) {
  for (std::size_t i = 0; i < Methods.size(); ++i) {
    if (rtl::SameTextIgnoringCase(name, Methods[i].Name1) || rtl::SameTextIgnoringCase(name, Methods[i].Name2)) {
      return static_cast<std::int32_t>(i);
    }
  }
  // Not registered: the UTF-8 name goes to FindMethodExt. Example: extension index 5 gives number
  // 30005.
  const std::int32_t index = FindMethodExt(rtl::Utf16ToUtf8(name));
  // Any negative answer is "not found"; so is one whose number would not
  // fit the platform's 32 bits.
  if (index < 0 || index > std::numeric_limits<std::int32_t>::max() - kExtensionMethodBase) return -1;
  return index + kExtensionMethodBase;
}

TMethod TCustomNativeComponent::GetMethodRecord(std::int32_t index) const {
  // Registered numbers give a copy of the record. Numbers from 30000 up give a default record
  // named "Undefined". Anything else raises.
  if (index >= 0 && index < MethodCount()) return Methods[static_cast<std::size_t>(index)];
  if (index >= kExtensionMethodBase) {
    TMethod undefined;
    undefined.Name1 = rtl::Utf8ToUtf16(kUndefinedMethodName);
    return undefined;
  }
  RaiseIndexOutOfRange(index);
}

void TCustomNativeComponent::AddProperty(std::string_view name1, std::string_view name2, bool read_only,
                                         const runtime::OleVariant& value) {
  // Both names are checked against both names of every property, ignoring case.
  if (FindPropertyIndex(name1) != -1 || FindPropertyIndex(name2) != -1) {
    std::string message = kDuplicatePropertyMessage;
    message.append(name1).append(",").append(name2).append("]");
    throw rtl::Exception(message);
  }
  Properties.push_back(TProperty{rtl::Utf8ToUtf16(name1), rtl::Utf8ToUtf16(name2), read_only, value});
}

std::int32_t TCustomNativeComponent::FindPropertyIndex(std::string_view name) const {
  // The name is converted once, then the UTF-16 overload searches.
  return FindPropertyIndex(std::u16string_view(rtl::Utf8ToUtf16(name)));
}

std::int32_t TCustomNativeComponent::FindPropertyIndex(std::u16string_view name) const {
  for (std::size_t i = 0; i < Properties.size(); ++i) {
    if (rtl::SameTextIgnoringCase(name, Properties[i].Name1) || rtl::SameTextIgnoringCase(name, Properties[i].Name2)) {
      return static_cast<std::int32_t>(i);
    }
  }
  return -1;
}

TProperty TCustomNativeComponent::GetPropertyRecord(std::int32_t index) const {
  // Raises for a negative number or one past the last property; otherwise answers a copy of the
  // record.
  if (index < 0 || index >= PropertyCount()) RaiseIndexOutOfRange(index);
  return Properties[static_cast<std::size_t>(index)];
}

Variant TCustomNativeComponent::GetPropertyValue(std::string_view name) const {
  const std::int32_t index = FindPropertyIndex(name);
  // This message has no closing stop, unlike the setters' messages.
  if (index == -1) throw rtl::Exception(kPropertyWord + std::string(name) + kPropertyMissingEnding);
  return Properties[static_cast<std::size_t>(index)].Value;
}

// The ReadOnly flag is ignored here; ReportFunctionFailure relies on this to write the read-only
// property 0. SetPropertyValueChecked is the variant that refuses.
void TCustomNativeComponent::SetPropertyValue(std::string_view name, const Variant& value) {
  const std::int32_t index = FindPropertyIndex(name);
  if (index == -1) throw rtl::Exception(kPropertyWord + std::string(name) + kPropertyMissingEndingWithStop);
  Properties[static_cast<std::size_t>(index)].Value = value;
}

void TCustomNativeComponent::SetPropertyValueChecked(std::string_view name, const Variant& value) {
  const std::int32_t index = FindPropertyIndex(name);
  if (index == -1) throw rtl::Exception(kPropertyWord + std::string(name) + kPropertyMissingEndingWithStop);
  TProperty& property = Properties[static_cast<std::size_t>(index)];
  if (property.ReadOnly) throw rtl::Exception(kPropertyWord + std::string(name) + kPropertyReadOnlyEnding);
  property.Value = value;
}

std::u16string TCustomNativeComponent::MethodName(std::int32_t number, std::int32_t alias) const {
  // Only registered numbers are accepted; callers route extension numbers to GetMethodNameExt
  // first.
  if (number < 0 || number >= MethodCount()) RaiseIndexOutOfRange(number);
  const TMethod& method = Methods[static_cast<std::size_t>(number)];
  return AliasName(method.Name1, method.Name2, alias);
}

std::string TCustomNativeComponent::GetMethodNameText(std::int32_t number, std::int32_t alias) {
  // Extension numbers, tested unsigned, go to the extension hook; all others to the registry.
  if (IsExtensionNumberUnsigned(number)) return GetMethodNameExt(ExtensionIndex(number), alias);
  return rtl::Utf16ToUtf8(MethodName(number, alias));
}

// Never raises: any failure gives an empty name, so a failure report can still be written.
std::string TCustomNativeComponent::MethodNameForReport(std::int32_t number, std::int32_t alias) noexcept {
  try {
    return GetMethodNameText(number, alias);
  } catch (...) {
    return {};
  }
}

std::u16string TCustomNativeComponent::MethodNameForReport16(std::int32_t number, std::int32_t alias) noexcept {
  try {
    if (IsExtensionNumberUnsigned(number)) return rtl::Utf8ToUtf16(GetMethodNameExt(ExtensionIndex(number), alias));
    return MethodName(number, alias);
  } catch (...) {
    return {};
  }
}

void* TCustomNativeComponent::GetInterface(std::int32_t number) {
  if (Connection == nullptr) return nullptr;
  // The platform's pointer is moved back by one pointer size to reach the object.
  auto* answer = static_cast<char*>(HostGetInterface(Connection, ToHostNumber(number)));
  // The platform answers the interface one pointer past the object.
  if (answer == nullptr) return nullptr;
  return answer - sizeof(void*);
}

// ---- lifecycle ------------------------------------------------------------

bool TCustomNativeComponent::Init(IAddInDefBase* connection) {
  // Connection is stored before AfterInit so a derived class can use the connection wrappers
  // there. If AfterInit raises, the failure is reported and the answer is false.
  base::LogWrite(Caption("Init"), std::string_view(), 0, llDebug);
  Connection = connection;
  try {
    AfterInit();
    return true;
  } catch (...) {
    ReportInitFailure(GetExceptionMessage());
    return false;
  }
}

// The copies return to the memory manager when the scope ends, also when the platform's calls
// raise. The error goes to AddError, then an external event follows with the class name as source,
// "Init" as message and the text as data.
void TCustomNativeComponent::ReportInitFailure(const std::string& message) noexcept {
  if (Connection == nullptr) return;
  try {
    HostTextCopies copies(MemoryManager);
    char16_t* source = copies.Add(std::string_view("Init"));
    char16_t* text = copies.Add(std::string_view(message));
    char16_t* title = copies.Add(std::u16string_view(component_class_name_));
    HostAddError(Connection, kAddErrorMessageCode, source, text, ToHostNumber(kFunctionFailureStatusCode));
    HostExternalEvent(Connection, title, source, text);
  } catch (...) {
    base::LogWriteText("Exception: " + Caption("Init") + " - " + GetExceptionMessage(), llError);
  }
}

bool TCustomNativeComponent::setMemManager(IMemoryManager* manager) {
  const std::string caption = Caption("setMemManager");
  base::LogWrite(caption, "begin", 0, llDebug);
  // Every later host-string conversion and value conversion uses this manager.
  MemoryManager = manager;
  if (base::LogWouldWrite(llDebug)) {
    base::LogWrite(caption, rtl::Format("end %p", {static_cast<const void*>(manager)}), 0, llDebug);
  }
  return true;
}

std::int32_t TCustomNativeComponent::GetInfo() {
  base::LogWrite(Caption("GetInfo"), "begin", 0, llDebug);
  return kNativeApiVersion;
}

void TCustomNativeComponent::Done() {
  base::LogWriteIndent(std::string_view("AddInLib.Done"), 0, llDebug);
  // The methods are cleared, but the properties stay.
  ClearMethods();
  AfterDone();
}

bool TCustomNativeComponent::RegisterExtensionAs(char16_t** extension_name) {
  const std::string caption = Caption("RegisterExtensionAs");
  base::LogWrite(caption, "begin", 0, llDebug);
  if (extension_name == nullptr) return false;
  *extension_name = nullptr;
  *extension_name = UnicodeToHostString(MemoryManager, component_class_name_);
  if (base::LogWouldWrite(llDebug)) {
    base::LogWrite(caption, rtl::Utf16ToUtf8(component_class_name_) + " end", 0, llDebug);
  }
  return true;
}

// The locale is ignored; only the trace lines are written.
void TCustomNativeComponent::SetLocale(const char16_t*) {
  const std::string caption = Caption("SetLocale");
  base::LogWrite(caption, "begin", 0, llDebug);
  base::LogWrite(caption, "end", 0, llDebug);
}

// ---- properties -----------------------------------------------------------

std::int32_t TCustomNativeComponent::GetNProps() {
  const std::int32_t count = PropertyCount();
  if (base::LogWouldWrite(llDebug)) base::LogWrite("AddInLib.GetNProps", std::to_string(count), 0, llDebug);
  return count;
}

std::int32_t TCustomNativeComponent::FindProp(const char16_t* name) {
  // The platform's text is copied into a UTF-16 string; the answer is the property index, or -1.
  return FindPropertyIndex(std::u16string_view(HostStringToUnicode(name)));
}

char16_t* TCustomNativeComponent::GetPropName(std::int32_t number, std::int32_t alias) {
  // Raises for a number out of range, before any platform memory is taken.
  const TProperty record = GetPropertyRecord(number);
  const std::u16string name = AliasName(record.Name1, record.Name2, alias);
  // The block is made before the trace line, whose failures are swallowed, so the answer never
  // depends on logging.
  char16_t* answer = UnicodeToHostString(MemoryManager, name);
  if (LogMemberNames() && base::LogWouldWrite(llDebug)) {
    try {
      base::LogWrite("AddInLib.GetPropName", rtl::Format("%d %d %s", {number, alias, name}), 0, llDebug);
    } catch (...) {
    }
  }
  return answer;
}

bool TCustomNativeComponent::GetPropValue(std::int32_t number, _tVariant* value) {
  // The property's stored value is converted into the platform's variant with the memory manager.
  if (number < 0 || number >= PropertyCount()) RaiseIndexOutOfRange(number);
  VariantToHostValue(MemoryManager, Properties[static_cast<std::size_t>(number)].Value, value);
  return true;
}

// The platform's value is ignored: nothing is stored, and the answer is true.
bool TCustomNativeComponent::SetPropValue(std::int32_t number, _tVariant*) {
  if (base::LogWouldWrite(llDebug)) base::LogWrite("AddInLib.SetPropValue", std::to_string(number), 0, llDebug);
  return true;
}

// Every property counts as readable.
bool TCustomNativeComponent::IsPropReadable(std::int32_t) { return true; }

// The answer is the reverse of the property's ReadOnly flag; numbers out of range raise.
bool TCustomNativeComponent::IsPropWritable(std::int32_t number) {
  if (number < 0 || number >= PropertyCount()) RaiseIndexOutOfRange(number);
  return !Properties[static_cast<std::size_t>(number)].ReadOnly;
}

// ---- method lookup --------------------------------------------------------

std::int32_t TCustomNativeComponent::GetNMethods() {
  // Only registered methods are counted, not extension methods.
  const std::int32_t count = MethodCount();
  if (base::LogWouldWrite(llDebug)) base::LogWrite("AddInLib.GetNMethods", std::to_string(count), 0, llDebug);
  return count;
}

std::int32_t TCustomNativeComponent::FindMethod(const char16_t* name) {
  // The name is converted once and reused for both the lookup and the trace.
  const std::u16string wide = HostStringToUnicode(name);
  const std::int32_t number = FindMethodIndex(wide);
  if (base::LogWouldWrite(llDebug)) {
    base::LogWrite("AddInLib.FindMethod", rtl::Format("%s %d", {wide, number}), 0, llDebug);
  }
  return number;
}

char16_t* TCustomNativeComponent::GetMethodName(std::int32_t number, std::int32_t alias) {
  const std::string name = GetMethodNameText(number, alias);
  if (LogMemberNames() && base::LogWouldWrite(llDebug)) {
    base::LogWrite("AddInLib.GetMethodName", rtl::Format("%d %d: %s", {number, alias, name}), 0, llDebug);
  }
  // The UTF-8 name is returned as UTF-16 in a block from the memory manager.
  return AnsiToHostString(MemoryManager, name);
}

std::int32_t TCustomNativeComponent::GetNParams(std::int32_t number) {
  // As in GetMethodNameText, the unsigned test sends negative numbers to the extension hook as
  // well.
  if (IsExtensionNumberUnsigned(number)) return GetNParamsExt(ExtensionIndex(number));
  return GetMethodRecord(number).ParamCount;
}

bool TCustomNativeComponent::GetParamDefValue(std::int32_t method, std::int32_t param, _tVariant* value) {
  // The default-value slot is emptied; a false answer tells the platform that no parameter has a
  // default.
  if (value != nullptr) value->vt = VTYPE_EMPTY;
  if (base::LogWouldWrite(llDebug)) {
    base::LogWrite("AddInLib.GetParamDefValue", rtl::Format("%d %d %d", {method, param, 0}), 0, llDebug);
  }
  return false;
}

// Every method counts as having a return value.
bool TCustomNativeComponent::HasRetVal(std::int32_t) { return true; }

// ---- calls ----------------------------------------------------------------

TCustomNativeComponent::ParamsLease::ParamsLease(TCustomNativeComponent& component) noexcept
    : owner(component), args(std::move(component.spare_params_)) {}

TCustomNativeComponent::ParamsLease::~ParamsLease() {
  // A staging vector that has grown past kKeptParamsCount is dropped. A parameter array above that
  // size is not kept either, so the next lease starts empty.
  if (owner.staged_.capacity() > kKeptParamsCount) owner.staged_ = {};
  if (args.size() > kKeptParamsCount) return;
  // Short UTF-16 texts stay for the next call's texts to be read into.
  for (Variant& value : args) {
    // Only UTF-16 texts with capacity up to kKeptTextUnits keep their storage; every other value
    // is cleared.
    if (value.VarType() != runtime::varOleStr || value.StoredUString()->capacity() > kKeptTextUnits) value.Clear();
  }
  owner.spare_params_ = std::move(args);
}

void TCustomNativeComponent::ClearLastErrorDescription() {
  // The constructor registers it first; a search is needed only when a
  // derived class changed the list.
  constexpr std::u16string_view kName = kLastErrorDescriptionName16;
  // Fast path: property 0's Name2 is compared with memcmp, and the search runs only on a mismatch.
  std::int32_t index = 0;
  if (Properties.empty() || Properties[0].Name2.size() != kName.size() ||
      std::memcmp(Properties[0].Name2.data(), kName.data(), kName.size() * sizeof(char16_t)) != 0) {
    index = FindPropertyIndex(kName);
  }
  if (index == -1) {
    throw rtl::Exception(kPropertyWord + std::string(kLastErrorDescriptionName) + kPropertyMissingEndingWithStop);
  }
  runtime::OleVariant& value = Properties[static_cast<std::size_t>(index)].Value;
  // Most calls find it empty already.
  if (value.VarType() == runtime::varOleStr && value.StoredUString()->empty()) return;
  // The property is set to an empty UTF-16 text, the kind the early return above looks for.
  value = Variant::OleStr(std::u16string());
}

bool TCustomNativeComponent::CallAsFunc(std::int32_t number, _tVariant* result, _tVariant* params, std::int32_t count) {
  try {
    // Cleared first, so a successful call leaves an empty description.
    ClearLastErrorDescription();
    // The lease lives inside the try, so its destructor returns the array before the catch runs,
    // on failure too.
    ParamsLease lease(*this);
    ParamsIn(params, count, lease.args);
    Variant answer;
    CallMethod(answer, number, lease.args);
    // The result is written before the parameters. If ParamsOut raises, the catch frees this
    // result again.
    if (result != nullptr) VariantToHostValue(MemoryManager, answer, result);
    ParamsOut(MemoryManager, lease.args, params, staged_);
    LogFunctionOk(number);
    return true;
  } catch (...) {
    // Whatever failed, a false answer leaves the result empty: a text already
    // written to it goes back to the platform's memory manager.
    ClearHostValue(MemoryManager, result);
    // The failure text goes to the log, to property 0 and to the platform.
    ReportFunctionFailure(number, GetExceptionMessage());
    return false;
  }
}

void TCustomNativeComponent::LogFunctionOk(std::int32_t number) noexcept {
  if (!base::LogWouldWrite(llDebug)) return;
  try {
    // Alias 1 picks the method's Name2 for the trace line.
    base::LogWrite(u"AddInLib.Function", MethodNameForReport16(number, 1) + u" - Ok", 0, llDebug);
  } catch (...) {
    // The trace line goes without it; the call has succeeded.
  }
}

void TCustomNativeComponent::ReportFunctionFailure(std::int32_t number, const std::string& message) noexcept {
  try {
    // The log and property 0 receive the method name with the message; the platform receives only
    // the message, with an empty source.
    const std::string text = "AddInLib.Function " + MethodNameForReport(number, 1) + " - " + message;
    base::LogWriteText("Exception: " + text, llError);
    SetPropertyValue(kLastErrorDescriptionName, Variant(text));
    if (Connection == nullptr) return;
    HostTextCopies copies(MemoryManager);
    char16_t* source = copies.Add(std::string_view());
    char16_t* description = copies.Add(std::string_view(message));
    // The copies are freed when the scope ends, also when HostAddError raises.
    HostAddError(Connection, kAddErrorMessageCode, source, description, ToHostNumber(kFunctionFailureStatusCode));
  } catch (...) {
    base::LogWriteText("Exception: AddInLib.Function report - " + GetExceptionMessage(), llError);
  }
}

// The same lease, convert-in, call and write-back path as CallAsFunc, except that the answer is
// discarded and no result is written.
bool TCustomNativeComponent::CallAsProc(std::int32_t number, _tVariant* params, std::int32_t count) {
  try {
    ParamsLease lease(*this);
    ParamsIn(params, count, lease.args);
    Variant answer;
    CallMethod(answer, number, lease.args);
    ParamsOut(MemoryManager, lease.args, params, staged_);
    return true;
  } catch (...) {
    ReportProcedureFailure(number, GetExceptionMessage());
    return false;
  }
}

void TCustomNativeComponent::ReportProcedureFailure(std::int32_t number, const std::string& message) noexcept {
  if (Connection == nullptr) return;
  try {
    std::u16string name;
    try {
      // Name1 of a registered method, or "Undefined" for extension numbers; for other numbers the
      // raise is swallowed and the source stays empty.
      name = GetMethodRecord(number).Name1;
    } catch (...) {
    }
    HostTextCopies copies(MemoryManager);
    char16_t* source = copies.Add(std::u16string_view(name));
    char16_t* description = copies.Add(std::string_view(message));
    HostAddError(Connection, kAddErrorMessageCode, source, description, ToHostNumber(kProcedureFailureStatusCode));
  } catch (...) {
    base::LogWriteText("Exception: AddInLib.Procedure report - " + GetExceptionMessage(), llError);
  }
}

void TCustomNativeComponent::CallMethod(Variant& result, std::int32_t index, VarArrayData& params) {
  // Tracing is decided once per call; the start tick is read only when tracing.
  const bool tracing = base::LogWouldWrite(llDebug);
  if (tracing) base::LogWrite("AddInLib.__Call>>", std::to_string(index) + " - start", +1, llDebug);
  // The elapsed time appears only in the trace.
  const std::uint32_t start = tracing ? rtl::TickCount32() : 0;
  std::u16string name1;
  // Runs on both the normal and the raising path; it checks the level again, which may have
  // changed during the call.
  auto log_end = [&]() noexcept {
    if (!tracing || !base::LogWouldWrite(llDebug)) return;
    try {
      // Unsigned subtraction survives the tick wrapping: a start of 0xFFFFFFF0 and an end of 0x10
      // give 32.
      const std::uint32_t elapsed = rtl::TickCount32() - start;
      // "<index> <name>: <result>. <elapsed> ms."
      std::u16string data = AsciiToUtf16(std::to_string(index));
      data += u' ';
      data += name1;
      data += u": ";
      AppendResultText(data, result);
      data += u". ";
      data += AsciiToUtf16(std::to_string(elapsed));
      data += u" ms.";
      base::LogWrite(u"AddInLib.__Call<<", data, -1, llDebug);
    } catch (...) {
    }
  };
  try {
    if (index >= kExtensionMethodBase) {
      name1 = rtl::Utf8ToUtf16(kUndefinedMethodName);
      // The signed compare here sends negative numbers to the range check below, not to the
      // extension hook.
      result = CallMethodExt(index - kExtensionMethodBase, params);
    } else {
      // Raises for a number outside the registry, before any handler is touched.
      if (index < 0 || index >= MethodCount()) RaiseIndexOutOfRange(index);
      // A copy: the handler may change the registry while it runs.
      const TMethod& method = Methods[static_cast<std::size_t>(index)];
      if (tracing) name1 = method.Name1;
      // The handler is copied, so a handler that changes Methods while running does not destroy
      // the callable being run.
      TObjectMethod handler = method.Handler;
      if (!handler) {
        base::LogWriteText(std::string_view(kMethodNotAssignedMessage), llError);
        // A method without a handler raises an assertion error, which CallAsFunc or CallAsProc
        // turns into a false answer.
        rtl::RaiseAssertion(kMethodNotAssignedMessage, __FILE_NAME__, __LINE__);
      }
      result = handler(params);
    }
  } catch (...) {
    log_end();
    if (base::LogWouldWrite(llDebug)) {
      base::LogWrite("AddInLib.__Call ", "EXCEPTION: " + GetExceptionMessage(), 0, llDebug);
    }
    // Rethrown after tracing; CallAsFunc and CallAsProc turn it into a false answer and a report.
    throw;
  }
  log_end();
}

}  // namespace addin

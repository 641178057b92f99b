// TCustomNativeComponent: the base class of every component the platform
// can create. A component registers its methods and properties in its
// constructor; the platform operations (reached through the object header)
// answer from those registries. Method numbers from 30000 up belong to
// extension methods answered by the virtual hooks instead.
//
// No lock: the platform calls one component from its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "addin/abi/host_types.h"
#include "runtime/variant/variant.h"

namespace addin {

// The handler of a registered method: reads and may change the parameters
// in place; its result is the method's result. Empty when not assigned.
using TObjectMethod = std::function<runtime::Variant(runtime::VarArrayData& params)>;

struct TMethod {
  std::u16string Name1;  // alias 0
  std::u16string Name2;  // alias 1
  std::int32_t ParamCount = 0;
  TObjectMethod Handler;
};

struct TProperty {
  std::u16string Name1;
  std::u16string Name2;
  bool ReadOnly = false;
  runtime::OleVariant Value;
};

using TMethodsList = std::vector<TMethod>;
using TPropertiesList = std::vector<TProperty>;

// While true, GetPropName and GetMethodName log every answer.
bool LogMemberNames() noexcept;
void SetLogMemberNames(bool on) noexcept;

class TCustomNativeComponent {
 public:
  static constexpr char kTypeName[] = "TCustomNativeComponent";
  static constexpr char16_t kComponentClassName[] = u"AddInNativeExtension";

  // Registers LastErrorDescription as property 0, raises the live count and
  // logs "AddInLib.<type name>.Create". A derived class passes its own type
  // name (used in the trace lines) and the class name the platform sees.
  TCustomNativeComponent() : TCustomNativeComponent(kTypeName, kComponentClassName) {}
  // Lowers the live count and logs "AddInLib.<type name>.Destroy".
  virtual ~TCustomNativeComponent();
  TCustomNativeComponent(const TCustomNativeComponent&) = delete;
  TCustomNativeComponent& operator=(const TCustomNativeComponent&) = delete;

  // Extension hooks. FindMethodExt answers an index or any negative number
  // for "not found"; the others are asked with number - 30000.
  virtual std::int32_t FindMethodExt(const std::string& name);
  // RAISES: whatever the extension method raises.
  virtual runtime::Variant CallMethodExt(std::int32_t index, runtime::VarArrayData& params);
  virtual std::int32_t GetNParamsExt(std::int32_t index);
  virtual std::string GetMethodNameExt(std::int32_t index, std::int32_t alias);

  const std::string& TypeName() const noexcept { return type_name_; }
  // The class name the platform sees.
  const std::u16string& GetComponentClassName() const noexcept { return component_class_name_; }
  virtual std::string GetComponentVersion();
  // Run at the end of Init and Done. RAISES: whatever a derived class does.
  virtual void AfterInit();
  virtual void AfterDone();

  // RAISES: rtl::Exception "Свойство с указанным именем уже
  // зарегистрировано. [Name1,Name2]" when either name is taken.
  virtual void AddProperty(std::string_view name1, std::string_view name2, bool read_only,
                           const runtime::OleVariant& value);

  // The platform operations. Numbers are the component's 32-bit numbers;
  // the header's entries convert at the boundary. Failures not caught here
  // are caught (logged, answered neutrally) by the entries.
  virtual bool Init(IAddInDefBase* connection);
  virtual bool setMemManager(IMemoryManager* manager);
  virtual std::int32_t GetInfo();
  virtual void Done();
  virtual bool RegisterExtensionAs(char16_t** extension_name);
  virtual std::int32_t GetNProps();
  virtual std::int32_t FindProp(const char16_t* name);
  virtual char16_t* GetPropName(std::int32_t number, std::int32_t alias);
  virtual bool GetPropValue(std::int32_t number, _tVariant* value);
  virtual bool SetPropValue(std::int32_t number, _tVariant* value);
  virtual bool IsPropReadable(std::int32_t number);
  virtual bool IsPropWritable(std::int32_t number);
  virtual std::int32_t GetNMethods();
  virtual std::int32_t FindMethod(const char16_t* name);
  virtual char16_t* GetMethodName(std::int32_t number, std::int32_t alias);
  virtual std::int32_t GetNParams(std::int32_t number);
  virtual bool GetParamDefValue(std::int32_t method, std::int32_t param, _tVariant* value);
  virtual bool HasRetVal(std::int32_t number);
  // Never raise: a failure is reported to the platform and answers false.
  // Parameters are written back all or none: after a false answer they are
  // as the platform passed them, and CallAsFunc's result is VTYPE_EMPTY
  // (a block it held given back to the memory manager).
  virtual bool CallAsProc(std::int32_t number, _tVariant* params, std::int32_t count);
  virtual bool CallAsFunc(std::int32_t number, _tVariant* result, _tVariant* params, std::int32_t count);
  virtual void SetLocale(const char16_t* locale);

  // Method registry. RAISES (AddMethod): rtl::Exception "Метод с указанным
  // именем уже зарегистрирован. [Name1,Name2]" when either name is taken
  // (also written as a trace line).
  void AddMethod(std::string_view name1, std::string_view name2, std::int32_t param_count, TObjectMethod handler);
  void ClearMethods() noexcept { Methods.clear(); }
  std::int32_t MethodCount() const noexcept { return static_cast<std::int32_t>(Methods.size()); }
  // The method number, 30000 + the hook's index, or -1.
  std::int32_t FindMethodIndex(std::u16string_view name);
  // RAISES: rtl::Exception "Индекс за границами массива [n]" for a number
  // outside the registry below 30000. From 30000 up: a record "Undefined".
  TMethod GetMethodRecord(std::int32_t index) const;

  // Property registry; names are UTF-8.
  void ClearProperties() noexcept { Properties.clear(); }
  std::int32_t PropertyCount() const noexcept { return static_cast<std::int32_t>(Properties.size()); }
  std::int32_t FindPropertyIndex(std::string_view name) const;
  std::int32_t FindPropertyIndex(std::u16string_view name) const;
  // RAISES: the index message for a number outside the registry.
  TProperty GetPropertyRecord(std::int32_t index) const;
  // RAISES: rtl::Exception "Свойство "<name>" не существует".
  runtime::Variant GetPropertyValue(std::string_view name) const;
  // Stores whether or not the property is read-only.
  // RAISES: rtl::Exception "Свойство "<name>" не существует.".
  void SetPropertyValue(std::string_view name, const runtime::Variant& value);
  // RAISES: as SetPropertyValue; "Свойство "<name>" запрещено к изменению."
  // for a read-only property.
  void SetPropertyValueChecked(std::string_view name, const runtime::Variant& value);

  // A method's name for an alias (UTF-8); from 30000 up (and for every
  // negative number) the hook's. RAISES: the index message.
  std::string GetMethodNameText(std::int32_t number, std::int32_t alias);
  // One of the connection's optional interfaces; null without a connection
  // or when the platform has none.
  void* GetInterface(std::int32_t number);

  // Runs the method: registry handler, or CallMethodExt from 30000 up,
  // between the "__Call>>" and "__Call<<" trace lines.
  // RAISES: the index message, the handler's failure, an assertion failure
  // for a method without handler.
  void CallMethod(runtime::Variant& result, std::int32_t index, runtime::VarArrayData& params);

  TMethodsList Methods;
  TPropertiesList Properties;
  IMemoryManager* MemoryManager = nullptr;
  IAddInDefBase* Connection = nullptr;

 protected:
  TCustomNativeComponent(std::string_view type_name, std::u16string_view component_class_name);

 private:
  std::string Caption(std::string_view operation) const;
  // Empties LastErrorDescription; CallAsFunc does so before anything else.
  // RAISES: the unknown-property message when a derived class removed the
  // property.
  void ClearLastErrorDescription();
  // The failure reports of the call entries; never raise.
  void ReportFunctionFailure(std::int32_t number, const std::string& message) noexcept;
  // The "AddInLib.Function <name> - Ok" trace line; never raises, so nothing
  // after the write-back can turn a call false.
  void LogFunctionOk(std::int32_t number) noexcept;
  void ReportProcedureFailure(std::int32_t number, const std::string& message) noexcept;
  void ReportInitFailure(const std::string& message) noexcept;
  // Name lookups for failure reports: "" when the number has none.
  std::string MethodNameForReport(std::int32_t number, std::int32_t alias) noexcept;
  // The same in UTF-16, the form log lines are built from.
  std::u16string MethodNameForReport16(std::int32_t number, std::int32_t alias) noexcept;
  // A registered method's name for an alias, without copying its record.
  // RAISES: the index message outside the registry.
  std::u16string MethodName(std::int32_t number, std::int32_t alias) const;

  // The parameter list of one call, taken from spare_params_ and given back
  // at the end, so calls after the first allocate no list, and short texts
  // are read into the storage of the last call's texts. A call made while
  // another runs (a handler calling back) finds no spare and builds its own.
  struct ParamsLease {
    explicit ParamsLease(TCustomNativeComponent& component) noexcept;
    ~ParamsLease();
    ParamsLease(const ParamsLease&) = delete;
    ParamsLease& operator=(const ParamsLease&) = delete;

    TCustomNativeComponent& owner;
    runtime::VarArrayData args;
  };
  // Longer lists, and the storage of longer texts, are not kept between
  // calls.
  static constexpr std::size_t kKeptParamsCount = 16;
  static constexpr std::size_t kKeptTextUnits = 256;

  std::string type_name_;
  std::u16string component_class_name_;
  runtime::VarArrayData spare_params_;
  // The platform's values of a call's parameters while they are built for
  // the write-back; empty values between calls. One array serves every
  // call: a write-back runs after the handler, so never inside another.
  std::vector<_tVariant> staged_;
};

}  // namespace addin

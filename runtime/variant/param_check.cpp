/*
 * Checks a Variant against a TParamCheckKind and, on a mismatch, raises protect error 10019. The
 * error text is the quoted parameter name followed by what that kind demands.
 */
#include "runtime/variant/param_check.h"

#include <string>

#include "runtime/errors/errors.h"

namespace runtime {

namespace {

constexpr std::int32_t kWrongParamTypeErrorCode = 10019;

// Boolean counts as a number.
bool IsNumberKind(TVarType kind) { return IsIntegerKind(kind) || IsRealKind(kind) || kind == varBoolean; }

bool MeetsKind(const Variant& value, TParamCheckKind kind) {
  // pcArray accepts any array; every other kind rejects arrays before looking at Kind().
  if (kind == pcArray) return value.IsArray();
  if (value.IsArray()) return false;
  switch (kind) {
    case pcString:
      return IsTextKind(value.Kind());
    case pcNumber:
      return IsNumberKind(value.Kind());
    case pcDate:
      return value.Kind() == varDate;
    case pcBoolean:
      return value.Kind() == varBoolean;
    default:
      return false;
  }
}

std::u16string_view DemandText(TParamCheckKind kind) {
  switch (kind) {
    case pcString:
      return u"должен содержать строковые данные.";
    case pcNumber:
      return u"должен содержать числовые данные.";
    case pcDate:
      return u"должен содержать дату.";
    case pcBoolean:
      return u"должен содержать логические данные.";
    case pcArray:
      return u"должен содержать массив данных.";
    default:
      return u"неизвестный тип данных.";
  }
}

}  // namespace

void CheckParamType(const Variant& value, TParamCheckKind kind, std::u16string_view name) {
  // pcAny and above return at once. pcUnknown always fails, so for it the message uses the
  // "unknown type" demand text.
  if (kind >= pcAny) return;
  if (kind != pcUnknown && MeetsKind(value, kind)) return;
  std::u16string text;
  // For example, name x with pcNumber on a string gives "x" followed by " - " and the text
  // demanding numeric data.
  text.append(u"\"").append(name).append(u"\" - ").append(DemandText(kind));
  RaiseProtectError(kWrongParamTypeErrorCode, {text});
}

}  // namespace runtime

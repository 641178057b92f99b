/*
 * Registers the library's numbered errors with the error registry. A constexpr table pairs each
 * exception class with a fixed code and a format pattern, and a second table pairs a pattern with
 * the address of a global that receives the code the registry hands out. RegisterStandardErrors
 * walks the fixed table first, then the private one.
 */
#include "runtime/errors/standard_errors.h"

namespace runtime {

// Stays 0 until RegisterStandardErrors stores the code that RegisterPrivateError answers.
std::int32_t PacketChecksumErrorCode = 0;
std::int32_t GetMethodErrorCode = 0;
std::int32_t GetMethodTimeoutErrorCode = 0;

namespace {

struct StandardError {
  TExceptionClass exception_class;
  std::int32_t code;
  const char* pattern;
};

constexpr TExceptionClass kCommon = TExceptionClass::Of<ECommonError>();
constexpr TExceptionClass kSocket = TExceptionClass::Of<ESocketError>();
constexpr TExceptionClass kRpc = TExceptionClass::Of<ERPCError>();

// Registration order is part of the error list file.
constexpr StandardError kStandardErrors[] = {
    {kCommon, 10012, "Запрошенный элемент не существует. [%s]"},
    {kCommon, 10014, "Ошибка контрольной суммы. [%s]"},
    {kCommon, 10018, "Неверный контекст исполнения."},
    {kCommon, 10019, "Неверный тип параметра! %s"},
    {kCommon, 10026, "Неверное содержание параметра [%s]"},
    {kSocket, 10048, "Таймаут чтения сокета"},
    {kSocket, 10049, "Подключение завершено."},
    {kRpc, 10015, "Метод не найден. [%s]"},
    {kRpc, 10028, "Сетевой адрес не существует \"%s\""},
    {kRpc, 10029, "Ошибка подключения. Удаленный компьютер [%s] отверг соединение на [%s]."},
    {kRpc, 10030, "Сетевой адрес не указан"},
    {kRpc, 10031, "Сетевой адрес должен быть строкой."},
    {kRpc, 10032, "Неверный формат команды. Отсутствует префикс. {%s}"},
    {kRpc, 10037, "Порт %s занят и не может быть использован для запуска сервера."},
};

struct PrivateError {
  std::int32_t* code;
  const char* pattern;
};

// Not constexpr, because the entries hold addresses of mutable globals that registration writes
// through.
const PrivateError kPrivateErrors[] = {
    {&PacketChecksumErrorCode, "Ошибка контрольной суммы сетевого пакета."},
    {&GetMethodErrorCode, "Ошибка метода GET"},
    {&GetMethodTimeoutErrorCode, "Время выполнения метода GET.%s истекло."},
};

}  // namespace

void RegisterStandardErrors() {
  for (const StandardError& error : kStandardErrors) {
    RegisterProtectError(error.exception_class, error.code, error.pattern);
  }
  // Each answered code goes through the entry's pointer; if a registration raises, every later
  // global keeps 0.
  for (const PrivateError& error : kPrivateErrors) *error.code = RegisterPrivateError(error.pattern);
}

}  // namespace runtime

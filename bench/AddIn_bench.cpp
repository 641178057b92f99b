// CallAsFunc of a two-parameter text method through the library's object
// header (logging off) against a minimal hand-written component of the same
// ABI doing the same work: texts in, the answer out, both parameters
// written back. The ratio is what the framework costs per call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "addin/NativeComponent.h"
#include "addin/ObjectHeader.h"
#include "tests/platform/PlatformInterfaces.h"

namespace {

using platform::TVariant;

// Plain heap allocation: every block placed by PutText or by either component comes from malloc
// and goes back through free.
class HeapMemoryManager final : public platform::IMemoryManager {
 public:
  bool AllocMemory(void** mem, unsigned long size) override {
    *mem = std::malloc(size);
    return *mem != nullptr;
  }
  void FreeMemory(void** mem) override { std::free(*mem); }
};

// Reads a text value's layout: the block pointer at the start of value.value, then the length in
// UTF-16 units one pointer's width further on. The type tag vt is not checked here.
const char16_t* TextOf(const TVariant& value, std::uint32_t& length) {
  const char16_t* text;
  std::memcpy(&text, value.value, sizeof text);
  std::memcpy(&length, value.value + sizeof(void*), sizeof length);
  return text;
}

// Replaces value with a copy of text. An old block is freed only when the value already holds a
// text. The new block gets 2 bytes per unit plus 2 for a trailing zero; for example, "second
// parameter" has 16 units, so it gets a 34-byte block and length 16.
void PutText(platform::IMemoryManager& memory, TVariant& value, std::u16string_view text) {
  if (value.vt == platform::VTYPE_PWSTR) {
    std::uint32_t length;
    void* old = const_cast<char16_t*>(TextOf(value, length));
    if (old != nullptr) memory.FreeMemory(&old);
  }
  // Zeroing after the free drops the old pointer, length and type before the new ones are written.
  std::memset(&value, 0, sizeof value);
  void* block = nullptr;
  memory.AllocMemory(&block, static_cast<unsigned long>(2 * text.size() + 2));
  std::memset(block, 0, 2 * text.size() + 2);
  std::memcpy(block, text.data(), 2 * text.size());
  const auto length = static_cast<std::uint32_t>(text.size());
  std::memcpy(value.value, &block, sizeof block);
  std::memcpy(value.value + sizeof(void*), &length, sizeof length);
  value.vt = platform::VTYPE_PWSTR;
}

// The bare component: only CallAsFunc does anything.
class BareComponent final : public platform::IComponentBase {
 public:
  bool Init(void*) override { return true; }
  bool setMemManager(void* manager) override {
    memory_ = static_cast<platform::IMemoryManager*>(manager);
    return true;
  }
  long GetInfo() override { return 2000; }
  void Done() override {}
  bool RegisterExtensionAs(char16_t**) override { return false; }
  long GetNProps() override { return 0; }
  long FindProp(const char16_t*) override { return -1; }
  const char16_t* GetPropName(long, long) override { return nullptr; }
  bool GetPropValue(long, TVariant*) override { return false; }
  bool SetPropValue(long, TVariant*) override { return false; }
  bool IsPropReadable(long) override { return false; }
  bool IsPropWritable(long) override { return false; }
  long GetNMethods() override { return 1; }
  long FindMethod(const char16_t*) override { return 0; }
  const char16_t* GetMethodName(long, long) override { return nullptr; }
  long GetNParams(long) override { return 2; }
  bool GetParamDefValue(long, long, TVariant*) override { return false; }
  bool HasRetVal(long) override { return true; }
  bool CallAsProc(long, TVariant*, long) override { return false; }
  // Both parameters are first copied into owned strings, because writing them back through PutText
  // frees their blocks. At most two are read. With count 1, args[1] stays empty and only params[0]
  // is written back. With count 0, the answer is just "<<".
  bool CallAsFunc(long, TVariant* result, TVariant* params, long count) override {
    std::u16string args[2];
    for (long i = 0; i < count && i < 2; ++i) {
      std::uint32_t length;
      const char16_t* text = TextOf(params[i], length);
      args[i].assign(text, length);
    }
    const std::u16string answer = u"<<" + args[0];
    // PutText frees the result's previous text, so the same result value can be reused call after
    // call without piling up blocks.
    PutText(*memory_, *result, answer);
    for (long i = 0; i < count && i < 2; ++i) PutText(*memory_, params[i], args[i]);
    return true;
  }
  void SetLocale(const char16_t*) override {}

 private:
  platform::IMemoryManager* memory_ = nullptr;
};

class FrameworkComponent : public addin::TCustomNativeComponent {
 public:
  FrameworkComponent() : TCustomNativeComponent("TBenchComponent", u"BenchComponent") {
    // This registers one method with two parameters whose answer is "<<" followed by the first
    // parameter, the same work BareComponent::CallAsFunc does.
    AddMethod("Join", "Сцепить", 2,
              [](runtime::VarArrayData& params) { return runtime::Variant(u"<<") + params[0]; });
  }
};

// Both parameters are placed once, and only CallAsFunc is timed. Each call replaces the result and
// both parameters with fresh blocks from memory.
void RunCalls(benchmark::State& state, platform::IComponentBase& component, HeapMemoryManager& memory) {
  component.setMemManager(&memory);
  TVariant params[2] = {};
  PutText(memory, params[0], u"первый параметр");
  PutText(memory, params[1], u"second parameter");
  TVariant result = {};
  for (auto _ : state) {
    const bool ok = component.CallAsFunc(0, &result, params, 2);
    benchmark::DoNotOptimize(ok);
  }
  // This frees whatever text blocks the last call left in the three values. A value not holding a
  // text is skipped.
  for (TVariant* value : {&params[0], &params[1], &result}) {
    std::uint32_t length;
    void* block = const_cast<char16_t*>(TextOf(*value, length));
    if (value->vt == platform::VTYPE_PWSTR && block != nullptr) memory.FreeMemory(&block);
  }
}

// Baseline: the hand-written component called directly through its interface.
void BM_CallAsFunc_Bare(benchmark::State& state) {
  HeapMemoryManager memory;
  BareComponent component;
  RunCalls(state, component, memory);
}
BENCHMARK(BM_CallAsFunc_Bare);

void BM_CallAsFunc_ObjectHeader(benchmark::State& state) {
  HeapMemoryManager memory;
  FrameworkComponent component;
  // The header wraps the stack component and is passed to RunCalls as the platform's interface
  // pointer. It is freed before the component goes out of scope.
  addin::TObjectHeader* header = addin::GetNativeComponentObjectHeader(&component);
  RunCalls(state, *static_cast<platform::IComponentBase*>(static_cast<void*>(header)), memory);
  addin::FreeNativeComponentObjectHeader(header);
}
BENCHMARK(BM_CallAsFunc_ObjectHeader);

}  // namespace

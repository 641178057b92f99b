// CallAsFunc of a two-parameter text method through the library's object
// header (logging off) against a minimal hand-written component of the same
// ABI doing the same work: texts in, the answer out, both parameters
// written back. The ratio (x_bare) is what the framework costs per call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "addin/framework/component_base.h"
#include "addin/abi/object_header.h"
#include "bench/ratio_timer.h"
#include "tests/platform/platform_interfaces.h"

namespace {

using platform::TVariant;

class HeapMemoryManager final : public platform::IMemoryManager {
 public:
  bool AllocMemory(void** mem, unsigned long size) override {
    *mem = std::malloc(size);
    return *mem != nullptr;
  }
  void FreeMemory(void** mem) override { std::free(*mem); }
};

const char16_t* TextOf(const TVariant& value, std::uint32_t& length) {
  const char16_t* text;
  std::memcpy(&text, value.value, sizeof text);
  std::memcpy(&length, value.value + sizeof(void*), sizeof length);
  return text;
}

void PutText(platform::IMemoryManager& memory, TVariant& value, std::u16string_view text) {
  if (value.vt == platform::VTYPE_PWSTR) {
    std::uint32_t length;
    void* old = const_cast<char16_t*>(TextOf(value, length));
    if (old != nullptr) memory.FreeMemory(&old);
  }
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
  bool CallAsFunc(long, TVariant* result, TVariant* params, long count) override {
    std::u16string args[2];
    for (long i = 0; i < count && i < 2; ++i) {
      std::uint32_t length;
      const char16_t* text = TextOf(params[i], length);
      args[i].assign(text, length);
    }
    const std::u16string answer = u"<<" + args[0];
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
    AddMethod("Join", "Сцепить", 2,
              [](runtime::VarArrayData& params) { return runtime::Variant(u"<<") + params[0]; });
  }
};

// One caller's platform values: two text parameters and a result.
class CallSite {
 public:
  CallSite(platform::IComponentBase& component, HeapMemoryManager& memory) : component_(component), memory_(memory) {
    component_.setMemManager(&memory_);
    PutText(memory_, params_[0], u"первый параметр");
    PutText(memory_, params_[1], u"second parameter");
  }
  ~CallSite() {
    for (TVariant* value : {&params_[0], &params_[1], &result_}) {
      std::uint32_t length;
      void* block = const_cast<char16_t*>(TextOf(*value, length));
      if (value->vt == platform::VTYPE_PWSTR && block != nullptr) memory_.FreeMemory(&block);
    }
  }
  CallSite(const CallSite&) = delete;
  CallSite& operator=(const CallSite&) = delete;

  bool Call() { return component_.CallAsFunc(0, &result_, params_, 2); }

 private:
  platform::IComponentBase& component_;
  HeapMemoryManager& memory_;
  TVariant params_[2] = {};
  TVariant result_ = {};
};

// The library's component as the platform sees it: through its header.
class HeaderComponent {
 public:
  HeaderComponent() : header_(addin::GetNativeComponentObjectHeader(&component_)) {}
  ~HeaderComponent() { addin::FreeNativeComponentObjectHeader(header_); }
  HeaderComponent(const HeaderComponent&) = delete;
  HeaderComponent& operator=(const HeaderComponent&) = delete;

  platform::IComponentBase& Interface() { return *static_cast<platform::IComponentBase*>(static_cast<void*>(header_)); }

 private:
  FrameworkComponent component_;
  addin::TObjectHeader* header_;
};

void RunCalls(benchmark::State& state, CallSite& site) {
  if (!site.Call()) state.SkipWithError("the call failed");
  for (auto _ : state) {
    const bool ok = site.Call();
    benchmark::DoNotOptimize(ok);
  }
}

void BM_AddInCallAsFunc_Bare(benchmark::State& state) {
  HeapMemoryManager memory;
  BareComponent component;
  CallSite site(component, memory);
  RunCalls(state, site);
}
BENCHMARK(BM_AddInCallAsFunc_Bare);

void BM_AddInCallAsFunc_ObjectHeader(benchmark::State& state) {
  HeapMemoryManager memory;
  HeaderComponent component;
  CallSite site(component.Interface(), memory);
  RunCalls(state, site);
}
BENCHMARK(BM_AddInCallAsFunc_ObjectHeader);

// Batches of calls of both components timed alternately; x_bare is the
// header's time over the bare component's.
void BM_AddInCallAsFuncRatio(benchmark::State& state) {
  constexpr int kBatch = 256;
  HeapMemoryManager memory;
  BareComponent bare;
  HeaderComponent framework;
  CallSite bare_site(bare, memory);
  CallSite framework_site(framework.Interface(), memory);
  if (!bare_site.Call() || !framework_site.Call()) state.SkipWithError("the call failed");
  bench::TimeRatio(
      state, "x_bare",
      [&] {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(framework_site.Call());
      },
      [&] {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(bare_site.Call());
      });
}
BENCHMARK(BM_AddInCallAsFuncRatio);

}  // namespace

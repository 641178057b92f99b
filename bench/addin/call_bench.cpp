// CallAsFunc of a two-parameter text method through the library's object
// header (logging off) against a minimal hand-written component of the same
// ABI doing the same work: texts in, the answer out, both parameters
// written back. The ratio (x_bare) is what the framework costs per call,
// with the same parameters on every call and with parameters that change
// from call to call, at several text lengths; both components' answers are
// compared before timing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "addin/abi/object_header.h"
#include "addin/framework/component_base.h"
#include "bench/addin/host_texts.h"
#include "bench/ratio_timer.h"
#include "tests/platform/platform_interfaces.h"

namespace {

using platform::TVariant;

using bench::FreeText;
using bench::HeapMemoryManager;
using bench::PutText;
using bench::TextOf;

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
    AddMethod("Join", "Сцепить", 2, [](runtime::VarArrayData& params) { return runtime::Variant(u"<<") + params[0]; });
  }
};

// One caller's platform values: two text parameters and a result.
class CallSite {
 public:
  CallSite(platform::IComponentBase& component, HeapMemoryManager& memory) : component_(component), memory_(memory) {
    component_.setMemManager(&memory_);
    SetParams(u"первый параметр", u"second parameter");
  }
  ~CallSite() {
    for (TVariant* value : {&params_[0], &params_[1], &result_}) FreeText(memory_, *value);
  }
  CallSite(const CallSite&) = delete;
  CallSite& operator=(const CallSite&) = delete;

  bool Call() { return component_.CallAsFunc(0, &result_, params_, 2); }

  // New parameter values, as the platform puts them before a call.
  void SetParams(std::u16string_view first, std::u16string_view second) {
    PutText(memory_, params_[0], first);
    PutText(memory_, params_[1], second);
  }

  // The answer and both parameters after the last call.
  std::u16string Outcome() const {
    std::u16string outcome;
    for (const TVariant* value : {&result_, &params_[0], &params_[1]}) {
      std::uint32_t length = 0;
      const char16_t* text = value->vt == platform::VTYPE_PWSTR ? TextOf(*value, length) : nullptr;
      outcome.append(text == nullptr ? u"" : std::u16string_view(text, length));
      outcome += u'|';
    }
    return outcome;
  }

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

// Parameter texts of about `length` units, Cyrillic and Latin mixed, no
// two alike.
std::vector<std::u16string> ParamTexts(std::size_t length, std::size_t count);

// Calls with the same parameter texts of state.range(0) units.
void RunCalls(benchmark::State& state, CallSite& site) {
  const std::vector<std::u16string> texts = ParamTexts(static_cast<std::size_t>(state.range(0)), 2);
  site.SetParams(texts[0], texts[1]);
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
BENCHMARK(BM_AddInCallAsFunc_Bare)->Arg(4)->Arg(256)->Arg(4096);

void BM_AddInCallAsFunc_ObjectHeader(benchmark::State& state) {
  HeapMemoryManager memory;
  HeaderComponent component;
  CallSite site(component.Interface(), memory);
  RunCalls(state, site);
}
BENCHMARK(BM_AddInCallAsFunc_ObjectHeader)->Arg(4)->Arg(256)->Arg(4096);

// Parameter texts of about `length` units, Cyrillic and Latin mixed, no
// two alike.
std::vector<std::u16string> ParamTexts(std::size_t length, std::size_t count) {
  std::vector<std::u16string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    std::u16string text;
    for (std::size_t k = 0; k < length + i % 5; ++k) {
      text += (k + i) % 3 == 0 ? static_cast<char16_t>(u'а' + (k + i) % 32)
                               : static_cast<char16_t>(u'a' + (k * 7 + i) % 26);
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// Both components answer alike on every parameter pair used.
bool SameOutcomes(CallSite& bare, CallSite& framework, const std::vector<std::u16string>& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::u16string& first = texts[i];
    const std::u16string& second = texts[(i * 7 + 3) % texts.size()];
    bare.SetParams(first, second);
    framework.SetParams(first, second);
    if (!bare.Call() || !framework.Call() || bare.Outcome() != framework.Outcome()) return false;
  }
  return true;
}

// Both components, each with its call site on one memory manager.
struct CallPair {
  HeapMemoryManager memory;
  BareComponent bare;
  HeaderComponent framework;
  CallSite bare_site{bare, memory};
  CallSite framework_site{framework.Interface(), memory};
};

// Batches of calls of both components timed alternately; x_bare is the
// header's time over the bare component's. Argument: the length of the
// parameter texts.
void BM_AddInCallAsFuncRatio(benchmark::State& state) {
  constexpr int kBatch = 256;
  CallPair pair;
  CallSite& bare_site = pair.bare_site;
  CallSite& framework_site = pair.framework_site;
  const std::vector<std::u16string> texts = ParamTexts(static_cast<std::size_t>(state.range(0)), 2);
  if (!SameOutcomes(bare_site, framework_site, texts)) state.SkipWithError("the components answer differently");
  bare_site.SetParams(texts[0], texts[1]);
  framework_site.SetParams(texts[0], texts[1]);
  bench::TimeRatio(
      state, "x_bare",
      [&] {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(framework_site.Call());
      },
      [&] {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(bare_site.Call());
      });
}
BENCHMARK(BM_AddInCallAsFuncRatio)->Arg(4)->Arg(16)->Arg(256)->Arg(4096);

// The same with new parameter texts before every call (of varying lengths
// around the argument), as a caller passing different values would: the
// platform's placing of the texts is timed on both sides alike.
void BM_AddInCallAsFuncRatio_ChangingParams(benchmark::State& state) {
  constexpr int kBatch = 256;
  CallPair pair;
  CallSite& bare_site = pair.bare_site;
  CallSite& framework_site = pair.framework_site;
  const std::vector<std::u16string> texts = ParamTexts(static_cast<std::size_t>(state.range(0)), 64);
  if (!SameOutcomes(bare_site, framework_site, texts)) state.SkipWithError("the components answer differently");
  auto batch = [&](CallSite& site) {
    for (int i = 0; i < kBatch; ++i) {
      const auto k = static_cast<std::size_t>(i);
      site.SetParams(texts[k % texts.size()], texts[(k * 7 + 3) % texts.size()]);
      benchmark::DoNotOptimize(site.Call());
    }
  };
  bench::TimeRatio(
      state, "x_bare", [&] { batch(framework_site); }, [&] { batch(bare_site); });
}
BENCHMARK(BM_AddInCallAsFuncRatio_ChangingParams)->Arg(4)->Arg(16)->Arg(256)->Arg(4096);

}  // namespace

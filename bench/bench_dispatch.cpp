// What late binding costs over the function table: the same functions of a
// VornDriver called through their slots and by DISPID through Invoke, and a
// name looked up with GetIDsOfNames.
//
//   ./run bench --benchmark_filter=Dispatch

#include <benchmark/benchmark.h>

#include <cstdint>

#include "automation/Dispatch.h"
#include "automation/Variant.h"
#include "driver/typelib/InterfaceTable.h"
#include "driver/typelib/VornDriverObject.h"

namespace {

using namespace qmx;

// Holds one VornDriver object through its IDispatch pointer. It lets a benchmark call the driver's
// table functions directly, past Invoke.
struct Driver {
  ComPtr<IDispatch> d;
  Driver() { (void)typelib::CreateVornDriver(nullptr, IID_IDispatch, d.out_void()); }
  template <typename Fn>
  Fn Slot(std::size_t slot) const {
    // The object's first pointer-sized word is its function table. Slots are counted after the
    // inherited functions, so slot 0 is the first of the driver's own.
    const auto* table = *reinterpret_cast<void* const* const*>(d.get());
    return reinterpret_cast<Fn>(table[typelib::kInheritedFunctions + slot]);
  }
};

void BM_Dispatch_PropertyBySlot(benchmark::State& state) {
  Driver drv;
  // The slot is called as a plain function with the object pointer as its first argument, as a
  // table function receives it.
  const auto get = drv.Slot<HRESULT (*)(IDispatch*, std::int16_t*)>(43);  // LastErrorCode
  std::int16_t code = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(get(drv.d.get(), &code));
    benchmark::DoNotOptimize(code);
  }
}
BENCHMARK(BM_Dispatch_PropertyBySlot);

void BM_Dispatch_PropertyByInvoke(benchmark::State& state) {
  Driver drv;
  // A property get takes no arguments, and each pass writes its result into the same VARIANT.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        drv.d->Invoke(501, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
    benchmark::DoNotOptimize(result.iVal);
  }
}
BENCHMARK(BM_Dispatch_PropertyByInvoke);

void BM_Dispatch_StringMethodBySlot(benchmark::State& state) {
  Driver drv;
  const auto text = drv.Slot<HRESULT (*)(IDispatch*, std::int16_t, BSTR*)>(7);  // ErrorCodeToString
  for (auto _ : state) {
    BSTR s = nullptr;
    benchmark::DoNotOptimize(text(drv.d.get(), 205, &s));
    // Each call hands back a string, which is freed on every pass so that allocations do not pile
    // up across iterations.
    SysFreeString(s);
  }
}
BENCHMARK(BM_Dispatch_StringMethodBySlot);

void BM_Dispatch_StringMethodByInvoke(benchmark::State& state) {
  Driver drv;
  VARIANT code = MakeVariantI2(205);
  // One positional argument and no named ones; the argument VARIANT is built once, outside the
  // timed loop.
  DISPPARAMS params{&code, nullptr, 1, 0};
  for (auto _ : state) {
    VARIANT result;
    VariantInit(&result);
    benchmark::DoNotOptimize(
        drv.d->Invoke(208, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
    (void)VariantClear(&result);
  }
}
BENCHMARK(BM_Dispatch_StringMethodByInvoke);

void BM_Dispatch_NameLookup(benchmark::State& state) {
  Driver drv;
  OLECHAR name[] = u"DoBitHigh";  // the last member in the table
  OLECHAR* names[] = {name};
  DISPID id = 0;
  for (auto _ : state) {
    // Every pass repeats the same name-to-DISPID lookup, and id is kept live so the call is not
    // optimised away.
    benchmark::DoNotOptimize(drv.d->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_Dispatch_NameLookup);

}  // namespace

// Supplies main, which parses the benchmark flags and runs the benchmarks registered above.
BENCHMARK_MAIN();

// Every function of IVornDriver, called through its function-table slot on
// one object and by name through IDispatch (GetIDsOfNames, then Invoke) on
// another, with the same arguments: both must give the same results. Each
// object drives a simulated device of its own; the sequence connects first
// and disconnects last, so the calls in between meet a live session.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "BindingSupport.h"
#include "sim/QmxSimulator.h"

namespace {

using namespace qmx;
using namespace qmx::bindingtest;

std::string Key(const FunctionInfo& f, const ParamInfo& p) {
  return std::string(f.Name) + "." + std::string(p.Name);
}

// Inputs that make the calls meaningful; everything else takes the default of
// its type.
Var Input(const FunctionInfo& f, const ParamInfo& p, const std::string& device) {
  const std::string key = Key(f, p);
  if (key == "Connect.sPclIP") return Text("127.0.0.1");
  if (key == "Connect.sHostIP") return Text(device.c_str());
  if (key == "ErrorCodeToString.ErrorCode") return I2(103);
  if (key == "InsertICM.ChanType") return Of(VT_UI2, 0);
  if (key == "InsertICM.Channel") return I2(3);
  if (key == "AcqSetup.Mode") return Of(VT_UI2, 9);  // refused: no scan starts
  if (key == "AcqSetup.FsUser") return R8(1000.0);
  if (key == "StartCapture.nSampProg") return I4(100);
  if (p.Name == "SampleFormat") return I2(1);
  if (key == "InitDriver.sSetupFIle") return Text("setup.ini");
  switch (p.Type) {
    case VT_BSTR:
      return Text("Text 1");
    case VT_BOOL:
      return Bool(true);
    case VT_R8:
      return R8(2.5);
    default:
      return Of(p.Type, 1);
  }
}

// What out storage holds before the call, so that an untouched output shows.
Var Sentinel(const ParamInfo& p) {
  switch (p.Type) {
    case VT_BSTR:
      return Var(MakeVariantBstr(nullptr));
    case VT_BOOL:
      return Of(VT_BOOL, 7);
    case VT_R8:
      return R8(77.5);
    case VT_ARRAY | VT_R8:
      return Var(MakeVariantArray(VT_R8, MakeArray<double>(VT_R8, 64, [](auto) { return 0.5; })));
    case VT_ARRAY | VT_UI4:
      return Var(
          MakeVariantArray(VT_UI4, MakeArray<std::uint32_t>(VT_UI4, 16, [](auto) { return 9; })));
    case VT_ARRAY | VT_UI2:
      return Var(
          MakeVariantArray(VT_UI2, MakeArray<std::uint16_t>(VT_UI2, 20, [](auto) { return 3; })));
    default:
      return Of(p.Type, 77);
  }
}

Plan MakePlan(const FunctionInfo& f, const std::string& device) {
  Plan plan;
  for (const ParamInfo& p : f.Params()) {
    if (p.Dir == ParamDir::In || (p.Dir == ParamDir::InOut && (p.Type & VT_ARRAY) == 0)) {
      plan.Args.push_back(Input(f, p, device));
    } else {
      plan.Args.push_back(Sentinel(p));
    }
  }
  return plan;
}

class EveryFunction : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& d : devices_) {
      d = std::make_unique<sim::QmxSimulator>();
      std::string why;
      ASSERT_TRUE(d->Start(&why)) << why;
    }
    bySlot_ = CreateDriver();
    byName_ = CreateDriver();
    ASSERT_TRUE(bySlot_ && byName_);
  }

  RegisteredServer server_;
  std::unique_ptr<sim::QmxSimulator> devices_[2];
  ComPtr<IDispatch> bySlot_;
  ComPtr<IDispatch> byName_;
};

TEST_F(EveryFunction, BySlotAndByNameGiveTheSameResults) {
  std::vector<std::size_t> order;
  for (std::size_t s = 0; s < kFunctions.size(); ++s) {
    if (kFunctions[s].Name != "Disconnect") order.push_back(s);
  }
  for (std::size_t s = 0; s < kFunctions.size(); ++s) {
    if (kFunctions[s].Name == "Disconnect") order.push_back(s);
  }
  // Connect first: after the functions that need no device.
  std::stable_partition(order.begin(), order.end(),
                        [](std::size_t s) { return kFunctions[s].Slot <= 8; });

  for (const std::size_t s : order) {
    const FunctionInfo& f = kFunctions[s];
    SCOPED_TRACE("slot " + std::to_string(s) + " " + std::string(f.Name));
    Plan slotPlan = MakePlan(f, devices_[0]->AddressText());
    Plan namePlan = MakePlan(f, devices_[1]->AddressText());
    const Outcome a = kSlotCallers[s](bySlot_.get(), slotPlan);
    const Outcome b = CallByName(byName_.get(), f, namePlan);
    EXPECT_EQ(a.Hr, S_OK);
    EXPECT_EQ(b.Hr, S_OK);
    ASSERT_EQ(a.Outputs.size(), b.Outputs.size());
    for (std::size_t i = 0; i < a.Outputs.size(); ++i) {
      const VARIANT& x = a.Outputs[i].get();
      const VARIANT& y = b.Outputs[i].get();
      if (f.Name == "sHostIP") {
        // Each object reports the address of its own device.
        EXPECT_EQ(BstrToUtf8(x.bstrVal), devices_[0]->AddressText());
        EXPECT_EQ(BstrToUtf8(y.bstrVal), devices_[1]->AddressText());
        continue;
      }
      EXPECT_TRUE(SameValue(x, y)) << "parameter " << f.Param[i].Name << ": " << Describe(x)
                                   << " through the slot, " << Describe(y) << " by name";
    }
    if (f.Name == "Connect") {
      ASSERT_EQ(a.Outputs.back().get().boolVal, VARIANT_TRUE) << "the sequence needs a session";
    }
  }
}

}  // namespace

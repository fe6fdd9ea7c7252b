// A C++ client with nothing but the generated header and the runtime: the
// header's C++ view declares IVornDriver as an abstract class, so calls go
// through the compiler's own virtual dispatch into the server's function
// table. A few functions from the first slot to the last show that the two
// tables agree.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "VornQMX4800.h"

namespace {

int failures = 0;

void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "C++ client: %s\n", what);
    ++failures;
  }
}

std::u16string Text(BSTR b) {
  return b == nullptr ? std::u16string() : std::u16string(b, SysStringLen(b));
}

BSTR Bstr(const std::u16string& s) {
  return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

}  // namespace

int main() {
  const char* address = std::getenv("QMX_SIM_ADDRESS");
  if (address == nullptr) return 1;
  CLSID clsid{};
  IVornDriver* d = nullptr;
  if (CLSIDFromProgID(VornQMX4800_ProgID, &clsid) != S_OK ||
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVornDriver,
                       reinterpret_cast<void**>(&d)) != S_OK) {
    std::fprintf(stderr, "C++ client: no VornDriver\n");
    return 1;
  }

  VARIANT_BOOL ok = 7;
  Check(d->SetupHwDlg(VARIANT_TRUE, &ok) == S_OK && ok == 7, "SetupHwDlg (slot 1)");
  BSTR text = nullptr;
  Check(d->ErrorCodeToString(206, &text) == S_OK && Text(text) == u"No response from device",
        "ErrorCodeToString (slot 7)");
  SysFreeString(text);

  std::u16string host;
  for (const char* c = address; *c != 0; ++c) host += static_cast<char16_t>(*c);
  BSTR pc = Bstr(u"127.0.0.1");
  BSTR device = Bstr(host);
  Check(d->Connect(pc, device, &ok) == S_OK && ok == VARIANT_TRUE, "Connect (slot 8)");
  SysFreeString(pc);
  SysFreeString(device);
  Check(d->get_IsConnected(&ok) == S_OK && ok == VARIANT_TRUE, "IsConnected (slot 44)");
  BSTR shown = nullptr;
  Check(d->get_sHostIP(&shown) == S_OK && Text(shown) == host, "sHostIP (slot 46)");
  SysFreeString(shown);

  USHORT index = 9;
  Check(d->put_AoRangeIndex(1) == S_OK, "put AoRangeIndex (slot 61)");
  Check(d->get_AoRangeIndex(&index) == S_OK && index == 1, "get AoRangeIndex (slot 60)");
  BSTR high = Bstr(u"Valve open");
  Check(d->put_DoBitHigh(1, 0, high) == S_OK, "put DoBitHigh (slot 118)");
  SysFreeString(high);
  BSTR back = nullptr;
  Check(d->get_DoBitHigh(1, 0, &back) == S_OK && Text(back) == u"Valve open",
        "get DoBitHigh (slot 117)");
  SysFreeString(back);

  UINT count = 0;
  Check(d->GetTypeInfoCount(&count) == S_OK && count == 1, "GetTypeInfoCount");
  Check(d->Disconnect(&ok) == S_OK && ok == VARIANT_TRUE, "Disconnect (slot 9)");
  Check(d->Release() == 0, "the last reference");
  if (failures == 0) std::printf("C++ client: the header's C++ view calls the right slots\n");
  return failures == 0 ? 0 : 1;
}

// Fuzzes the reading of item streams: ReadItems over a table that registers every
// item type (variables, fields in lists nested up to 10 levels, raw-block and
// string fields, objects holding objects), then SeekItem and ReadItem for a code
// the input chooses. Every registered variable is an allocation of exactly its
// registered size, so the sanitizer catches any store outside it. The layer's
// exception is a valid outcome; anything else that escapes, a crash, a hang or a
// sanitizer report is a finding.
//
// QMX_FUZZ_WRITE_SEEDS=<dir> writes the seed corpus (valid streams written with
// this same table) into <dir> and exits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "platform/ShortString.h"
#include "stdfile/BasFile.h"
#include "stdfile/ObjFile.h"

namespace {

using namespace qmx;

template <typename T>
std::unique_ptr<T> Make() {
  return std::make_unique<T>();
}

class Child final : public TObjFile {
 public:
  Child() : TObjFile(kInvalidFile, 0) { InitItems(false); }
  std::unique_ptr<std::int32_t> A = Make<std::int32_t>();
  std::unique_ptr<ShortString<8>> S = Make<ShortString<8>>();
  std::unique_ptr<std::array<std::int16_t, 3>> L = Make<std::array<std::int16_t, 3>>();
  std::unique_ptr<std::u16string> W = Make<std::u16string>();

 protected:
  void InitItems(bool fInitExt) override {
    if (!fInitExt) *A = 0;
  }
  void RegisterItems() override {
    oBasFile->InsVar(0x3101, 0, A.get());
    oBasFile->InsVar(0x8102, 9, S.get());
    oBasFile->InsList(0x0503, 0xFFFF, 2, 3);
    oBasFile->InsField(0x2904, 0x0503, 0, L->data());
    oBasFile->InsVar(0x9105, 40, W.get());
  }
};

class Parent final : public TObjFile {
 public:
  Parent() : TObjFile(kInvalidFile, 0) { InitItems(false); }
  std::unique_ptr<std::uint16_t> V = Make<std::uint16_t>();
  std::unique_ptr<std::array<char, 12>> Z = Make<std::array<char, 12>>();
  Child Nested;

 protected:
  void InitItems(bool) override {}
  void RegisterItems() override {
    oBasFile->InsVar(0x2201, 0, V.get());
    oBasFile->InsVar(0xA202, 12, Z->data());
    oBasFile->InsObj(0xB203, Nested);
  }
};

struct Inner {
  std::int16_t a;
  ShortString<6> s;
  std::array<char, 6> z;
  std::array<std::uint8_t, 3> raw;
  std::array<std::uint8_t, 10> ten;
};

constexpr int kChainLevels = 10;
constexpr std::size_t kChainBytes = 1u << kChainLevels;

// Everything the table registers, each in an allocation of its own.
struct Model {
  std::unique_ptr<std::array<std::uint8_t, 5>> Raw = Make<std::array<std::uint8_t, 5>>();
  std::unique_ptr<std::uint8_t> V1 = Make<std::uint8_t>();
  std::unique_ptr<std::uint16_t> V2 = Make<std::uint16_t>();
  std::unique_ptr<std::uint32_t> V4 = Make<std::uint32_t>();
  std::unique_ptr<std::array<std::uint8_t, 6>> V6 = Make<std::array<std::uint8_t, 6>>();
  std::unique_ptr<std::uint64_t> V8 = Make<std::uint64_t>();
  std::unique_ptr<std::array<std::uint8_t, 10>> V10 = Make<std::array<std::uint8_t, 10>>();
  std::unique_ptr<ShortString<10>> S = Make<ShortString<10>>();
  std::unique_ptr<std::u16string> W = Make<std::u16string>();
  std::unique_ptr<std::array<char, 16>> Z = Make<std::array<char, 16>>();
  std::unique_ptr<std::array<std::array<Inner, 3>, 2>> Nested =
      Make<std::array<std::array<Inner, 3>, 2>>();
  std::unique_ptr<std::array<std::u16string, 4>> Wides = Make<std::array<std::u16string, 4>>();
  std::vector<std::uint8_t> Chain = std::vector<std::uint8_t>(kChainBytes);
  Parent P;
  Child C;
};

void Register(TBasFile& f, Model& m) {
  f.InsVar(0x0001, 5, m.Raw->data());
  f.InsVar(0x1002, 0, m.V1.get());
  f.InsVar(0x2003, 0, m.V2.get());
  f.InsVar(0x3004, 0, m.V4.get());
  f.InsVar(0x4005, 0, m.V6->data());
  f.InsVar(0x5006, 0, m.V8.get());
  f.InsVar(0x6007, 0, m.V10->data());
  f.InsVar(0x8008, 11, m.S.get());
  f.InsVar(0x9009, 300, m.W.get());
  f.InsVar(0xA00A, 16, m.Z->data());

  auto& n = *m.Nested;
  f.InsList(0x0410, 0xFFFF, sizeof(n[0]), 2);
  f.InsList(0x0411, 0x0410, sizeof(Inner), 3);
  f.InsField(0x2811, 0x0411, 0, &n[0][0].a);
  f.InsField(0x8812, 0x0411, 7, &n[0][0].s);
  f.InsField(0xA813, 0x0411, 6, n[0][0].z.data());
  f.InsField(0x0815, 0x0411, 3, n[0][0].raw.data());
  f.InsField(0x6816, 0x0411, 0, n[0][0].ten.data());
  f.InsList(0x0420, 0xFFFF, sizeof(std::u16string), 4);
  f.InsField(0x9821, 0x0420, 10, m.Wides->data());

  // Element (i_10 .. i_1) at sum(i_j * 2^(j-1)): the chain covers the array exactly.
  for (int j = kChainLevels; j >= 1; --j) {
    const auto code = static_cast<std::uint16_t>(0x0400 + j);
    f.InsList(code, j == kChainLevels ? 0xFFFF : static_cast<std::uint16_t>(code + 1),
              1u << (j - 1), 2);
  }
  f.InsField(0x1801, 0x0401, 0, m.Chain.data());

  f.InsObj(0xB030, m.P);
  f.InsObj(0xB031, m.C);
}

void BuildTable(TBasFile& f, Model& m) {
  f.FreeTab();
  Register(f, m);
  f.GetTab(f.nTabVar);
  Register(f, m);
}

void FillSample(Model& m, int AVariant) {
  *m.Raw = {1, 2, 3, 4, 5};
  *m.V1 = 7;
  *m.V2 = 0xBEEF;
  *m.V4 = 0xDEADBEEF;
  *m.V8 = 0x0123456789ABCDEFull;
  m.S->Assign("curto");
  *m.W = std::u16string(static_cast<std::size_t>(AVariant * 40), u'\u00E9');
  std::snprintf(m.Z->data(), m.Z->size(), "zero %d", AVariant);
  for (auto& row : *m.Nested) {
    for (Inner& in : row) {
      in.a = static_cast<std::int16_t>(AVariant);
      in.s.Assign("s");
      std::snprintf(in.z.data(), in.z.size(), "z");
      in.raw = {9, 8, 7};
    }
  }
  for (std::u16string& w : *m.Wides) w = std::u16string(static_cast<std::size_t>(AVariant), u'w');
  for (std::size_t i = 0; i < m.Chain.size(); ++i) m.Chain[i] = static_cast<std::uint8_t>(i);
  *m.P.V = 3;
  *m.P.Nested.A = 44;
  m.P.Nested.S->Assign("child");
  *m.C.A = 55;
  *m.C.W = u"objeto";
}

// A seed: the model's stream, or the stream of a smaller table.
void WriteSeed(const std::string& APath, int AVariant) {
  UniqueFile f(FileCreate(APath));
  if (!f) return;
  Model m;
  FillSample(m, AVariant);
  TBasFile layer(f.Get(), 0);
  layer.FreeTab();
  const auto reg = [&](TBasFile& t) {
    switch (AVariant) {
      case 0:
        break;  // an empty stream: just the end marker
      case 1:
        t.InsVar(0x2003, 0, m.V2.get());
        break;
      case 2:
        t.InsObj(0xB030, m.P);
        t.InsVar(0x9009, 300, m.W.get());
        break;
      default:
        Register(t, m);
        break;
    }
  };
  reg(layer);
  layer.GetTab(layer.nTabVar);
  reg(layer);
  if (layer.WriteItems()) layer.FlushWrite();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  fuzz::WriteSeedsIfAsked([] {
    const std::string dir = fuzz::SeedDirectory();
    for (int v = 0; v < 6; ++v) WriteSeed(dir + "/seed-" + std::to_string(v), v);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  UniqueFile file(FileCreateScratch());
  if (!file) std::abort();
  if (FileWrite(file.Get(), AData, ASize) != static_cast<std::int64_t>(ASize)) std::abort();

  {
    FileSeek(file.Get(), 0, SeekOrigin::Beginning);
    Model m;
    TBasFile layer(file.Get(), 0);
    BuildTable(layer, m);
    try {
      const bool ok = layer.ReadItems();
      if (ok != (layer.Status == 0)) std::abort();
    } catch (const EWStdFile&) {
      // a level count outside 1..10, here or in an object's stream
    }
  }

  // Positioned access to a code the input names in its first two bytes.
  if (ASize >= 2) {
    FileSeek(file.Get(), 0, SeekOrigin::Beginning);
    Model m;
    TBasFile layer(file.Get(), 0);
    BuildTable(layer, m);
    const auto code = static_cast<std::uint16_t>(AData[0] | (AData[1] << 8));
    try {
      if (layer.SeekItem(code)) {
        std::array<std::uint8_t, 16> buf{};
        layer.ReadItem(code, buf.data());
      }
    } catch (const EWStdFile&) {
      // an item that positioned access does not serve
    }
  }
  return 0;
}

// Fuzzes the parameter handler applying an arbitrary parameters reply to the
// whole device parameter set, as the driver does with a reply to its get
// request: the datagram is decoded (DecodeParamReply) and its blocks are handed
// to SetParameters, with the received length as the bound. The same blocks are
// also taken as a descriptor list and answered (RequestParameters); the set's
// answer to its own descriptor list is then applied back.
//
// Every group of the set is registered on one handler, with the current
// numbering or the older firmware's (the input's first byte); the set lives in
// an allocation of exactly its size. Invariants checked besides the sanitizers:
// - a reply changes no byte outside the registered variables, and every value
//   it changes lies within its registered limits (short strings within their
//   maximum length);
// - the check-only passes and the answering of a request change nothing;
// - an answer fits the set-parameters message;
// - the set's answer to its own descriptor list, applied back, is taken
//   without an error and changes nothing.
//
// QMX_FUZZ_WRITE_SEEDS=<dir> writes the seed corpus into <dir> and exits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "link/WkmpMessages.h"
#include "link/WkmpRecords.h"
#include "params/ParamGroups.h"
#include "params/ParamHandler.h"
#include "params/ParamSet.h"
#include "platform/ByteOrder.h"

namespace {

using namespace qmx;
using fuzz::InputReader;

constexpr std::size_t kRxBufferSize = 4095;

// The driver's registrations of a whole session, on one handler.
void RegisterAll(bool fNewParID, TParamHandler& h, TpParamQMX4800& p) {
  RegisterSampleParams(fNewParID, h, p);
  RegisterDoValueParams(fNewParID, h, p, true);
  RegisterAoModeParams(fNewParID, h, p, true);
  RegisterAiParams(fNewParID, h, p, 0, true);
  RegisterAoParams(fNewParID, h, p, 0, true);
  RegisterCtrParams(fNewParID, h, p, true);
  RegisterCtrModeParams(fNewParID, h, p, -1);
  RegisterDiParams(fNewParID, h, p, 0, true);
  RegisterDoParams(fNewParID, h, p, 0, true);
}

std::size_t LocalSize(const TpParamDescRec& e) {
  switch (e.LocType) {
    case kLocBool:
    case kLocUInt8:
      return 1;
    case kLocUInt16:
    case kLocInt16:
      return 2;
    case kLocUInt32:
    case kLocInt32:
    case kLocSingle:
      return 4;
    case kLocDouble:
      return 8;
    case kLocShortString:
      return 1 + static_cast<std::size_t>(std::clamp<int>(e.MaxString, 0, 255));
    default:
      return 0;
  }
}

template <typename T>
T Load(const std::uint8_t* p) {
  T v{};
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool IntegerWithinLimits(const TpParamDescRec& e, std::int64_t v) {
  switch (e.VarType & 0x1F) {
    case kParTypeUInt8:
      return v >= e.Lim.u8.Min && v <= e.Lim.u8.Max;
    case kParTypeUInt16:
      return v >= e.Lim.u16.Min && v <= e.Lim.u16.Max;
    case kParTypeInt16:
      return v >= e.Lim.i16.Min && v <= e.Lim.i16.Max;
    case kParTypeUInt32:
      return v >= e.Lim.u32.Min && v <= e.Lim.u32.Max;
    case kParTypeInt32:
      return v >= e.Lim.i32.Min && v <= e.Lim.i32.Max;
    default:
      return true;
  }
}

bool WithinLimits(const TpParamDescRec& e, const std::uint8_t* p) {
  switch (e.LocType) {
    case kLocBool:
      return *p <= 1;
    case kLocUInt8:
      return IntegerWithinLimits(e, *p);
    case kLocUInt16:
      return IntegerWithinLimits(e, Load<std::uint16_t>(p));
    case kLocInt16:
      return IntegerWithinLimits(e, Load<std::int16_t>(p));
    case kLocUInt32:
      return IntegerWithinLimits(e, Load<std::uint32_t>(p));
    case kLocInt32:
      return IntegerWithinLimits(e, Load<std::int32_t>(p));
    case kLocSingle: {
      const float f = Load<float>(p);
      return f >= e.Lim.f32.Min && f <= e.Lim.f32.Max;
    }
    case kLocDouble: {
      const double d = Load<double>(p);
      return d >= e.Lim.f32.Min && d <= e.Lim.f32.Max;
    }
    case kLocShortString:
      return *p <= std::clamp<int>(e.MaxString, 0, 255);
    default:
      return false;
  }
}

// Calls AVisit(entry, offset in the set) for every registered element.
template <typename Visit>
void ForEachElement(const TParamHandler& h, const TpParamQMX4800& p, Visit&& AVisit) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(&p);
  for (std::int16_t k = 0; k < h.Count(); ++k) {
    const TpParamDescRec& e = h.Entry(k);
    const int nI = e.fUseIndexI ? e.iMax - e.iMin + 1 : 1;
    const int nJ = e.fUseIndexJ ? e.jMax - e.jMin + 1 : 1;
    for (int i = 0; i < nI; ++i) {
      for (int j = 0; j < nJ; ++j) {
        const std::ptrdiff_t off = static_cast<const std::uint8_t*>(e.pData) - base +
                                   static_cast<std::ptrdiff_t>(i) * e.RecSizeI +
                                   static_cast<std::ptrdiff_t>(j) * e.RecSizeJ;
        QMX_FUZZ_CHECK(off >= 0 && static_cast<std::size_t>(off) + LocalSize(e) <= sizeof p);
        AVisit(e, static_cast<std::size_t>(off));
      }
    }
  }
}

struct Fixture {
  explicit Fixture(bool fNewParID) : Set(std::make_unique<TpParamQMX4800>()) {
    RegisterAll(fNewParID, Handler, *Set);
    ForEachElement(Handler, *Set, [&](const TpParamDescRec& e, std::size_t off) {
      std::fill_n(Registered.begin() + static_cast<std::ptrdiff_t>(off), LocalSize(e), true);
    });
  }

  std::vector<std::uint8_t> Snapshot() const {
    const auto* b = reinterpret_cast<const std::uint8_t*>(Set.get());
    return {b, b + sizeof(TpParamQMX4800)};
  }

  void CheckChangesFrom(const std::vector<std::uint8_t>& ABefore) const {
    const auto* now = reinterpret_cast<const std::uint8_t*>(Set.get());
    for (std::size_t i = 0; i < ABefore.size(); ++i) {
      if (now[i] != ABefore[i]) QMX_FUZZ_CHECK(Registered[i]);
    }
    ForEachElement(Handler, *Set, [&](const TpParamDescRec& e, std::size_t off) {
      if (std::memcmp(now + off, ABefore.data() + off, LocalSize(e)) != 0) {
        QMX_FUZZ_CHECK(WithinLimits(e, now + off));
      }
    });
  }

  TParamHandler Handler;
  std::unique_ptr<TpParamQMX4800> Set;
  std::vector<bool> Registered = std::vector<bool>(sizeof(TpParamQMX4800), false);
};

void CheckAnswerFits(std::int16_t nOut, std::int16_t length, const TpWKMP_ParamDesc& answer) {
  QMX_FUZZ_CHECK(nOut >= 0 && length >= 0);
  QMX_FUZZ_CHECK(static_cast<std::size_t>(length) <= wkmp::kParamDescSize);
  TpWKMP_SetParam msg{};
  QMX_FUZZ_CHECK(EncodeSetParams(msg, 1, nOut, answer, static_cast<std::size_t>(length)) > 0);
}

void Apply(Fixture& f, std::span<const std::uint8_t> ADatagram) {
  TpWKMP_ParamDesc blocks{};
  const auto reply = DecodeParamReply(ADatagram, blocks);
  if (!reply) return;
  const auto nBlocks =
      static_cast<std::int16_t>(std::min<std::uint16_t>(reply->nBlocks, INT16_MAX));
  std::uint16_t paramError = 0;
  std::int16_t error = 0;

  std::vector<std::uint8_t> before = f.Snapshot();
  (void)f.Handler.CheckSetParameter(nBlocks, blocks, paramError, error, reply->nValidCells);
  QMX_FUZZ_CHECK(f.Snapshot() == before);
  (void)f.Handler.CheckRequestParam(nBlocks, blocks, paramError, error, reply->nValidCells);
  QMX_FUZZ_CHECK(f.Snapshot() == before);

  // The driver applies a reply whatever its error code says below 1.
  if (reply->ErrorCode <= 0) {
    (void)f.Handler.SetParameters(nBlocks, blocks, paramError, error, reply->nValidCells);
    f.CheckChangesFrom(before);
  }

  // The same cells as a request: answering changes nothing and the answer fits
  // the set-parameters message.
  before = f.Snapshot();
  std::int16_t nOut = 0;
  std::int16_t length = 0;
  TpWKMP_ParamDesc answer{};
  (void)f.Handler.RequestParameters(nBlocks, blocks, paramError, error, nOut, length, answer,
                                    reply->nValidCells);
  QMX_FUZZ_CHECK(f.Snapshot() == before);
  CheckAnswerFits(nOut, length, answer);

  // The set's own answer to its own descriptor list, applied back, changes
  // nothing: what a reply stored, the driver sends back unchanged. The whole
  // set does not fit one message: the answer ends with the last block that
  // fits (code 33), every block in it complete.
  TpWKMP_ParamDesc descs{};
  const std::int16_t n = f.Handler.BuildParamDesc(descs);
  (void)f.Handler.RequestParameters(n, descs, paramError, error, nOut, length, answer);
  QMX_FUZZ_CHECK(error <= 0 || error == kParErrSize);
  CheckAnswerFits(nOut, length, answer);
  (void)f.Handler.SetParameters(nOut, answer, paramError, error,
                                static_cast<std::size_t>(length) / wkmp::kCellSize);
  QMX_FUZZ_CHECK(error == 0);
  QMX_FUZZ_CHECK(f.Snapshot() == before);
}

void WriteSeeds() {
  for (const bool fNew : {true, false}) {
    Fixture f(fNew);
    TpWKMP_ParamDesc descs{};
    const std::int16_t n = f.Handler.BuildParamDesc(descs);
    std::uint16_t paramError = 0;
    std::int16_t error = 0;
    std::int16_t nOut = 0;
    std::int16_t length = 0;
    TpWKMP_ParamDesc answer{};
    (void)f.Handler.RequestParameters(n, descs, paramError, error, nOut, length, answer);
    // The set's own values as the device would send them back.
    std::vector<std::uint8_t> s = {fNew ? std::uint8_t{1} : std::uint8_t{0}};
    std::vector<std::uint8_t> m(wkmp::paramreply::kData + static_cast<std::size_t>(length), 0);
    EncodeHeader(m, wkmp::kCodeParamReply, 0x0801, 0);
    le::StoreU16(m, wkmp::paramreply::kNBlocks, static_cast<std::uint16_t>(nOut));
    std::copy_n(answer.begin(), length, m.begin() + wkmp::paramreply::kData);
    s.insert(s.end(), m.begin(), m.end());
    fuzz::WriteSeed(fNew ? "seed-whole-set" : "seed-whole-set-old-numbers", s);
    // The descriptor list itself, as a reply: every parameter named, none valued.
    s.resize(1);
    m.assign(wkmp::paramreply::kData + static_cast<std::size_t>(n) * 8, 0);
    EncodeHeader(m, wkmp::kCodeParamReply, 0x0801, 0);
    le::StoreU16(m, wkmp::paramreply::kNBlocks, static_cast<std::uint16_t>(n));
    std::copy_n(descs.begin(), static_cast<std::size_t>(n) * 8,
                m.begin() + wkmp::paramreply::kData);
    s.insert(s.end(), m.begin(), m.end());
    fuzz::WriteSeed(fNew ? "seed-descriptors" : "seed-descriptors-old-numbers", s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked(WriteSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  InputReader in({AData, ASize});
  Fixture f((in.U8() & 1) != 0);
  Apply(f, in.Bytes(kRxBufferSize));
  return 0;
}

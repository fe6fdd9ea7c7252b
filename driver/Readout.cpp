// Sample readout: the client's safe arrays are checked by their descriptor
// (dimensions, element size, extents; lower bounds are not used) and filled in
// memory order from the first element. Nothing here waits for the device: the
// samples come from the connection thread's ring, the newest values from its
// atomics.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "driver/ExactQuotient.h"
#include "driver/RangeTables.h"
#include "driver/StatusCodes.h"
#include "driver/VornDriver.h"
#include "platform/HotLoop.h"

namespace qmx {

namespace {

const SAFEARRAY* ArrayOf(SAFEARRAY** pp) {
  return pp != nullptr ? *pp : nullptr;
}

// A descriptor that a client lays out itself promises nothing about the
// alignment of its data: elements are stored bytewise.
template <class T>
void Put(void* data, std::int64_t index, T value) {
  std::memcpy(static_cast<unsigned char*>(data) + static_cast<std::size_t>(index) * sizeof(T),
              &value, sizeof(T));
}

bool KnownFormat(std::int16_t f) {
  return f == sfNormalised || f == sfVoltsOrCounts || f == sfEngineering;
}

// A channel number from a map as an index of a conversion table.
std::size_t ConvIndex(std::uint16_t channel, std::size_t tableSize) {
  return channel >= 1 ? std::min<std::size_t>(channel - 1u, tableSize - 1) : 0;
}

// How the values of one delivery are converted, per signal (column of a row):
// the quotient raw / Divisor, bit for bit the division's, then x Factor +
// Offset. Format 0 (and an unknown format, delivered as 0) has Factor 1 and
// Offset 0, format 1 Factor 10 (volts) or 2^31 (counts) and Offset 0, so
// every value is exactly raw / 1,966,080,000.0, that x 10.0, raw / 2^31 or
// the raw count (adding 0.0 changes no quotient of an integer: none is -0.0).
// A precomputed Factor / Divisor would be one unit in the last place off for
// many A/D values, and format 2's m x normalised + b can turn one unit of the
// normalised value into many. Where fused multiply-add runs the quotient is
// computed without dividing (ExactQuotient), else by the division.
struct RowConversion {
  bool Uniform = true;                        // every signal has the same scale
  std::array<double, kMaxSignals> Divisor{};  // the full scale
  std::array<double, kMaxSignals> Recip{};    // 1 / Divisor, rounded
  std::array<double, kMaxSignals> Factor{};
  std::array<double, kMaxSignals> Offset{};
};

#if QMX_HAVE_FMA_LOOP
QMX_FMA_LOOP void ConvertRowsFma(const std::int32_t* v, std::int64_t rows, std::int64_t stride,
                                 std::int64_t ns, std::int64_t nd, const RowConversion& c,
                                 double* out8, std::uint32_t* out4) {
  if (ns > 0 && nd == 0 && stride == ns && c.Uniform) {
    const std::int64_t n = rows * ns;
    const double div = c.Divisor[0], r = c.Recip[0], m = c.Factor[0], b = c.Offset[0];
    for (std::int64_t i = 0; i < n; ++i) out8[i] = ExactQuotient(v[i], div, r) * m + b;
    return;
  }
  for (std::int64_t row = 0; row < rows; ++row, v += stride, out8 += ns, out4 += nd) {
    for (std::int64_t i = 0; i < ns; ++i) {
      const auto u = static_cast<std::size_t>(i);
      out8[i] = ExactQuotient(v[i], c.Divisor[u], c.Recip[u]) * c.Factor[u] + c.Offset[u];
    }
    for (std::int64_t j = 0; j < nd; ++j) out4[j] = static_cast<std::uint32_t>(v[ns + j]);
  }
}
#endif

// Converts `rows` ring rows of `stride` values into the client's arrays: the
// first ns values of each row into out8 (ns doubles a row), the next nd into
// out4 (nd words a row). Both arrays are 8- and 4-byte aligned (checked by the
// caller), so the loops store straight into them.
QMX_HOT_LOOP void ConvertRows(const std::int32_t* v, std::int64_t rows, std::int64_t stride,
                              std::int64_t ns, std::int64_t nd, const RowConversion& c,
                              double* out8, std::uint32_t* out4) {
  if (ns > 0 && nd == 0 && stride == ns && c.Uniform) {
    // Rows follow one another in the ring and in the array: one flat loop.
    const std::int64_t n = rows * ns;
    const double div = c.Divisor[0], m = c.Factor[0], b = c.Offset[0];
    for (std::int64_t i = 0; i < n; ++i) out8[i] = v[i] / div * m + b;
    return;
  }
  for (std::int64_t r = 0; r < rows; ++r, v += stride, out8 += ns, out4 += nd) {
    for (std::int64_t i = 0; i < ns; ++i) {
      const auto u = static_cast<std::size_t>(i);
      out8[i] = v[i] / c.Divisor[u] * c.Factor[u] + c.Offset[u];
    }
    for (std::int64_t j = 0; j < nd; ++j) out4[j] = static_cast<std::uint32_t>(v[ns + j]);
  }
}

// The same for arrays that a client laid out at any address: elements are
// stored bytewise.
void ConvertRowsUnaligned(const std::int32_t* v, std::int64_t rows, std::int64_t stride,
                          std::int64_t ns, std::int64_t nd, const RowConversion& c, void* out8,
                          void* out4, std::int64_t k0) {
  for (std::int64_t r = 0; r < rows; ++r, v += stride) {
    const std::int64_t k = k0 + r;
    for (std::int64_t i = 0; i < ns; ++i) {
      const auto u = static_cast<std::size_t>(i);
      Put<double>(out8, k * ns + i, v[i] / c.Divisor[u] * c.Factor[u] + c.Offset[u]);
    }
    for (std::int64_t j = 0; j < nd; ++j) {
      Put<std::uint32_t>(out4, k * nd + j, static_cast<std::uint32_t>(v[ns + j]));
    }
  }
}

template <class T>
bool Aligned(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0;
}

}  // namespace

bool TVornDriver::CheckVector(const SAFEARRAY* psa, std::int64_t& count, std::uint32_t size) {
  count = 0;
  if (psa == nullptr || psa->cbElements != size) return false;
  std::int64_t n = 0;
  if (psa->cDims == 1) {
    n = SafeArrayExtent(psa, 1);
  } else if (psa->cDims == 2) {
    const std::int64_t e1 = SafeArrayExtent(psa, 1);
    const std::int64_t e2 = SafeArrayExtent(psa, 2);
    if (e1 != 1 && e2 != 1) return false;
    n = std::max(e1, e2);
  } else {
    return false;
  }
  // Elements without a data block to hold them could not be written.
  if (n > 0 && psa->pvData == nullptr) return false;
  count = n;
  return true;
}

bool TVornDriver::Check2D(const SAFEARRAY* psa, std::int64_t& dim1, std::int64_t& dim2,
                          std::uint32_t size) {
  dim1 = 0;
  dim2 = 0;
  if (psa == nullptr || psa->cDims != 2 || psa->cbElements != size) return false;
  const std::int64_t e1 = SafeArrayExtent(psa, 1);
  const std::int64_t e2 = SafeArrayExtent(psa, 2);
  if (e1 > 0 && e2 > 0 && psa->pvData == nullptr) return false;
  dim1 = e1;
  dim2 = e2;
  return true;
}

bool TVornDriver::CheckArray(const SAFEARRAY* psa, std::int64_t perRow, std::int64_t& count,
                             std::uint32_t size) {
  count = 0;
  if (perRow <= 0) return true;
  if (CheckVector(psa, count, size)) return true;
  std::int64_t d1 = 0;
  std::int64_t d2 = 0;
  // One extent is the row length (at most 20), so the product cannot overflow.
  if (Check2D(psa, d1, d2, size) && (d1 == perRow || d2 == perRow)) {
    count = d1 * d2;
    return true;
  }
  count = 0;
  return false;
}

bool TVornDriver::CheckAcqState(std::uint16_t& Status, std::int32_t& nSamples, std::int32_t& iLast,
                                std::int32_t& nSampGot) const {
  nSamples = 0;
  iLast = 0;
  nSampGot = 0;
  if (!FConnected) {
    Status = ieNotConnected;
    return false;
  }
  if (!FAcqOn || !ThreadRuns()) {
    Status = ieAcqOff;
    return false;
  }
  Status = ieNoError;
  return true;
}

void TVornDriver::SignalScales(std::int16_t SampleFormat, std::span<TSignalScale> out) const {
  const auto ai = static_cast<std::size_t>(std::max<std::int16_t>(FICM_AiCount, 0));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool isAi = i < ai;
    TSignalScale s;
    s.Divisor = isAi ? kAiFullScale : kCtrFullScale;
    if (SampleFormat == sfVoltsOrCounts) {
      // Volts: the negated first entry of the A/D range table; counts: the raw value.
      s.Factor = isAi ? -kAiRangeTable[0] : kCtrFullScale;
    } else if (SampleFormat == sfEngineering) {
      const TpConvRec& c = isAi ? ConvChAi[ConvIndex(MapSnAi[i], kAiChannels)]
                                : ConvChCtr[ConvIndex(MapSnCtr[i - ai], kCtrChannels)];
      s.Factor = c.m;
      s.Offset = c.b;
    }
    out[i] = s;
  }
}

HRESULT TVornDriver::GetSignalMap(SAFEARRAY** Map, SAFEARRAY** DiMap, VARIANT_BOOL* RetVal) {
  if (RetVal == nullptr) return E_POINTER;
  *RetVal = VARIANT_FALSE;
  if (!FConnected) return S_OK;
  bool ok = true;
  // A rejected array is not written; one too small is filled as far as it goes.
  const auto fill = [&](SAFEARRAY** pp, std::int16_t entries, const TpSnMap& map) {
    const SAFEARRAY* psa = ArrayOf(pp);
    std::int64_t count = 0;
    if (!CheckVector(psa, count, sizeof(std::uint16_t))) {
      ok = false;
      FLastErrorCode = ieInvSafearray;
      return;
    }
    if (count < entries || entries > kICMCapacity) {
      ok = false;
      FLastErrorCode = ieInvSafearray;
    }
    const std::int64_t n = std::max<std::int64_t>(
        0, std::min<std::int64_t>({entries, static_cast<std::int64_t>(map.size()), count}));
    for (std::int64_t k = 0; k < n; ++k) {
      Put<std::uint16_t>(psa->pvData, k, map[static_cast<std::size_t>(k)]);
    }
  };
  fill(Map, nSignals, MapSn);
  fill(DiMap, FICM_DiCount, MapSnDi);
  *RetVal = ToVariantBool(ok);
  return S_OK;
}

HRESULT TVornDriver::GetSamples(std::uint16_t* Status, std::int32_t* nSamples, std::int32_t* iLast,
                                std::int32_t* nSampGot, SAFEARRAY** pBuffer, SAFEARRAY** pBufferDi,
                                VARIANT_BOOL* RetVal) {
  return ReadSamples(Status, sfNormalised, nSamples, iLast, nSampGot, pBuffer, pBufferDi, RetVal);
}

HRESULT TVornDriver::GetSamplesEx(std::uint16_t* Status, std::int16_t SampleFormat,
                                  std::int32_t* nSamples, std::int32_t* iLast,
                                  std::int32_t* nSampGot, SAFEARRAY** pBuffer,
                                  SAFEARRAY** pBufferDi, VARIANT_BOOL* RetVal) {
  return ReadSamples(Status, SampleFormat, nSamples, iLast, nSampGot, pBuffer, pBufferDi, RetVal);
}

HRESULT TVornDriver::ReadSamples(std::uint16_t* Status, std::int16_t SampleFormat,
                                 std::int32_t* nSamples, std::int32_t* iLast,
                                 std::int32_t* nSampGot, SAFEARRAY** pBuffer, SAFEARRAY** pBufferDi,
                                 VARIANT_BOOL* RetVal) {
  if (Status == nullptr || nSamples == nullptr || iLast == nullptr || nSampGot == nullptr ||
      RetVal == nullptr) {
    return E_POINTER;
  }
  *RetVal = VARIANT_FALSE;
  if (!CheckAcqState(*Status, *nSamples, *iLast, *nSampGot)) return S_OK;

  const std::int64_t ns = std::clamp<std::int16_t>(nSignals, 0, kICMCapacity);
  const std::int64_t nd = std::clamp<std::int16_t>(FICM_DiCount, 0, kICMCapacity);
  const SAFEARRAY* values = ArrayOf(pBuffer);
  const SAFEARRAY* words = ArrayOf(pBufferDi);
  std::int64_t c8 = 0;
  std::int64_t c4 = 0;
  if (!CheckArray(values, ns, c8, sizeof(double)) ||
      !CheckArray(words, nd, c4, sizeof(std::uint32_t))) {
    *Status = ieInvSafearray;
    return S_OK;
  }
  std::int64_t rows = std::numeric_limits<std::int64_t>::max();
  if (ns > 0) rows = c8 / ns;
  if (nd > 0) rows = std::min(rows, c4 / nd);

  std::array<TSignalScale, kMaxSignals> scales{};
  SignalScales(SampleFormat, std::span<TSignalScale>(scales.data(), static_cast<std::size_t>(ns)));
  // An array that is not looked at (no signal of its kind) is not written either.
  void* const out8 = ns > 0 ? values->pvData : nullptr;
  void* const out4 = nd > 0 ? words->pvData : nullptr;

  RowConversion conv;
  for (std::size_t i = 0; i < static_cast<std::size_t>(ns); ++i) {
    const TSignalScale& s = scales[i];
    conv.Divisor[i] = s.Divisor;
    conv.Recip[i] = 1.0 / s.Divisor;
    conv.Factor[i] = s.Factor;
    conv.Offset[i] = s.Offset;
    conv.Uniform = conv.Uniform && s.Divisor == scales[0].Divisor && s.Factor == scales[0].Factor &&
                   s.Offset == scales[0].Offset;
  }
  const bool aligned = Aligned<double>(out8) && Aligned<std::uint32_t>(out4);

  TAcqStream& acq = UdpThread->Acq;
  const std::int64_t stride = acq.geometry().nSnBurst;
  // A sample row holds the A/D values, the counter values, then the DI words.
  const TAcqStream::Delivery got =
      acq.ReadSampleBlocks(rows, [&](std::int64_t k0, const std::int32_t* v, std::int64_t n) {
#if QMX_HAVE_FMA_LOOP
        if (aligned && FmaLoopRuns()) {
          ConvertRowsFma(v, n, stride, ns, nd, conv, static_cast<double*>(out8) + k0 * ns,
                         static_cast<std::uint32_t*>(out4) + k0 * nd);
          return;
        }
#endif
        if (aligned) {
          ConvertRows(v, n, stride, ns, nd, conv, static_cast<double*>(out8) + k0 * ns,
                      static_cast<std::uint32_t*>(out4) + k0 * nd);
        } else {
          ConvertRowsUnaligned(v, n, stride, ns, nd, conv, out8, out4, k0);
        }
      });

  *Status = UdpThread->FThreadError.load(std::memory_order_relaxed);
  if (*Status == ieNoError && !KnownFormat(SampleFormat)) *Status = ecInvSFormat;
  // The count is 64-bit inside; the interface's 32 bits saturate, so that a
  // capture of 2^31 - 1 samples still shows its end as nSamples >= nSampProg.
  *nSamples = static_cast<std::int32_t>(
      std::min<std::int64_t>(acq.nSamples(), std::numeric_limits<std::int32_t>::max()));
  *iLast = got.iLast;
  *nSampGot = got.nSampGot;
  *RetVal = VARIANT_TRUE;
  return S_OK;
}

HRESULT TVornDriver::GetLast(std::uint16_t* Status, SAFEARRAY** pBuffer, SAFEARRAY** pBufferDi,
                             VARIANT_BOOL* RetVal) {
  return ReadLast(Status, sfNormalised, pBuffer, pBufferDi, RetVal);
}

HRESULT TVornDriver::GetLastEx(std::uint16_t* Status, std::int16_t SampleFormat,
                               SAFEARRAY** pBuffer, SAFEARRAY** pBufferDi, VARIANT_BOOL* RetVal) {
  return ReadLast(Status, SampleFormat, pBuffer, pBufferDi, RetVal);
}

HRESULT TVornDriver::ReadLast(std::uint16_t* Status, std::int16_t SampleFormat, SAFEARRAY** pBuffer,
                              SAFEARRAY** pBufferDi, VARIANT_BOOL* RetVal) {
  if (Status == nullptr || RetVal == nullptr) return E_POINTER;
  *RetVal = VARIANT_FALSE;
  std::uint16_t status = ieNoError;
  if (!FConnected) {
    status = ieNotConnected;
  } else if (!FAcqOn || !ThreadRuns()) {
    status = ieAcqOff;
  } else {
    const TAcqStream& acq = UdpThread->Acq;
    const std::int64_t ns = std::clamp<std::int16_t>(nSignals, 0, kICMCapacity);
    const std::int64_t nd = std::clamp<std::int16_t>(FICM_DiCount, 0, kICMCapacity);
    std::int64_t count = 0;
    // A rejected DI array does not keep the values from being copied.
    if (nd > 0) {
      const SAFEARRAY* words = ArrayOf(pBufferDi);
      if (!CheckVector(words, count, sizeof(std::uint32_t))) {
        status = ieInvSafearray;
      } else {
        if (count < nd) status = ieInvSafearray;
        const std::int64_t n = std::min(count, nd);
        for (std::int64_t k = 0; k < n; ++k) {
          Put<std::uint32_t>(words->pvData, k, acq.LastDi(static_cast<std::size_t>(k)));
        }
      }
    }
    if (ns > 0) {
      const SAFEARRAY* values = ArrayOf(pBuffer);
      if (!CheckVector(values, count, sizeof(double))) {
        status = ieInvSafearray;
      } else {
        if (count < ns) status = ieInvSafearray;
        std::array<TSignalScale, kMaxSignals> scales{};
        SignalScales(SampleFormat,
                     std::span<TSignalScale>(scales.data(), static_cast<std::size_t>(ns)));
        const std::int64_t n = std::min(count, ns);
        for (std::int64_t i = 0; i < n; ++i) {
          // The newest values are already normalised, by the division itself.
          const TSignalScale& s = scales[static_cast<std::size_t>(i)];
          Put<double>(values->pvData, i,
                      acq.LastValue(static_cast<std::size_t>(i)) * s.Factor + s.Offset);
        }
      }
    }
    if (status == ieNoError && !KnownFormat(SampleFormat)) status = ecInvSFormat;
  }
  if (status == ieNoError) {
    *RetVal = VARIANT_TRUE;
  } else {
    FLastErrorCode = static_cast<std::int16_t>(status);
  }
  *Status = status;
  return S_OK;
}

}  // namespace qmx

/*
 * A C11 client of the automation server, with nothing but the generated
 * header and the runtime: creates a VornDriver through the class registry,
 * asks for a status text, connects to the simulated device named by
 * QMX_SIM_ADDRESS, captures A/D 3, counter 1 and the DI port at 1000 Hz and
 * reads the capture with GetSamplesEx into arrays it built itself, checking
 * every value against the device's known waveform.
 */
#define _POSIX_C_SOURCE 200809L /* nanosleep under strict C11 */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "VornQMX4800.h"

#define SAMPLES 300
#define SIGNALS 2

static int failures = 0;

/* Each evaluates its condition once: conditions are calls. */
static int Report(int holds, const char* what) {
  if (!holds) {
    fprintf(stderr, "C client: %s: ", what);
    ++failures;
  }
  return holds;
}

#define CHECK(cond, ...)               \
  do {                                 \
    if (!Report((cond) != 0, #cond)) { \
      fprintf(stderr, __VA_ARGS__);    \
      fprintf(stderr, "\n");           \
    }                                  \
  } while (0)

#define REQUIRE(cond, ...)             \
  do {                                 \
    if (!Report((cond) != 0, #cond)) { \
      fprintf(stderr, __VA_ARGS__);    \
      fprintf(stderr, "\n");           \
      return 1;                        \
    }                                  \
  } while (0)

static BSTR FromAscii(const char* s) {
  const size_t n = strlen(s);
  BSTR b = SysAllocStringLen(NULL, (UINT)n);
  for (size_t i = 0; i < n; ++i) b[i] = (OLECHAR)s[i];
  return b;
}

static int EqualsAscii(BSTR b, const char* s) {
  const size_t n = strlen(s);
  if (SysStringLen(b) != n) return 0;
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != (OLECHAR)s[i]) return 0;
  }
  return 1;
}

static void SleepMs(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* The device's values for absolute sample s (see the simulated device). */
static double AdNormalised(unsigned channelIndex, unsigned long long s) {
  const long long level = ((long long)channelIndex - 8) * 200000000LL;
  const long long ramp = (long long)(s % 1000ULL) * 100000LL;
  return (double)(int32_t)(level + ramp) / 1966080000.0;
}

static int Close(double a, double b) {
  return fabs(a - b) <= 1e-12 * (fabs(a) + fabs(b) + 1e-300);
}

int main(void) {
  const char* address = getenv("QMX_SIM_ADDRESS");
  REQUIRE(address != NULL, "QMX_SIM_ADDRESS is not set");

  CLSID clsid;
  REQUIRE(CLSIDFromProgID(VornQMX4800_ProgID, &clsid) == S_OK, "the ProgID is not registered");
  IVornDriver* d = NULL;
  HRESULT hr = CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IVornDriver, (void**)&d);
  REQUIRE(hr == S_OK && d != NULL, "CoCreateInstance: 0x%08X", (unsigned)hr);

  BSTR text = NULL;
  REQUIRE(d->lpVtbl->ErrorCodeToString(d, ecICMfull, &text) == S_OK, "ErrorCodeToString");
  CHECK(EqualsAscii(text, "Inpput channel memory is full"), "the text of ecICMfull");
  SysFreeString(text);

  /* Through the C view of ITypeInfo2: ReadBitDi's retval is a reading, and
   * the thread error enumeration sits at index 6 of the library. */
  ITypeInfo* info = NULL;
  REQUIRE(d->lpVtbl->GetTypeInfo(d, 0, 0, &info) == S_OK, "GetTypeInfo");
  ITypeInfo2* info2 = NULL;
  REQUIRE(info->lpVtbl->QueryInterface(info, &IID_ITypeInfo2, (void**)&info2) == S_OK,
          "QueryInterface(IID_ITypeInfo2)");
  TYPEKIND kind = TKIND_ENUM;
  CHECK(info2->lpVtbl->GetTypeKind(info2, &kind) == S_OK && kind == TKIND_DISPATCH, "GetTypeKind");
  UINT index = 0;
  REQUIRE(info2->lpVtbl->GetFuncIndexOfMemId(info2, DISPID_IVornDriver_ReadBitDi, INVOKE_FUNC,
                                             &index) == S_OK,
          "GetFuncIndexOfMemId");
  VARIANT datum;
  VariantInit(&datum);
  CHECK(info2->lpVtbl->GetFuncCustData(info2, index, &GUID_RetValIsValue, &datum) == S_OK &&
            datum.vt == VT_I4 && datum.lVal == 1,
        "ReadBitDi's retval is a value");
  ITypeLib* lib = NULL;
  REQUIRE(info2->lpVtbl->GetContainingTypeLib(info2, &lib, NULL) == S_OK, "GetContainingTypeLib");
  ITypeInfo* threadErrors = NULL;
  CHECK(lib->lpVtbl->GetTypeInfoOfGuid(lib, &GUID_ieThreadError, &threadErrors) == S_OK,
        "ieThreadError by its GUID");
  if (threadErrors != NULL) {
    UINT at = 0;
    ITypeLib* container = NULL;
    CHECK(threadErrors->lpVtbl->GetContainingTypeLib(threadErrors, &container, &at) == S_OK &&
              at == 6,
          "ieThreadError at index 6");
    if (container != NULL) container->lpVtbl->Release(container);
    threadErrors->lpVtbl->Release(threadErrors);
  }
  lib->lpVtbl->Release(lib);
  info2->lpVtbl->Release(info2);
  info->lpVtbl->Release(info);

  BSTR pc = FromAscii("127.0.0.1");
  BSTR host = FromAscii(address);
  VARIANT_BOOL ok = VARIANT_FALSE;
  REQUIRE(d->lpVtbl->Connect(d, pc, host, &ok) == S_OK && ok == VARIANT_TRUE, "Connect");
  SysFreeString(pc);
  SysFreeString(host);

  REQUIRE(d->lpVtbl->InsertICM(d, ctAi, 3, &ok) == S_OK && ok == VARIANT_TRUE, "A/D 3");
  REQUIRE(d->lpVtbl->InsertICM(d, ctCtr, 1, &ok) == S_OK && ok == VARIANT_TRUE, "counter 1");
  REQUIRE(d->lpVtbl->InsertICM(d, ctDi, 1, &ok) == S_OK && ok == VARIANT_TRUE, "DI port");
  double fs = 1000.0;
  REQUIRE(d->lpVtbl->AcqSetup(d, amIcm, &fs, &ok) == S_OK && ok == VARIANT_TRUE, "AcqSetup");
  REQUIRE(d->lpVtbl->StartCapture(d, SAMPLES, &ok) == S_OK && ok == VARIANT_TRUE, "StartCapture");

  /* The sample array is laid out by this program: its own descriptor and
   * memory, marked static so that nobody frees them. The DI array comes from
   * the runtime. */
  static double values[SIGNALS * SAMPLES];
  SAFEARRAY samples;
  memset(&samples, 0, sizeof samples);
  samples.cDims = 1;
  samples.fFeatures = FADF_STATIC | FADF_FIXEDSIZE;
  samples.cbElements = sizeof(double);
  samples.pvData = values;
  samples.rgsabound[0].cElements = SIGNALS * SAMPLES;
  SAFEARRAY* pSamples = &samples;
  SAFEARRAY* pWords = SafeArrayCreateVector(VT_UI4, 0, SAMPLES);
  REQUIRE(pWords != NULL, "SafeArrayCreateVector");

  static double ad[SAMPLES];
  static double ctr[SAMPLES];
  static ULONG di[SAMPLES];
  int have = 0;
  for (int polls = 0; have < SAMPLES && polls < 1000; ++polls) {
    USHORT status = 99;
    LONG received = 0, delivered = 0, got = 0;
    hr = d->lpVtbl->GetSamplesEx(d, &status, sfNormalised, &received, &delivered, &got, &pSamples,
                                 &pWords, &ok);
    REQUIRE(hr == S_OK && ok == VARIANT_TRUE && status == 0, "GetSamplesEx: status %u", status);
    void* data = NULL;
    REQUIRE(SafeArrayAccessData(pWords, &data) == S_OK, "SafeArrayAccessData");
    for (LONG r = 0; r < got && have < SAMPLES; ++r, ++have) {
      ad[have] = values[SIGNALS * r];
      ctr[have] = values[SIGNALS * r + 1];
      di[have] = ((const ULONG*)data)[r];
    }
    SafeArrayUnaccessData(pWords);
    if (got == 0) SleepMs(20);
  }
  REQUIRE(have == SAMPLES, "%d samples of %d", have, SAMPLES);

  /* Counter 1 counts samples: its first value names the first sample. */
  const unsigned long long first = (uint32_t)(int32_t)llround(ctr[0] * 2147483648.0);
  for (int k = 0; k < SAMPLES; ++k) {
    const unsigned long long s = first + (unsigned long long)k;
    CHECK(Close(ad[k], AdNormalised(2, s)), "A/D 3 at row %d: %.17g", k, ad[k]);
    CHECK(Close(ctr[k], (double)(int32_t)(uint32_t)s / 2147483648.0), "counter at row %d", k);
    CHECK(di[k] == (ULONG)(s & 3u), "DI at row %d: %u", k, (unsigned)di[k]);
  }

  d->lpVtbl->AcqSetup(d, amStop, &fs, &ok);
  d->lpVtbl->Disconnect(d, &ok);
  CHECK(SafeArrayDestroy(pWords) == S_OK, "SafeArrayDestroy");
  CHECK(SafeArrayDestroy(&samples) == S_OK, "a static array is left alone");
  CHECK(d->lpVtbl->Release(d) == 0, "the last reference");
  if (failures == 0) printf("C client: %d samples as the device sent them\n", have);
  return failures == 0 ? 0 : 1;
}

#pragma once
// IVornDriver as the window calls it, until the server's generated header
// takes this file's place: the functions the window uses, with the names and
// parameter types of the interface table (in parameters by value, everything
// else through a pointer, safe arrays as SAFEARRAY**), and the identifiers of
// the class and the interface.
//
// Nothing implements this declaration; it only lets the window's handlers be
// written against the real names. The server's header declares all 119
// functions in slot order and replaces this one whole.

#include <cstdint>

#include "automation/QmxAutomation.h"

inline constexpr CLSID CLSID_VornDriver = {
    0xE2A0270F, 0xB860, 0x49C6, {0xBB, 0x62, 0xB0, 0x92, 0xE1, 0xF7, 0x46, 0xF9}};
inline constexpr IID IID_IVornDriver = {
    0x2EE31418, 0xC0B8, 0x4CB3, {0xA2, 0x93, 0xA7, 0x4A, 0xD7, 0x9E, 0xE0, 0x11}};

struct IVornDriver : public IDispatch {
  virtual HRESULT ErrorCodeToString(SHORT ErrorCode, BSTR* Value) = 0;
  virtual HRESULT Connect(BSTR sPclIP, BSTR sHostIP, VARIANT_BOOL* RetVal) = 0;
  virtual HRESULT Disconnect(VARIANT_BOOL* RetVal) = 0;
  virtual HRESULT QueryDeviceID(VARIANT_BOOL* RetVal) = 0;
  virtual HRESULT ClearICM() = 0;
  virtual HRESULT InsertICM(USHORT ChanType, SHORT Channel, VARIANT_BOOL* RetVal) = 0;
  virtual HRESULT AcqSetup(USHORT Mode, double* FsUser, VARIANT_BOOL* RetVal) = 0;
  virtual HRESULT StartCapture(LONG nSampProg, VARIANT_BOOL* RetVal) = 0;
  virtual HRESULT StopCapture() = 0;
  virtual HRESULT GetSignalMap(SAFEARRAY** Map, SAFEARRAY** DiMap, VARIANT_BOOL* RetVal) = 0;
  virtual HRESULT ReadDo(SHORT Channel, ULONG* RetVal) = 0;
  virtual HRESULT WriteDo(SHORT Channel, ULONG Value) = 0;
  virtual HRESULT GetSamplesEx(USHORT* Status, SHORT SampleFormat, LONG* nSamples, LONG* iLast,
                               LONG* nSampGot, SAFEARRAY** pBuffer, SAFEARRAY** pBufferDi,
                               VARIANT_BOOL* RetVal) = 0;
  virtual HRESULT GetLastEx(USHORT* Status, SHORT SampleFormat, SAFEARRAY** pBuffer,
                            SAFEARRAY** pBufferDi, VARIANT_BOOL* RetVal) = 0;
  virtual HRESULT WriteAoEx(SHORT Channel, SHORT SampleFormat, double Value) = 0;
  virtual HRESULT get_LastErrorCode(SHORT* Value) = 0;
  virtual HRESULT get_IsConnected(VARIANT_BOOL* Value) = 0;
  virtual HRESULT get_sPcIP(BSTR* Value) = 0;
  virtual HRESULT get_sHostIP(BSTR* Value) = 0;
  virtual HRESULT get_DeviceModel(BSTR* Value) = 0;
  virtual HRESULT get_DeviceSN(BSTR* Value) = 0;
  virtual HRESULT get_DeviceTag(BSTR* Value) = 0;
  virtual HRESULT get_nAiChannels(SHORT* Value) = 0;
  virtual HRESULT get_nAiRange(SHORT* Value) = 0;
  virtual HRESULT get_AiRange(USHORT Index, double* Value) = 0;
  virtual HRESULT get_AiRangeUnit(USHORT Index, BSTR* Value) = 0;
  virtual HRESULT get_nAoChannels(SHORT* Value) = 0;
  virtual HRESULT get_nAoRange(SHORT* Value) = 0;
  virtual HRESULT get_AoRange(USHORT Index, double* Value) = 0;
  virtual HRESULT get_AoRangeUnit(USHORT Index, BSTR* Value) = 0;
  virtual HRESULT put_AoRangeIndex(USHORT Value) = 0;
  virtual HRESULT get_nCtrChannels(SHORT* Value) = 0;
  virtual HRESULT get_nDiPorts(SHORT* Value) = 0;
  virtual HRESULT get_nDiBits(SHORT* Value) = 0;
  virtual HRESULT get_nDoPorts(SHORT* Value) = 0;
  virtual HRESULT get_nDoBits(SHORT* Value) = 0;
  virtual HRESULT get_IsAcqOn(VARIANT_BOOL* Value) = 0;
  virtual HRESULT get_nAiSignals(SHORT* Value) = 0;
  virtual HRESULT get_nCtrSignals(SHORT* Value) = 0;
  virtual HRESULT get_nDiSignals(SHORT* Value) = 0;
  virtual HRESULT get_nSamples(LONG* Value) = 0;
  virtual HRESULT get_AiName(SHORT Channel, BSTR* Value) = 0;
  virtual HRESULT get_AiUnit(SHORT Channel, BSTR* Value) = 0;
  virtual HRESULT get_CtrName(SHORT Channel, BSTR* Value) = 0;
  virtual HRESULT get_CtrUnit(SHORT Channel, BSTR* Value) = 0;

 protected:
  ~IVornDriver() = default;
};

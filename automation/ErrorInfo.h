#pragma once
// Error information: the description and source of the last failure, kept per
// thread. An object that fails a call with an error HRESULT first hands an
// IErrorInfo to SetErrorInfo; the caller picks it up with GetErrorInfo, which
// also clears it. ISupportErrorInfo tells a client which interfaces do this.

#include "automation/Bstr.h"
#include "automation/Export.h"
#include "automation/Unknown.h"

namespace qmx {

inline constexpr IID IID_IErrorInfo = GuidLiteral("{1CF2B120-547D-101B-8E65-08002B2BD119}");
inline constexpr IID IID_ICreateErrorInfo = GuidLiteral("{22F03340-547D-101B-8E65-08002B2BD119}");
inline constexpr IID IID_ISupportErrorInfo = GuidLiteral("{DF0B3D60-548F-101B-8E65-08002B2BD119}");

class IErrorInfo : public IUnknown {
 public:
  virtual HRESULT GetGUID(GUID* pGUID) = 0;
  virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

class ICreateErrorInfo : public IUnknown {
 public:
  virtual HRESULT SetGUID(REFGUID rguid) = 0;
  virtual HRESULT SetSource(OLECHAR* szSource) = 0;
  virtual HRESULT SetDescription(OLECHAR* szDescription) = 0;
  virtual HRESULT SetHelpFile(OLECHAR* szHelpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

class ISupportErrorInfo : public IUnknown {
 public:
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

extern "C" {

// A new error object; QueryInterface it for IErrorInfo before SetErrorInfo.
QMX_AUTOMATION_API HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Replaces this thread's error object (null clears it). dwReserved must be 0.
QMX_AUTOMATION_API HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands this thread's error object to the caller and clears it: S_OK with the
// object, S_FALSE with null when there is none.
QMX_AUTOMATION_API HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

}  // extern "C"

// Our shorthand: a new error object with this description and source (UTF-16)
// becomes this thread's error information. False when memory runs out.
bool SetErrorDescription(std::u16string_view description, std::u16string_view source,
                         const GUID& guid = GUID_NULL);

}  // namespace qmx

#pragma once
// A C++ client's side of the automation runtime: owners for the strings,
// arrays and interface references it receives, and the rule that an
// interface call failing with an error result raises EOleException carrying
// the error information the object left (its description), so a sequence of
// calls reads as the plain sequence it is. Clients include the server's
// generated header and link only the runtime; these owners add nothing to
// that contract.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "QmxAutomation.h"

namespace qmx::client {

// An interface call's error result, with the object's description of it.
class EOleException : public std::runtime_error {
 public:
  EOleException(HRESULT ACode, const std::string& AMessage)
      : std::runtime_error(AMessage), Code(ACode) {}
  HRESULT Code;
};

// Raises EOleException for an error result (bit 31 set); the message is the
// thread's error information when the object set one, else a text of the code.
void OleCheck(HRESULT hr);

// The message of a failing result without error information.
std::string ResultText(HRESULT hr);

// Owner of one BSTR.
class OleString {
 public:
  OleString() = default;
  explicit OleString(std::u16string_view AText);
  // From UTF-8 (malformed bytes become U+FFFD).
  static OleString FromUtf8(std::string_view AText);
  OleString(const OleString&) = delete;
  OleString& operator=(const OleString&) = delete;
  OleString(OleString&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~OleString() { SysFreeString(p_); }

  BSTR get() const { return p_; }
  // For a call that writes a new string through a BSTR*.
  BSTR* out() {
    SysFreeString(p_);
    p_ = nullptr;
    return &p_;
  }
  std::u16string_view view() const;
  std::string Utf8() const;

 private:
  BSTR p_ = nullptr;
};

// Owner of one safe array; a null array is "none".
class SafeArrayRef {
 public:
  SafeArrayRef() = default;
  explicit SafeArrayRef(SAFEARRAY* AOwned) : p_(AOwned) {}
  SafeArrayRef(const SafeArrayRef&) = delete;
  SafeArrayRef& operator=(const SafeArrayRef&) = delete;
  SafeArrayRef(SafeArrayRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  SafeArrayRef& operator=(SafeArrayRef&& o) noexcept;
  ~SafeArrayRef() { reset(); }

  SAFEARRAY* get() const { return p_; }
  // The array passed by reference to a call that fills it in place.
  SAFEARRAY** ref() { return &p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset();

  // The number of elements over all dimensions (0 for none).
  std::size_t Count() const;
  // Element i in memory order, read as the type T (T's size must be the
  // element size); 0 outside the array.
  template <class T>
  T At(std::size_t i) const;
  // The elements in memory order as T (T's size must be the element size,
  // else null): for reading a filled array without a copy per element.
  template <class T>
  const T* Data() const;

 private:
  SAFEARRAY* p_ = nullptr;
};

// Owner of one interface reference.
template <class I>
class InterfaceRef {
 public:
  InterfaceRef() = default;
  InterfaceRef(const InterfaceRef&) = delete;
  InterfaceRef& operator=(const InterfaceRef&) = delete;
  ~InterfaceRef() { reset(); }

  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void** out() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  // For a function that hands back an I* (GetTypeInfo, GetContainingTypeLib).
  I** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  I* p_ = nullptr;
};

template <class T>
T SafeArrayRef::At(std::size_t i) const {
  if (p_ == nullptr || p_->cbElements != sizeof(T) || i >= Count()) return T{};
  T value{};
  const auto* base = static_cast<const unsigned char*>(p_->pvData);
  std::memcpy(&value, base + i * sizeof(T), sizeof(T));
  return value;
}

template <class T>
const T* SafeArrayRef::Data() const {
  if (p_ == nullptr || p_->cbElements != sizeof(T)) return nullptr;
  return static_cast<const T*>(p_->pvData);
}

}  // namespace qmx::client

#pragma once
// The window's side of the automation runtime: the client owners shared with
// every C++ client of the server (automation/client/ClientOwners.h), and a
// string owner that speaks QString.

#include <QString>

#include "automation/client/ClientOwners.h"

namespace qmx::window {

using client::EOleException;
using client::InterfaceRef;
using client::OleCheck;
using client::ResultText;
using client::SafeArrayRef;

// Owner of one BSTR, made from and read as QString.
class OleString : public client::OleString {
 public:
  OleString() = default;
  explicit OleString(const QString& AText)
      : client::OleString(std::u16string_view(reinterpret_cast<const char16_t*>(AText.utf16()),
                                              static_cast<std::size_t>(AText.size()))) {}
  QString text() const {
    const std::u16string_view v = view();
    return QString::fromUtf16(v.data(), static_cast<qsizetype>(v.size()));
  }
};

}  // namespace qmx::window

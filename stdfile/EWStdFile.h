#pragma once
// The exception of the item-file layer: registration and format errors that are
// the program's, not the file's. The message is UTF-8 and keeps the system's
// Portuguese wording, a carriage return ("\r") included where it has one.

#include <stdexcept>

namespace qmx {

class EWStdFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qmx

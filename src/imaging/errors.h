// Exceptions of the image layers. Every exception the core throws derives from kv::Exception.
#pragma once

#include <stdexcept>
#include <string>

namespace kv {

class Exception : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// Misuse of an image object, e.g. "Active layer does not contain bitmap".
class EImageException : public Exception {
  public:
    using Exception::Exception;
};

/// An error of the JPEG library, with its message text.
class EJpegException : public Exception {
  public:
    using Exception::Exception;
};

/// A graphic that cannot be written, e.g. "Error on creating PNG".
class EInvalidGraphic : public Exception {
  public:
    using Exception::Exception;
};

/// A stream read or write that could not be completed.
class EStreamError : public Exception {
  public:
    using Exception::Exception;
};

/// "Cannot open file \"<name>\". <system text>"
class EFOpenError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

/// "Cannot create file \"<name>\". <system text>"
class EFCreateError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

/// A text that cannot be converted to a number.
class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

/// An operating-system call that failed; carries the system's error code.
class EOSError : public Exception {
  public:
    EOSError(int code, const std::string& message) : Exception(message), fCode(code) {}
    int Code() const { return fCode; }

  private:
    int fCode;
};

}  // namespace kv

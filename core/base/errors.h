#pragma once

#include <stdexcept>
#include <string>

namespace selvano {

// Failure kinds shared by every layer. Callers sort on the class; the message
// is the exact text to show or log.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The data read or received breaks its format or its rules.
class InvalidDataError : public Error {
public:
    using Error::Error;
};

// A valid request the system does not handle (a newer document version, say).
class NotSupportedError : public Error {
public:
    using Error::Error;
};

// What the request needs is not available on this platform.
class PlatformNotSupportedError : public Error {
public:
    using Error::Error;
};

// A lookup by id or key found nothing.
class KeyNotFoundError : public Error {
public:
    using Error::Error;
};

// The object's state does not allow the call.
class InvalidOperationError : public Error {
public:
    using Error::Error;
};

// An argument is out of its allowed range or shape.
class ArgumentError : public Error {
public:
    using Error::Error;
};

// Reading or writing a file, socket or device failed.
class IoError : public Error {
public:
    using Error::Error;
};

// A text is not in the form asked for (a colour that is not "#RRGGBB").
class FormatError : public Error {
public:
    using Error::Error;
};

// A JSON document breaks the JSON rules or does not fit the record it is
// read into. Apart from invalid data: the message is the reader's own.
class JsonFormatError : public Error {
public:
    using Error::Error;
};

// The caller cancelled the operation before it ended.
class OperationCanceledError : public Error {
public:
    using Error::Error;
    OperationCanceledError() : Error("The operation was canceled.") {}
};

// A call on an object that has been disposed.
class ObjectDisposedError : public InvalidOperationError {
public:
    explicit ObjectDisposedError(std::string objectName)
        : InvalidOperationError("Cannot access a disposed object."), objectName_(std::move(objectName)) {}
    const std::string& ObjectName() const { return objectName_; }

private:
    std::string objectName_;
};

}  // namespace selvano

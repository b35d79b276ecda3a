#pragma once

#include <string>

#include "core/base/errors.h"

namespace selvano {

// A call on an object that has been disposed; what() is "Cannot access a
// disposed object.".
class ObjectDisposedError : public InvalidOperationError {
public:
    explicit ObjectDisposedError(std::string objectName)
        : InvalidOperationError("Cannot access a disposed object."), objectName_(std::move(objectName)) {}
    const std::string& ObjectName() const { return objectName_; }

private:
    std::string objectName_;
};

// The caller's cancellation token fired before the operation ended.
class OperationCanceledError : public Error {
public:
    OperationCanceledError() : Error("The operation was canceled.") {}
};

}  // namespace selvano

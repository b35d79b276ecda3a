/*
 * Turns exceptions of background tasks into text and hands unretrieved failures to one
 * process-wide handler. A task's shared state calls ReportUnobserved from its destructor, so that
 * path must not throw.
 */
#include "app/host/task.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "core/base/system_text.h"

namespace selvano {

namespace {

std::mutex& HandlerLock() {
    static std::mutex lock;
    return lock;
}

TaskFailures::Handler& CurrentHandler() {
    static TaskFailures::Handler handler;
    return handler;
}

std::string Demangle(const char* name) {
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                      &std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

void DescribeInto(std::string& text, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        text += Demangle(typeid(e).name()) + ": " + e.what();
        try {
            // Does nothing when no exception is nested, which ends the recursion; B wrapping A
            // gives "B: b ---> A: a".
            std::rethrow_if_nested(e);
        } catch (...) {
            text += " ---> ";
            DescribeInto(text, std::current_exception());
        }
    } catch (...) {
        // Failures outside std::exception have no message, so the type name stands in: throw 5
        // gives "int".
        const std::type_info* type = abi::__cxa_current_exception_type();
        text += type ? Demangle(type->name()) : std::string("bilinmeyen hata");
    }
}

}  // namespace

std::string TaskFailures::Message(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return SystemText::Turkish(e.what());
    } catch (...) {
        return "bilinmeyen hata";
    }
}

void TaskFailures::SetUnobservedHandler(Handler handler) {
    std::lock_guard guard(HandlerLock());
    CurrentHandler() = std::move(handler);
}

void TaskFailures::ReportUnobserved(std::exception_ptr failure) noexcept {
    Handler handler;
    {
        // Copied under the lock but called after it is released, so a handler may itself call
        // SetUnobservedHandler without deadlock.
        std::lock_guard guard(HandlerLock());
        handler = CurrentHandler();
    }
    if (!handler) return;
    try {
        handler(failure);
    } catch (...) {
    }
}

std::string TaskFailures::Describe(std::exception_ptr failure) {
    std::string text;
    // A null failure gives an empty text, as rethrowing a null pointer is undefined.
    if (failure) DescribeInto(text, failure);
    return text;
}

}  // namespace selvano

#include "Platform/Error.hpp"

#include <cstring>
#include <utility>

namespace Platform {

namespace {

// strerror_r comes in two flavours (GNU returns a pointer, XSI fills the buffer); accept both.
[[maybe_unused]] const char* strerrorResult(const char* gnuResult, const char*) { return gnuResult; }
[[maybe_unused]] const char* strerrorResult(int xsiResult, const char* buffer) {
    return xsiResult == 0 ? buffer : "Unknown error";
}

std::string describeErrno(int code) {
    char buffer[256] = {};
    return strerrorResult(strerror_r(code, buffer, sizeof buffer), buffer);
}

} // namespace

Error::Error(std::string message) : message_(std::move(message)) {}

Error::~Error() = default;

std::string Error::typeName() const { return "Error"; }

CancellationError::CancellationError() : Error("The operation was cancelled.") {}

std::string CancellationError::typeName() const { return "CancellationError"; }

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) throw CancellationError();
}

std::string describeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

SystemError::SystemError(std::string operation, int code)
    : Error(operation + " failed: " + describeErrno(code) + " (errno " + std::to_string(code) + ")"),
      operation_(std::move(operation)),
      code_(code) {}

std::string SystemError::typeName() const { return "SystemError"; }

} // namespace Platform

#pragma once

#include <exception>
#include <stop_token>
#include <string>

namespace Platform {

// Base of every error the system throws. `message()` is the text meant for people (the exact
// wording where a format or a screen fixes one); `typeName()` names the error type where an audit
// records it.
class Error : public std::exception {
public:
    explicit Error(std::string message);
    ~Error() override;

    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    virtual std::string typeName() const;

private:
    std::string message_;
};

// Thrown by work that stopped because its stop token was triggered.
class CancellationError : public Error {
public:
    CancellationError();
    std::string typeName() const override;
};

// Throws CancellationError when a stop was requested on `token`.
void throwIfCancelled(const std::stop_token& token);

// Whether the caught error is a CancellationError.
bool isCancellation(const std::exception_ptr& error);

// The text of a caught error for people: an exception's message, or "unknown error" for anything
// thrown that is not an exception.
std::string describeError(const std::exception_ptr& error);

// A failed operating-system call, passed on unchanged: the step and its errno.
class SystemError : public Error {
public:
    SystemError(std::string operation, int code);
    std::string typeName() const override;

    const std::string& operation() const noexcept { return operation_; }
    int code() const noexcept { return code_; }

private:
    std::string operation_;
    int code_;
};

} // namespace Platform

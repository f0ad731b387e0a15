// What an operation of the host tools gives back: its value, or why it
// failed in words for the one-line message.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tools {

struct Failure {
    std::string why;
};

template <typename T>
class Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}
    Outcome(Failure failure) : why_(std::move(failure.why)) {}

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const std::string& why() const { return why_; }

private:
    std::optional<T> value_;
    std::string why_;
};

// For an operation that gives nothing back but may fail.
struct Done {};
using Status = Outcome<Done>;
inline Status Ok() { return Done{}; }

}  // namespace tools

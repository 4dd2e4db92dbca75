// A failure as the stand-in's code passes it on: what kind of failure it was,
// for the caller to act on, and the sentence a user is shown, so that no
// caller ever parses a sentence to learn the kind.
//
// Threading: plain values; any thread.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vantu::base {

template <typename Code>
struct Error {
    Code code;
    std::string message;
};

// A value or the Error that kept it from being made.
template <typename Value, typename Code>
class Result {
public:
    Result(Value value) : outcome_(std::move(value)) {}
    Result(Error<Code> error) : outcome_(std::move(error)) {}

    bool ok() const { return outcome_.index() == 0; }
    explicit operator bool() const { return ok(); }

    Value& value() { return std::get<0>(outcome_); }
    const Value& value() const { return std::get<0>(outcome_); }
    Value& operator*() { return value(); }
    const Value& operator*() const { return value(); }
    Value* operator->() { return &value(); }
    const Value* operator->() const { return &value(); }

    const Error<Code>& error() const { return std::get<1>(outcome_); }

private:
    std::variant<Value, Error<Code>> outcome_;
};

}  // namespace vantu::base

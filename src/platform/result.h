#pragma once
// Errors are values: a Result holds either a value or an Error whose text is
// meant for the user. Shaped like std::expected so it can be swapped later.
#include <string>
#include <utility>
#include <variant>

namespace quorvel {

// What went wrong, where the platform says so; callers that answer differently
// for a missing, a refused or an already present file look here, not at the text.
enum class ErrorKind { Other, NotFound, AccessDenied, Exists };

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Other;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return !failed_; }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

}  // namespace quorvel

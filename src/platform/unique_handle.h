#pragma once
// Ownership of things the system hands out (descriptors, handles, streams) and
// clean-up on every way out of a scope.
#include <utility>

namespace quorvel {

// Owns one value of T, closed by Close when replaced or destroyed unless it is
// Invalid. Moving hands the value on and leaves Invalid behind.
template <class T, auto Close, T Invalid = T{}>
class UniqueHandle {
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(T value) noexcept : value_(value) {}
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] T get() const noexcept { return value_; }
    [[nodiscard]] bool valid() const noexcept { return value_ != Invalid; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the value up without closing it, for a caller that closes it itself
    // (and wants to see whether closing failed) or hands it to someone else.
    [[nodiscard]] T release() noexcept { return std::exchange(value_, Invalid); }
    void reset(T value = Invalid) noexcept {
        const T old = std::exchange(value_, value);
        if (old != Invalid) Close(old);
    }

private:
    T value_ = Invalid;
};

// Runs f when the scope is left, however it is left.
template <class F>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { f_(); }

private:
    F f_;
};

}  // namespace quorvel

#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zavrin {

// Why a call failed: the system's errno (0 when the failure has no system reason, such as a
// malformed line) and the text we show for it, complete as written to a log or a reply.
struct Error {
    int code = 0;
    std::string text;

    // "bind 0.0.0.0:8080: Address already in use"; an errno of 0 is kept as -1 ("unknown
    // error"), so that a system failure always carries a code.
    static Error system(std::string_view call, std::string_view object, int error);
    // A failure whose reason is ours, not the system's, though `error` stands behind it:
    // "call object: reason".
    static Error refusal(std::string_view call, std::string_view object, int error,
                         std::string_view reason);
    // Our own text, word for word; `code` the errno behind it, if any.
    static Error message(std::string text, int code = 0) { return Error{code, std::move(text)}; }

    bool operator==(const Error&) const = default;
};

// The outcome of a call that can fail: its value, or the Error that says why not. Every layer
// returns this in place of out-parameters, bare errno or an empty string for success; an Error
// converts to any Result, so a caller passes a failure up with `return result.cause();`.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    static Result failure(std::string_view call, std::string_view object, int error) {
        return Error::system(call, object, error);
    }
    static Result refusal(std::string_view call, std::string_view object, int error,
                          std::string_view reason) {
        return Error::refusal(call, object, error, reason);
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only on success.
    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // The value, or `fallback` after a failure.
    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }
    // The value, or nothing after a failure whose reason does not matter to the caller.
    std::optional<T> toOptional() const& { return ok() ? std::optional<T>(value()) : std::nullopt; }

    // Only after a failure.
    const Error& cause() const& { return std::get<1>(m_state); }
    Error&& cause() && { return std::get<1>(std::move(m_state)); }
    // The errno of a failure; 0 on success or when the failure has no system reason.
    int error() const { return ok() ? 0 : cause().code; }
    // The failure's text; "ok" on success.
    std::string text() const { return ok() ? std::string("ok") : cause().text; }

private:
    std::variant<T, Error> m_state;
};

// A call that yields nothing but can fail.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    static Result success() { return Result{}; }
    static Result failure(std::string_view call, std::string_view object, int error) {
        return Error::system(call, object, error);
    }
    static Result refusal(std::string_view call, std::string_view object, int error,
                          std::string_view reason) {
        return Error::refusal(call, object, error, reason);
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }

    // Only after a failure.
    const Error& cause() const& { return m_error; }
    Error&& cause() && { return std::move(m_error); }
    int error() const { return ok() ? 0 : m_error.code; }
    std::string text() const { return ok() ? std::string("ok") : m_error.text; }

private:
    Error m_error;
    bool m_failed = false;
};

// Success of a Result<void>, for `return success();` where the type is known.
inline Result<void> success() {
    return Result<void>::success();
}

} // namespace zavrin

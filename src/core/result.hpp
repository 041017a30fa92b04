#pragma once
// Errors at a module's boundary are values: a `Result<T>` holds the value a
// call made or the `Error` it met, a code the caller may branch on and the
// text the page is shown. Exceptions are left for broken invariants, which
// the dispatcher's one outer filter turns into error replies.
#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace br {

enum class ErrorCode {
    Failed,       // the call could not do what it was asked; the message says why
    InvalidArgs,  // the call's arguments do not fit what it takes
    Internal,     // a fault of the program, caught by the outer filter
};

struct Error {
    ErrorCode code = ErrorCode::Failed;
    std::string message;
};

template <typename T>
class Result;

// What a `Result<T>` takes as its value: anything a `T` is made from, save an
// `Error` and another `Result`, which keep their own constructors.
template <typename U, typename T>
concept ResultValue = !std::same_as<std::remove_cvref_t<U>, Error> &&
                      !std::same_as<std::remove_cvref_t<U>, Result<T>> && std::constructible_from<T, U&&>;

template <typename T>
class [[nodiscard]] Result {
public:
    // Both implicit on purpose: a handler returns its value, or an `Error`,
    // as it is. The concept keeps copies and moves off the first.
    template <ResultValue<T> U>
    // NOLINTNEXTLINE(google-explicit-constructor,bugprone-forwarding-reference-overload)
    Result(U&& value) : m_v(std::in_place_index<0>, std::forward<U>(value)) {}
    // NOLINTNEXTLINE(google-explicit-constructor)
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_v); }
    const T& value() const& { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    const Error& error() const { return std::get<1>(m_v); }

private:
    std::variant<T, Error> m_v;
};

}  // namespace br

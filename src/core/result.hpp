#pragma once
// Errors at a module's boundary are values: a `Result<T>` holds the value a
// call made or the `Error` it met, a code the caller may branch on and the
// text the page is shown. Exceptions are left for broken invariants, which
// the dispatcher's one outer filter turns into error replies.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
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

// The usual error: the call could not do what it was asked, for the reason
// the text gives.
inline Error failed(std::string message) { return Error{ErrorCode::Failed, std::move(message)}; }

template <typename T>
class Result;

// A text: what an error message is held in before it becomes an `Error`.
template <typename U>
concept Text = std::same_as<std::remove_cvref_t<U>, std::string> ||
               std::same_as<std::remove_cvref_t<U>, std::string_view> || std::same_as < std::decay_t<U>,
const char* > || std::same_as<std::decay_t<U>, char*>;

// What a `Result<T>` takes as its value: anything a `T` is made from, save an
// `Error` and another `Result`, which keep their own constructors. A text
// becomes the value only of a text result: a `Json` or a path is made from a
// string too, and an error text returned where an `Error` was meant would
// otherwise turn quietly into a successful value. A handler that does mean
// a JSON string says so with `Json(text)`.
template <typename U, typename T>
concept ResultValue =
    !std::same_as<std::remove_cvref_t<U>, Error> && !std::same_as<std::remove_cvref_t<U>, Result<T>> &&
    std::constructible_from<T, U&&> && (!Text<U> || Text<T>);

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

// A call that makes no value: it succeeded, or it met an `Error`.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    // NOLINTNEXTLINE(google-explicit-constructor)
    Result(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }

    const Error& error() const { return *m_error; }

private:
    std::optional<Error> m_error;
};

}  // namespace br

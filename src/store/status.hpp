#pragma once
// The outcome of a store step that makes no value: done, or the `Error` it
// met. `Result<T>` holds a value of some type, so such a step holds `Done`.
#include "result.hpp"

#include <string>
#include <variant>

namespace br {

using Done = std::monostate;
using Status = Result<Done>;

// The error of `r` with `context` and ": " before its text, its code kept.
inline Error with_context(const std::string& context, const Error& e) {
    return Error{e.code, context + ": " + e.message};
}

}  // namespace br

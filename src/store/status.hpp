#pragma once
// The outcome of a store step that makes no value: done, or the `Error` it
// met.
#include "result.hpp"

#include <string>

namespace br {

using Status = Result<void>;

// The error of `r` with `context` and ": " before its text, its code kept.
inline Error with_context(const std::string& context, const Error& e) {
    return Error{e.code, context + ": " + e.message};
}

}  // namespace br

#pragma once

#include <exception>
#include <string>

namespace fpgatest {

// The what() text of the exception f throws, or "(no exception)".
template <class F> std::string errorOf(F&& f) {
    try {
        f();
    } catch (std::exception const& e) {
        return e.what();
    }
    return "(no exception)";
}

} // namespace fpgatest

#pragma once

#include <stdexcept>

namespace Zip {

// Every consistency failure the zip reader detects; what() is a fixed English text.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Zip

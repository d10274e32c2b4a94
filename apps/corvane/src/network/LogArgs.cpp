/*
 * An empty printed form, so LogArgs can list the standard-input item.
 */
#include <network/LogArgs.h>

std::ostream& operator<<(std::ostream& stream, StdinItem const&) {
    return stream;
}

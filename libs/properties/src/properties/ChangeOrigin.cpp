/*
 * Writes a ChangeOrigin to a stream as its underlying integer.
 */
#include <properties/ChangeOrigin.h>

#include <ostream>

std::ostream& operator<<(std::ostream& out, ChangeOrigin origin) {
    return out << static_cast<std::int32_t>(origin);
}

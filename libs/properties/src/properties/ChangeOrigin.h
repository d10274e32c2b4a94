// Who made a change of the property tree. The store's change marks, the flush
// snapshots and the observer calls carry it; the server is sent only the
// `user` changes, so what it sent itself is never echoed back.
#pragma once

#include <cstdint>
#include <iosfwd>

enum class ChangeOrigin : std::int32_t {
    // No change: a node of a snapshot that lies only on the way to a changed one.
    none = 0,
    // The program itself, and everything the server sends; also every creation
    // and removal of a node.
    program = 1,
    // An edit the user made through the menus.
    user = 2,
};

// Streams as the number (0, 1, 2), also for a value outside the three.
std::ostream& operator<<(std::ostream& out, ChangeOrigin origin);

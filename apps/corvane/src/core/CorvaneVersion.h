#pragma once

// The helper's version: printed by --version and shown in the daemon's banner.
constexpr char kCorvaneVersion[] = "0.00.1";

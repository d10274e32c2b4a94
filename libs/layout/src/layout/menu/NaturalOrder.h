#pragma once

// Natural-order string comparison: digit runs compare by value ("item2" < "item10"), runs with a
// leading zero compare left-aligned as fractions, white space is skipped. Negative, zero or positive.
// Characters compare as signed char; classification is safe for bytes from 0x80 up (UTF-8 texts).
extern "C" {
int strnatcmp(char const* a, char const* b);
// The same after upper-casing each character.
int strnatcasecmp(char const* a, char const* b);
}

#include <layout/menu/NaturalOrder.h>

#include <cctype>

namespace {

// The classifiers take an int that must be EOF or an unsigned char value; a plain char from a
// UTF-8 text is negative, so it is converted first.
bool natIsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool natIsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

char natToUpper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Right-aligned runs: the longest run wins; with equal lengths the first difference decides.
int compareRight(char const* a, char const* b) {
    int bias = 0;
    for (;; ++a, ++b) {
        bool const da = natIsDigit(*a);
        bool const db = natIsDigit(*b);
        if (!da && !db)
            return bias;
        if (!da)
            return -1;
        if (!db)
            return +1;
        if (*a < *b) {
            if (!bias)
                bias = -1;
        } else if (*a > *b) {
            if (!bias)
                bias = +1;
        }
    }
}

// Left-aligned runs (a leading zero): the first difference decides, the shorter run is smaller.
int compareLeft(char const* a, char const* b) {
    for (;; ++a, ++b) {
        bool const da = natIsDigit(*a);
        bool const db = natIsDigit(*b);
        if (!da && !db)
            return 0;
        if (!da)
            return -1;
        if (!db)
            return +1;
        if (*a < *b)
            return -1;
        if (*a > *b)
            return +1;
    }
}

int natCompare(char const* a, char const* b, bool foldCase) {
    for (;;) {
        while (natIsSpace(*a))
            ++a;
        while (natIsSpace(*b))
            ++b;
        char ca = *a;
        char cb = *b;
        if (natIsDigit(ca) && natIsDigit(cb)) {
            int const result = (ca == '0' || cb == '0') ? compareLeft(a, b) : compareRight(a, b);
            if (result != 0)
                return result;
        }
        if (!ca && !cb)
            return 0;
        if (foldCase) {
            ca = natToUpper(ca);
            cb = natToUpper(cb);
        }
        if (ca < cb)
            return -1;
        if (ca > cb)
            return +1;
        ++a;
        ++b;
    }
}

} // namespace

extern "C" int strnatcmp(char const* a, char const* b) {
    return natCompare(a, b, false);
}

extern "C" int strnatcasecmp(char const* a, char const* b) {
    return natCompare(a, b, true);
}

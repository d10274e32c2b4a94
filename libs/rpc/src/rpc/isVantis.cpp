/*
 * Matches only six-character names that upper-case byte by byte to "VANTIS", such as "Vantis" or
 * "vantis".
 */
#include <rpc/isVantis.h>

#include <locale>

bool isVantis(std::string const& product) {
    static char const kName[] = "VANTIS";
    if (product.size() != sizeof kName - 1)
        return false;
    std::locale const locale;
    for (std::size_t i = 0; i < product.size(); ++i)
        if (std::toupper(product[i], locale) != kName[i])
            return false;
    return true;
}

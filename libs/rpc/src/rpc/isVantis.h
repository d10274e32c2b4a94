#pragma once

#include <string>

// Whether the `product` setting names the Vantis control server: "VANTIS" in
// any letter case (upper-cased in the global locale). That server is asked for
// its "version" in the handshake, gets no previews and keeps its network
// settings under "vantis.network.". Any thread.
bool isVantis(std::string const& product);

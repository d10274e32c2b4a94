// A signing key pair of the openssl tool.
#pragma once

#include <string>

#include <testkit/TemporaryDirectory.h>

namespace upgradetest {

// A P-384 key pair made and used by the openssl tool, as an independent signer.
class OpensslKey {
public:
    // Keeps its key pair in `dir`.
    explicit OpensslKey(testkit::TemporaryDirectory const& dir);
    std::string const& publicPemPath() const { return publicPath_; }
    std::string signDer(std::string const& message) const;

private:
    std::string privatePath_;
    std::string publicPath_;
    std::string dir_;
};

} // namespace upgradetest

/*
 * Creates a P-384 key pair with the openssl command-line tool in a test directory and signs
 * messages by shelling out to it, giving a signer built apart from Crypto++.
 */
#include <upgradetest/OpensslKey.h>

#include <upgradetest/Shell.h>

#include <stdexcept>

namespace upgradetest {

OpensslKey::OpensslKey(testkit::TemporaryDirectory const& dir)
    : privatePath_(dir.file("openssl-private.pem")), publicPath_(dir.file("openssl-public.pem")),
      dir_(dir.path().string()) {
    // If either command fails, construction throws; the second command derives the public PEM from
    // the private file.
    if (shell("openssl ecparam -name secp384r1 -genkey -noout -out " + quote(privatePath_) +
              " 2>/dev/null") != 0 ||
        shell("openssl ec -in " + quote(privatePath_) + " -pubout -out " + quote(publicPath_) +
              " 2>/dev/null") != 0) {
        throw std::runtime_error("openssl could not make a key pair");
    }
}

std::string OpensslKey::signDer(std::string const& message) const {
    // These fixed file names are overwritten on each call, so calls using the same directory must
    // not overlap.
    std::string const messagePath = dir_ + "/openssl-message";
    std::string const signaturePath = dir_ + "/openssl-signature";
    writeFile(messagePath, message);
    if (shell("openssl dgst -sha512 -sign " + quote(privatePath_) + " -out " + quote(signaturePath) + " " +
              quote(messagePath)) != 0) {
        throw std::runtime_error("openssl could not sign");
    }
    return readFile(signaturePath);
}

} // namespace upgradetest

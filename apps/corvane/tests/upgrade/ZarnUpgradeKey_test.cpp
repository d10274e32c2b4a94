#include <upgrade/ZarnUpgradeKey.h>

#include <gtest/gtest.h>

#include <testkit/TemporaryDirectory.h>
#include <upgradetest/CryptoKey.h>
#include <upgradetest/OpensslKey.h>
#include <upgradetest/Shell.h>

#include <upgrade/CryptoPPExt.h>

namespace {

bool verify(std::string const& message, std::string const& signature) {
    return ZarnUpgradeKey::verify(reinterpret_cast<unsigned char const*>(message.data()), message.size(),
                                  reinterpret_cast<unsigned char const*>(signature.data()), signature.size());
}

} // namespace

TEST(ZarnUpgradeKeyTest, BuiltInKeyIsAP384PemBlock) {
    std::string_view const pem = ZarnUpgradeKey::builtinPem();
    EXPECT_EQ(pem.size(), 215u);
    EXPECT_EQ(pem.substr(0, 27), "-----BEGIN PUBLIC KEY-----\n");
    ZarnUpgradeKey::PublicKey key;
    ZarnUpgradeKey::loadPemPublicKey(key);
    EXPECT_EQ(key.GetGroupParameters().GetCurve().GetField().MaxElementBitLength(), 384u);
}

TEST(ZarnUpgradeKeyTest, PemShape) {
    upgradetest::CryptoKey key;
    std::string const pem = key.publicPem();
    std::string const body = pem.substr(27, pem.size() - 27 - 25);
    struct Case {
        char const* what;
        std::string text;
        bool loads;
    } const cases[] = {
        {"as written", pem, true},
        {"leading blanks and trailing text", "  \n\t" + pem + "garbage", true},
        {"body on one line with blanks", "-----BEGIN PUBLIC KEY----- " + body + "  -----END PUBLIC KEY-----",
         true},
        {"empty", "", false},
        {"other label", "-----BEGIN PRIVATE KEY-----\n" + body + "-----END PUBLIC KEY-----\n", false},
        {"no body", "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n", false},
        {"no end line", "-----BEGIN PUBLIC KEY-----\n" + body, false},
        {"padding in the body", "-----BEGIN PUBLIC KEY-----\n" + body + "==\n-----END PUBLIC KEY-----\n",
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ZarnUpgradeKey::PublicKey loaded;
        if (c.loads) {
            EXPECT_NO_THROW(ZarnUpgradeKey::loadPemPublicKey(loaded, c.text));
        } else {
            try {
                ZarnUpgradeKey::loadPemPublicKey(loaded, c.text);
                ADD_FAILURE() << "loaded";
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), "Missing public key?");
            }
        }
    }
    // The right shape around bytes that are no key is a decoding error.
    ZarnUpgradeKey::PublicKey loaded;
    EXPECT_ANY_THROW(ZarnUpgradeKey::loadPemPublicKey(
        loaded, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
}

TEST(ZarnUpgradeKeyTest, SignatureTable) {
    testkit::TemporaryDirectory dir("corvane-test");
    upgradetest::OpensslKey openssl(dir);
    upgradetest::CryptoKey other;
    ZarnUpgradeKey::useKeyFile(openssl.publicPemPath());

    std::string const message = R"({"files":{},"manifest":"upgrade","signature":""})";
    std::string const signature = openssl.signDer(message);
    std::string changed = message;
    changed[5] = 'F';
    std::string raw = other.signRaw(message);
    struct Case {
        char const* what;
        std::string message;
        std::string signature;
        bool valid;
    } const cases[] = {
        {"valid", message, signature, true},
        {"one byte of the text changed", changed, signature, false},
        {"one byte of the signature changed", message,
         std::string(signature).replace(20, 1, 1, signature[20] ^ 1), false},
        {"raw form", message, raw, false},
        {"empty", message, "", false},
        {"another key", message, other.signDer(message), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(verify(c.message, c.signature), c.valid);
    }
}

TEST(ZarnUpgradeKeyTest, KeyFileReplacesTheKey) {
    testkit::TemporaryDirectory dir("corvane-test");
    upgradetest::CryptoKey first;
    upgradetest::CryptoKey second;
    upgradetest::writeFile(dir.file("first.pem"), first.publicPem());
    upgradetest::writeFile(dir.file("second.pem"), second.publicPem());
    upgradetest::writeFile(dir.file("bad.pem"), "not a key\n");
    std::string const message = "message";

    ZarnUpgradeKey::useKeyFile(dir.file("first.pem"));
    EXPECT_TRUE(verify(message, first.signDer(message)));
    EXPECT_FALSE(verify(message, second.signDer(message)));

    // A failed replacement keeps the key in use.
    EXPECT_THROW(ZarnUpgradeKey::useKeyFile(dir.file("absent.pem")), std::runtime_error);
    EXPECT_THROW(ZarnUpgradeKey::useKeyFile(dir.file("bad.pem")), std::runtime_error);
    EXPECT_TRUE(verify(message, first.signDer(message)));

    ZarnUpgradeKey::useKeyFile(dir.file("second.pem"));
    EXPECT_TRUE(verify(message, second.signDer(message)));
    EXPECT_FALSE(verify(message, first.signDer(message)));
}

TEST(CryptoPPExtTest, Base64DecodeSkipsLineBreaksAndPadding) {
    std::string bytes;
    for (int i = 0; i < 103; ++i) {
        bytes += static_cast<char>(i * 37);
    }
    std::string const plain = upgradetest::base64(bytes);
    std::string const broken = upgradetest::base64(bytes, true);
    ASSERT_NE(broken.find('\n'), std::string::npos);
    ASSERT_NE(plain.find('='), std::string::npos);
    EXPECT_EQ(CryptoPPExt::base64Decode(plain), bytes);
    EXPECT_EQ(CryptoPPExt::base64Decode(broken), bytes);
    std::string unpadded = plain;
    unpadded.erase(unpadded.find('='));
    EXPECT_EQ(CryptoPPExt::base64Decode(unpadded), bytes);
    EXPECT_EQ(CryptoPPExt::base64Decode("!!!\n***"), "");
    EXPECT_EQ(CryptoPPExt::base64Decode(""), "");
}

/*
 * Tests the checks an UpgradeHandler constructor runs on a package path before any upgrade starts:
 * finding the zip's manifest, the kind of file and the name given, the manifest's members and
 * signature, and the file list it builds. SetUp writes the fixture key's public PEM into the
 * temporary directory and installs it as the upgrade key, so every signedText in a test verifies
 * against that key. package() writes a numbered zip into the same directory, and check() turns
 * construction into the text of the exception it throws. Most tests are tables in which an
 * expected string is empty for a pass, an exact message, or, in FindingTheManifest, a prefix
 * marked by a trailing blank.
 */
#include <upgrade/UpgradeHandler.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <testkit/TemporaryDirectory.h>
#include <upgradetest/CryptoKey.h>
#include <upgradetest/OpensslKey.h>
#include <upgradetest/PackageBuilder.h>
#include <upgradetest/Shell.h>

#include <base/RapidJsonExt.h>
#include <upgrade/UpgradeManifest.h>
#include <upgrade/ZarnUpgradeKey.h>

using upgradetest::PackageBuilder::Manifest;

namespace {

class UpgradeHandlerChecksTest : public ::testing::Test {
protected:
    // The key has to be installed before any handler is built, because the constructor verifies
    // the manifest signature against whatever key file is current.
    void SetUp() override {
        upgradetest::writeFile(dir_.file("key.pem"), key_.publicPem());
        ZarnUpgradeKey::useKeyFile(dir_.file("key.pem"));
    }

    std::string package(std::vector<upgradetest::ZipWriter::Entry> const& entries) {
        // The pre-increment makes names package1.zip, package2.zip and so on. A table can
        // therefore build all its packages before it checks any, and a package deleted after a
        // passing check is never reused by a later case.
        std::string const path = dir_.file("package" + std::to_string(++count_) + ".zip");
        upgradetest::ZipWriter::writeFile(path, upgradetest::ZipWriter::build(entries));
        return path;
    }

    std::string package(std::string const& manifest) {
        return package({upgradetest::PackageBuilder::manifestEntry(manifest)});
    }

    // The text the checks fail with, "" when the package passes.
    std::string check(std::string const& path) {
        try {
            // Only the constructor runs here, and the temporary shared_ptr is dropped at once.
            // ManifestTable relies on that drop deleting a package that passed.
            std::make_shared<UpgradeHandler>(UpgradeHandler::UseCreate{}, path);
            return "";
        } catch (std::exception const& e) {
            return e.what();
        }
    }

    // The key file and every package written by package() live here, so they all go when the
    // fixture ends.
    testkit::TemporaryDirectory dir_{"corvane-test"};
    upgradetest::CryptoKey key_;
    int count_ = 0;
};

} // namespace

TEST_F(UpgradeHandlerChecksTest, FindingTheManifest) {
    std::string const valid = Manifest().signedText(key_);
    std::string exact = valid;
    // The blanks go in just before the closing brace, so the JSON stays valid and keeps the same
    // members. The amount 1000000 - valid.size() makes the text exactly 1000000 bytes long; for
    // example, a 600-byte manifest gets 999400 blanks. Blank space does not change what is signed,
    // as the reordered case in ManifestTable shows.
    exact.insert(exact.size() - 1, std::string(1000000 - valid.size(), ' '));
    std::string tooLarge = exact;
    // One more blank makes 1000001 bytes, one past the largest size accepted.
    tooLarge.insert(tooLarge.size() - 1, " ");
    upgradetest::ZipWriter::Entry nested = upgradetest::PackageBuilder::manifestEntry(valid);
    // Only an entry named exactly manifest.json at the root counts. A copy in a subfolder is not
    // found.
    nested.name = "dir/manifest.json";
    upgradetest::ZipWriter::Entry upper = upgradetest::PackageBuilder::manifestEntry(valid);
    // The name is matched with case, so this copy is not found either.
    upper.name = "Manifest.json";
    // The file exists but has no zip central directory, which gives a different error than a
    // missing file.
    upgradetest::writeFile(dir_.file("not-a-zip"), "plain text");
    // Claims 100 bytes, inflates to far more: refused before it is parsed.
    upgradetest::ZipWriter::Entry swollen =
        upgradetest::PackageBuilder::manifestEntry(valid + std::string(2000000, ' '));
    // The central directory and the local header both claim 100 bytes while the data inflates to
    // over 2000000. The case passes only if the inflated size is compared with the claim rather
    // than the claim being trusted.
    swollen.centralUncompressed = swollen.localUncompressed = 100;

    // The what field labels the SCOPED_TRACE. An empty error means the package must pass.
    struct Case {
        char const* what;
        std::string path;
        std::string error;
    } const cases[] = {
        {"no such file", dir_.file("absent.zip"), "Package is missing 'manifest.json'"},
        {"empty path", "", "Package is missing 'manifest.json'"},
        {"not a zip", dir_.file("not-a-zip"), "Failed to find central record"},
        {"manifest in a folder or in other case", package({nested, upper}),
         "Package is missing 'manifest.json'"},
        {"manifest of exactly 1000000 bytes", package(exact), ""},
        {"manifest of 1000001 bytes", package(tooLarge), "Package manifest is too large!"},
        {"first of two manifests counts",
         package({upgradetest::PackageBuilder::manifestEntry("[]"),
                  upgradetest::PackageBuilder::manifestEntry(valid)}),
         "Not a valid upgrade package"},
        {"manifest inflating past its size", package({swollen}), "Unexpected uncompressed size (size: "},
        {"manifest not JSON", package("{\"manifest\": \"upgrade\","), "failed to parse parameter - "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const error = check(c.path);
        // Messages that end in a variable detail, such as the size read or the parser's own text,
        // are written up to a trailing blank. rfind(prefix, 0) == 0 then tests only that the error
        // starts with it. The case "first of two manifests counts" shows that the first
        // manifest.json entry is used: its "[]" root is rejected even though a valid one follows.
        if (c.error.back() == ' ') {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

// Nothing but a regular file is read, and nothing can make the open block;
// the name is used whole.
TEST_F(UpgradeHandlerChecksTest, OnlyARegularFileIsAPackage) {
    std::string const good = package(Manifest().signedText(key_));
    std::string const fifo = dir_.file("fifo");
    // By POSIX, opening a FIFO for reading with no writer blocks, so this case would hang the test
    // unless the handler avoids a blocking open.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string const folder = dir_.file("folder");
    boost::filesystem::create_directory(folder);
    std::string const link = dir_.file("link.zip");
    // The link case is expected to pass, so a symbolic link is followed to the regular file it
    // names.
    boost::filesystem::create_symlink(good, link);
    std::string const socketPath = dir_.file("socket");
    // Binding a Unix socket creates a socket node at socketPath, which is the file that gets
    // checked. UniqueFd closes the descriptor when the test ends.
    UniqueFd const socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-initialised, and copying at most sizeof sun_path - 1 bytes keeps the
    // terminating NUL.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Every non-regular kind is expected to fail with this same message, including a directory
    // named with a trailing slash and a device node. The NUL case builds a std::string whose
    // c_str() reads as the good package's name; it must fail rather than quietly open that shorter
    // name.
    std::string const notRegular = "Upgrade package is not a regular file";
    struct Case {
        char const* what;
        std::string path;
        std::string error;
    } const cases[] = {
        {"FIFO without a writer", fifo, notRegular},
        {"directory", folder, notRegular},
        {"directory named with a slash", folder + "/", notRegular},
        {"device", "/dev/zero", notRegular},
        {"socket", socketPath, notRegular},
        {"NUL after a good package's name", good + std::string(1, '\0') + "x",
         "Upgrade package file name contains a NUL byte"},
        {"a link to the good package", link, ""},
        // Last: a package that passed its checks is deleted with its handler.
        {"the good package", good, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(c.path), c.error);
    }
}

TEST_F(UpgradeHandlerChecksTest, ManifestTable) {
    upgradetest::CryptoKey other;
    // The signature "AAAA" is valid base64 but cannot verify. Cases built this way show which
    // check wins when a second member is also wrong.
    auto unsignedWith = [](std::string const& name, std::string const& json) {
        return Manifest().set(name, json).set("signature", "\"AAAA\"").text();
    };
    std::string const valid = Manifest().signedText(key_);
    std::string changedValue = valid;
    // "\"true\"" is 6 characters long and is the default install value, as the reordered manifest
    // shows. It is changed after signing, so the signed content no longer matches.
    changedValue.replace(changedValue.find("\"true\""), 6, "\"false\"");
    std::string addedMember = valid;
    // size() - 1 is the closing brace, so the new member is added at the end of the root object
    // after signing.
    addedMember.insert(addedMember.size() - 1, ",\"extra\":1");
    std::string addedNested = Manifest().set("productData", "{\"a\":1}").signedText(key_);
    // {"a":1} is 7 characters long. It is widened inside productData after signing, so a change
    // one level down must also break the signature.
    addedNested.replace(addedNested.find("{\"a\":1}"), 7, "{\"a\":1,\"b\":2}");
    // The same members in another order and with other white space.
    std::string const reordered = upgradetest::PackageBuilder::sign(
        "{ \"install\" : \"true\",\n\t\"files\":{ },\"architecture\":" +
            upgradetest::PackageBuilder::jsonString(UpgradeManifest::systemArchitecture()) +
            ", \"product\":\"VANTIS\", \"signatureAlg\":\"sha512\", \"version\":1, "
            "\"manifest\":\"upgrade\" }",
        key_);
    // The reordered manifest above is expected to pass, so the signature covers content
    // independent of member order and white space.
    std::string lineBroken = valid;
    {
        // The 13 characters of "signature":" are skipped, so at points at the first character of
        // the base64 value.
        std::size_t const at = lineBroken.find("\"signature\":\"") + 13;
        // The line breaks go in as JSON escapes, so the decoded signature holds real newline
        // characters. The case passes only if the base64 decoding skips them.
        lineBroken.insert(at + 20, "\\n");
        // The offset 50 counts after the 2 characters inserted above, so this lands 48 characters
        // into the original value.
        lineBroken.insert(at + 50, "\\r\\n");
    }

    // Some rows fix the order of the checks. The version is checked before the signature, the
    // signature before the product, and files before install. Other rows pin the rules: version
    // 1.0 passes, a downgrade version is refused in either case but only as the whole string, and
    // productData that is not an object, or has no string version, is ignored.
    struct Case {
        char const* what;
        std::string manifest;
        std::string error;
    } const cases[] = {
        {"valid", valid, ""},
        {"root is an array", "[1,2]", "Not a valid upgrade package"},
        {"root is a string", "\"upgrade\"", "Not a valid upgrade package"},
        {"manifest missing", Manifest().erase("manifest").signedText(key_), "Not a valid upgrade package"},
        {"manifest other text", Manifest().set("manifest", "\"Upgrade\"").signedText(key_),
         "Not a valid upgrade package"},
        {"version 1.0", Manifest().set("version", "1.0").signedText(key_), ""},
        {"version in quotes", Manifest().set("version", "\"1\"").signedText(key_),
         "Only version 1 upgrade packages are supported"},
        {"version 2", Manifest().set("version", "2").signedText(key_),
         "Only version 1 upgrade packages are supported"},
        {"version missing", Manifest().erase("version").signedText(key_),
         "Only version 1 upgrade packages are supported"},
        {"sha256", Manifest().set("signatureAlg", "\"sha256\"").signedText(key_),
         "Upgrade package signature algorithm is not supported"},
        {"signature missing", Manifest().text(), "Upgrade package signature is incorrect"},
        {"signature a number", unsignedWith("signature", "5"), "Upgrade package signature is incorrect"},
        {"signature an object", unsignedWith("signature", "{}"), "Upgrade package signature is incorrect"},
        {"signed by another key", Manifest().signedText(other), "Upgrade package signature is incorrect"},
        {"value changed after signing", changedValue, "Upgrade package signature is incorrect"},
        {"member added after signing", addedMember, "Upgrade package signature is incorrect"},
        {"nested member added after signing", addedNested, "Upgrade package signature is incorrect"},
        {"reordered with other white space", reordered, ""},
        {"signature with line breaks", lineBroken, ""},
        {"wrong product and bad signature", unsignedWith("product", "\"OTHER\""),
         "Upgrade package signature is incorrect"},
        {"product lower case", Manifest().set("product", "\"vantis\"").signedText(key_),
         "Upgrade package is a for a different product"},
        {"architecture", Manifest().set("architecture", "\"Linux-sparc\"").signedText(key_),
         "Upgrade package is a for a different architecture"},
        {"architecture not a string", Manifest().set("architecture", "[]").signedText(key_),
         "Upgrade package is a for a different architecture"},
        {"refused version", Manifest().set("productData", "{\"version\":\"v21.02.0.860\"}").signedText(key_),
         "Sorry, downgrading to this version is not supported"},
        {"refused version, upper case",
         Manifest().set("productData", "{\"version\":\"V21.03.0.893\"}").signedText(key_),
         "Sorry, downgrading to this version is not supported"},
        {"refused version and one more character",
         Manifest().set("productData", "{\"version\":\"v21.02.0.8600\"}").signedText(key_), ""},
        {"productData without version", Manifest().set("productData", "{\"name\":\"x\"}").signedText(key_),
         ""},
        {"productData version a number", Manifest().set("productData", "{\"version\":21}").signedText(key_),
         ""},
        {"productData not an object", Manifest().set("productData", "\"v21.02.0.860\"").signedText(key_), ""},
        {"files an array", Manifest().set("files", "[]").signedText(key_),
         "Upgrade package is missing files collection"},
        {"files missing", Manifest().erase("files").signedText(key_),
         "Upgrade package is missing files collection"},
        {"file size a string",
         Manifest().set("files", "{\"a\":{\"hash\":\"x\",\"size\":\"1\"}}").signedText(key_),
         "Expected upgrade package files to contain a collection of hash + size"},
        {"file an array", Manifest().set("files", "{\"a\":[\"x\",1]}").signedText(key_),
         "Expected upgrade package files to contain a collection of hash + size"},
        {"file without hash", Manifest().set("files", "{\"a\":{\"size\":1}}").signedText(key_),
         "Expected upgrade package files to contain a collection of hash + size"},
        {"install missing", Manifest().erase("install").signedText(key_),
         "Upgrade package is missing installation command"},
        {"install a number", Manifest().set("install", "1").signedText(key_),
         "Upgrade package is missing installation command"},
        {"install empty", Manifest().set("install", "\"\"").signedText(key_), ""},
        {"files and install both wrong", Manifest().set("files", "1").erase("install").signedText(key_),
         "Upgrade package is missing files collection"},
        {"version and signature both wrong", unsignedWith("version", "3"),
         "Only version 1 upgrade packages are supported"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own numbered package, because a passing case deletes its file when
        // the handler goes.
        std::string const path = package(c.manifest);
        EXPECT_EQ(check(path), c.error);
        // Only a package that passed is deleted (with its handler).
        EXPECT_EQ(boost::filesystem::exists(path), !c.error.empty());
    }
}

TEST_F(UpgradeHandlerChecksTest, FileListKeepsManifestOrderAndSizes) {
    std::string const manifest =
        Manifest()
            .set("files", "{\"z\":{\"hash\":\"h1\",\"size\":4294967297},\"a\":{\"size\":12,\"hash\":\"h2\"},"
                          "\"z\":{\"hash\":\"h3\",\"size\":-1},\"r\":{\"hash\":\"h4\",\"size\":7.0},\"q\":{"
                          "\"hash\":\"h5\",\"size\":7.5}}")
            .set("install", "\"./install.sh --now\"")
            .signedText(key_);
    auto handler = std::make_shared<UpgradeHandler>(UpgradeHandler::UseCreate{}, package(manifest));
    auto const& files = handler->files();
    // The JSON repeats the key "z", yet five entries come back in manifest order, not sorted and
    // not merged. The order of hash and size inside an entry does not matter either.
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0].name, "z");
    // 4294967297 is 2^32 + 1, and it comes back as 1, so the size is kept modulo 2^32.
    EXPECT_EQ(files[0].size, 1u);
    EXPECT_EQ(files[1].name, "a");
    EXPECT_EQ(files[1].hash, "h2");
    EXPECT_EQ(files[1].size, 12u);
    EXPECT_EQ(files[2].name, "z");
    // -1 comes back as 4294967295, which is 2^32 - 1.
    EXPECT_EQ(files[2].size, 4294967295u);
    // 7.0 is accepted as the whole number 7.
    EXPECT_EQ(files[3].size, 7u);
    // 7.5 is not a whole number, so it becomes kInvalidSize instead of failing the constructor.
    // RunFailures shows that such a size fails later, when the files are extracted.
    EXPECT_EQ(files[4].size, UpgradeManifest::kInvalidSize);
    // The install string is kept as given, with its arguments.
    EXPECT_EQ(handler->installCommand(), "./install.sh --now");
}

TEST_F(UpgradeHandlerChecksTest, SignedByTheOpensslTool) {
    upgradetest::OpensslKey openssl(dir_);
    // This replaces the key installed by SetUp, so only the key made by the openssl tool verifies
    // in this test.
    ZarnUpgradeKey::useKeyFile(openssl.publicPemPath());
    auto doc = RapidJsonExt::makeDocument(Manifest().set("signature", "\"\"").text());
    // The signature is made by the external tool over the bytes that stableStringify yields with
    // the signature member named. The package passes only if the handler verifies those same
    // bytes.
    std::string const signature =
        upgradetest::base64(openssl.signDer(doc->stableStringify("signature")), true);
    // This SetString overload takes an allocator, so rapidjson copies the text into the document.
    doc->document()["signature"].SetString(
        signature.data(), static_cast<rapidjson::SizeType>(signature.size()), doc->document().GetAllocator());
    EXPECT_EQ(check(package(RapidJsonExt::writeToString(doc->document()))), "");
}

TEST(UpgradeHandlerArchitectureTest, JoinsSystemAndMachineNames) {
    // The expected form is `uname -s -m` with the blank turned into '-', for example Linux-x86_64.
    std::string const arch = UpgradeManifest::systemArchitecture();
    FILE* pipe = ::popen("uname -s -m | tr ' ' -", "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    ASSERT_NE(::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    // fgets keeps the newline that the pipeline prints, hence the "\n" added to arch.
    EXPECT_EQ(arch + "\n", line);
}

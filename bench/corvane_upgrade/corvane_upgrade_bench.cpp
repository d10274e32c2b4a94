// The package (200 MB in 20 files, half stored, half deflated) is made in a
// temporary directory at start and removed at exit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/filesystem/operations.hpp>

#include <upgradetest/CryptoKey.h>
#include <upgradetest/PackageBuilder.h>
#include <upgradetest/Shell.h>

#include <testkit/TemporaryDirectory.h>

#include <base/Logger.h>
#include <upgrade/UpgradeHandler.h>
#include <upgrade/ZarnUpgradeKey.h>

namespace fs = boost::filesystem;
using upgradetest::quote;

namespace {

// Twenty files, alternating between stored and deflated by index parity.
constexpr int kFiles = 20;
// 10 << 20 is 10,485,760 bytes, so the package carries 20 × 10 MiB = 200 MiB of file data.
constexpr std::size_t kFileSize = 10u << 20;

// Returns the same pseudo-random bytes for the same seed; each 64-bit state after three shift-xor
// steps supplies eight output bytes, lowest byte first.
std::string randomBytes(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    // The + 1 makes seed 0 start at state 1 rather than 0, which the shift-xor steps would never
    // leave.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The bound on i + b truncates the last group when size is not a multiple of eight.
        for (std::size_t b = 0; b < 8 && i + b < size; ++b) {
            out[i + b] = static_cast<char>(x >> (8 * b));
        }
    }
    return out;
}

// Builds highly repetitive text of exactly size bytes, so the deflated files compress well, unlike
// the random stored ones.
std::string textBytes(std::size_t size, std::uint64_t seed) {
    std::string out;
    // The extra 64 bytes hold the last line, which overshoots size before the resize trims it.
    out.reserve(size + 64);
    std::uint64_t x = seed + 12345;
    while (out.size() < size) {
        // The value printed comes from the state's upper bits, taken by the shift by 33.
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        out += "line " + std::to_string(out.size()) + " value=" + std::to_string((x >> 33) % 100000) +
               " state ok\n";
    }
    out.resize(size);
    return out;
}

// Members initialise in declaration order, so dir must stay above zip and source, whose
// initialisers call dir.file.
struct Package {
    testkit::TemporaryDirectory dir{"corvane-bench"};
    upgradetest::CryptoKey key;
    std::string zip = dir.file("package.zip");
    std::string source = dir.file("source");
    std::string message;
    std::string signature;

    // Even indices give random files under bin (i = 0 gives bin/s0), odd ones text files under
    // share (i = 1 gives share/d1); each name is also recorded in the manifest and in the matching
    // name list.
    Package() {
        fs::create_directories(source);
        upgradetest::PackageBuilder::Manifest manifest;
        std::string stored;
        std::string deflated;
        for (int i = 0; i < kFiles; ++i) {
            bool const isStored = i % 2 == 0;
            std::string const name = (isStored ? "bin/s" : "share/d") + std::to_string(i);
            std::string const data = isStored ? randomBytes(kFileSize, i) : textBytes(kFileSize, i);
            fs::create_directories((fs::path(source) / name).parent_path());
            upgradetest::writeFile((fs::path(source) / name).string(), data);
            manifest.file(name, data);
            (isStored ? stored : deflated) += " " + name;
        }
        // The manifest signed with key is archived with the files, so the handler can check it
        // against the public key registered below.
        upgradetest::writeFile(source + "/manifest.json", manifest.signedText(key));
        // Both zip runs write the same archive: -0 stores the bin files uncompressed, the second
        // run deflates the share files plus manifest.json; each name was appended with a leading
        // space, so the lists split into separate arguments.
        if (upgradetest::shell("cd " + quote(source) + " && zip -q -0 " + quote(zip) + stored +
                               " && zip -q " + quote(zip) + deflated + " manifest.json") != 0) {
            throw std::runtime_error("zip failed");
        }
        // Only the extracted file trees are removed; the archive and the manifest text stay in the
        // directory.
        fs::remove_all(fs::path(source) / "bin");
        fs::remove_all(fs::path(source) / "share");
        upgradetest::writeFile(dir.file("key.pem"), key.publicPem());
        // Registers the public key file with ZarnUpgradeKey, which the handler's check and
        // BM_Verify then use.
        ZarnUpgradeKey::useKeyFile(dir.file("key.pem"));

        // The unsigned manifest text and its DER signature are kept in memory for BM_Verify and
        // written to files for the openssl command.
        message = manifest.text();
        signature = key.signDer(message);
        upgradetest::writeFile(dir.file("message"), message);
        upgradetest::writeFile(dir.file("signature.der"), signature);
        upgradetest::writeFile(dir.file("openssl-key.pem"), key.publicPem());
    }
};

// Built on the first call and destroyed at program exit, which removes the temporary directory
// with it.
Package& package() {
    static Package p;
    return p;
}

// Keeps the package across runs: the handler deletes it once checked.
std::string packageCopy() {
    std::string const copy = package().dir.file("copy.zip");
    // Overwriting lets every iteration reuse the single copy.zip path.
    fs::copy_file(package().zip, copy, fs::copy_option::overwrite_if_exists);
    return copy;
}

void BM_CheckAndExtract(benchmark::State& state) {
    fs::path const tmp = package().dir.file("tmp");
    fs::create_directories(tmp);
    UpgradeHandler::Paths paths{tmp, package().dir.file("upgrade.log")};
    for (auto _ : state) {
        // The 200 MB copy is excluded from the timing.
        state.PauseTiming();
        std::string const copy = packageCopy();
        state.ResumeTiming();
        // A fresh io_context each iteration; the work guard keeps run() from returning until the
        // completion callback releases it along with the handler.
        boost::asio::io_context io;
        auto work = boost::asio::make_work_guard(io);
        auto handler = std::make_shared<UpgradeHandler>(UpgradeHandler::UseCreate{}, copy, paths);
        handler->begin(io, [&] {
            handler.reset();
            work.reset();
        });
        io.run();
    }
    // The int64_t casts keep the product in 64 bits; each iteration counts as 200 MiB.
    state.SetBytesProcessed(state.iterations() * int64_t(kFiles) * int64_t(kFileSize));
}
BENCHMARK(BM_CheckAndExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// External baseline: extract the whole archive and hash every file. The rm before and after makes
// each iteration start from an empty directory, and cd / leaves it before deletion.
void BM_UnzipAndSha512sum(benchmark::State& state) {
    std::string const out = package().dir.file("unzipped");
    std::string const command = "rm -rf " + quote(out) + " && unzip -q -o " + quote(package().zip) + " -d " +
                                quote(out) + " && cd " + quote(out) +
                                " && sha512sum bin/* share/* > /dev/null && cd / && rm -rf " + quote(out);
    for (auto _ : state) {
        // A failing command skips the benchmark rather than timing a partial run.
        if (upgradetest::shell(command) != 0) {
            state.SkipWithError("unzip or sha512sum failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kFiles) * int64_t(kFileSize));
}
BENCHMARK(BM_UnzipAndSha512sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Times signature checking alone, over the manifest text in memory, without touching the packaged
// files.
void BM_Verify(benchmark::State& state) {
    auto const& p = package();
    for (auto _ : state) {
        bool const ok = ZarnUpgradeKey::verify(
            reinterpret_cast<unsigned char const*>(p.message.data()), p.message.size(),
            reinterpret_cast<unsigned char const*>(p.signature.data()), p.signature.size());
        // Keeps the result alive so the verification is not optimised away.
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMicrosecond);

// The time includes starting the openssl process, not only its verification.
void BM_OpensslDgstVerify(benchmark::State& state) {
    auto const& p = package();
    std::string const command = "openssl dgst -sha512 -verify " + quote(p.dir.file("openssl-key.pem")) +
                                " -signature " + quote(p.dir.file("signature.der")) + " " +
                                quote(p.dir.file("message")) + " > /dev/null";
    for (auto _ : state) {
        if (upgradetest::shell(command) != 0) {
            state.SkipWithError("openssl verify failed");
            break;
        }
    }
}
BENCHMARK(BM_OpensslDgstVerify)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50);

} // namespace

BENCHMARK_MAIN();

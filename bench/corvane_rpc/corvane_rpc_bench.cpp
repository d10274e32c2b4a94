// Each benchmark also times RapidJSON alone parsing the same request text,
// the same number of times in the same run, and reports our cost as a
// multiple of it ("x_rapidjson").
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <base/JsonRpc.h>
#include <base/RapidJsonExt.h>
#include <rpc/RpcFrame.h>
#include <rpc/RpcServer.h>

#include <testkit/TemporaryDirectory.h>

namespace {

// A request with no id, which the acceptance check in FrameAndValidateOneRequest relies on.
std::string const kPing = R"({"jsonrpc":"2.0","method":"ping","params":null})";

// Uses a fresh document for each parse, its result kept live by DoNotOptimize so the loop is not
// removed.
double rapidJsonSeconds(std::string const& text, std::int64_t times) {
    auto const start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < times; ++i) {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(document.IsObject());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string frame(std::string const& payload) {
    auto const head = RpcFrame::header(payload.size());
    return std::string(head.begin(), head.end()) + payload;
}

// Returns false on end of stream or error, so a closed server ends the read instead of spinning.
bool readExactly(int fd, char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::recv(fd, out + done, count - done, 0);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void sendAll(int fd, std::string const& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and any
        // failure aborts the run.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
}

// "ping" requests over one connection to a real server, 16 kept in flight.
void PingSixteenInFlight(benchmark::State& state) {
    testkit::TemporaryDirectory const dir("corvbench");
    std::string const path = dir.file("rpc.sok");
    boost::asio::io_context io;
    auto server = std::make_shared<RpcServer>(RpcServer::UseCreate{}, io, path);
    server->addMethod("ping", [](RapidJsonExt::ValueRef) { return RapidJsonExt::makeValueRef("pong"); });
    server->begin();
    // The server's handlers run on this thread, apart from the benchmark's own.
    std::thread loop([&io] { io.run(); });

    int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes keeps sun_path terminated, as address was zeroed.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();

    std::string const request = frame(kPing);
    constexpr int kInFlight = 16;
    // Every reply has this length, so each fixed-size read takes exactly one reply.
    constexpr std::size_t kAnswer = 4 + 33; // {"jsonrpc":"2.0","result":"pong"}
    char answer[kAnswer];
    std::string batch;
    for (int i = 0; i < kInFlight; ++i)
        batch += request;
    // Sixteen requests are queued before timing. Each iteration then takes one answer and sends
    // one request, so sixteen stay in flight throughout.
    sendAll(fd, batch);
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!readExactly(fd, answer, kAnswer))
            std::abort();
        sendAll(fd, request);
    }
    auto const ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last sixteen answers are drained outside the timed span, before the socket closes.
    for (int i = 0; i < kInFlight; ++i)
        readExactly(fd, answer, kAnswer);
    ::close(fd);

    state.SetItemsProcessed(state.iterations());
    // The server is destroyed only after its loop thread has joined.
    io.stop();
    loop.join();
    server.reset();

    // One whole round trip against one RapidJSON parse of the request text.
    state.counters["x_rapidjson"] = ours / rapidJsonSeconds(kPing, state.iterations());
}
// Real time, as the work is split between this thread and the server's.
BENCHMARK(PingSixteenInFlight)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What a connection does with one buffered request before its handler runs:
// header check, in-place parse into a fresh document, the member checks.
void FrameAndValidateOneRequest(benchmark::State& state) {
    std::string const request = frame(kPing);
    boost::asio::streambuf input;
    std::size_t accepted = 0;
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Each pass appends one framed request and consumes exactly the header plus the payload,
        // so the buffer is empty again at the end of the pass.
        auto out = input.prepare(request.size());
        std::memcpy(out.data(), request.data(), request.size());
        input.commit(request.size());
        auto const length = RpcFrame::payloadLength(static_cast<unsigned char const*>(input.data().data()),
                                                    "RPC invalid magic header", "RPC length is too large");
        input.consume(RpcFrame::kHeaderSize);
        auto document = RapidJsonExt::makeDocument(std::string());
        document->parseAsioBuffer(length, input);
        input.consume(length);
        auto const& jsonrpc = document->get("jsonrpc").value();
        bool const ok = document->document().IsObject() && jsonrpc.IsString() &&
                        std::strcmp(jsonrpc.GetString(), "2.0") == 0 && document->get("method")->IsString();
        auto const id = document->get("id");
        // An object with "2.0", a string method and no id is the only accepted shape. kPing
        // matches it, so any miss means a refused request and the result is flagged.
        accepted += ok && !id.present();
        benchmark::DoNotOptimize(document->get("params").present());
    }
    auto const ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (accepted != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("request refused");
    // The ratio compares against the same count of plain parses of kPing.
    state.counters["x_rapidjson"] = ours / rapidJsonSeconds(kPing, state.iterations());
}
BENCHMARK(FrameAndValidateOneRequest);

} // namespace

BENCHMARK_MAIN();

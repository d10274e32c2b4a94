/*
 * Measures the RPC path into the property store against msgpack-c unpacking the same bytes alone.
 * stateBytes and updateBytes build the msgpack inputs: a 10,000-value four-level state and
 * 100-value updates that address leaves of that state. BM_MergeStateVsUnpack merges the whole
 * state into a fresh started store while the pool's one worker is held, then times decode, apply
 * and the single flush that follows. BM_Update100VsUnpack merges alternating updates into a filled
 * store and calls the flush on this thread. BM_PackSet1000Edits packs a set message from one
 * flushed snapshot of 1,000 user edits; Pool brackets the benchmarks that need a running
 * one-thread pool.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>

#include <properties/PropertyStore.h>
#include <properties/ThreadPool.h>
#include <proptest/FlushableStore.h>
#include <proptest/WaitForFlush.h>
#include <rpc/MsgPackObject.h>
#include <rpc/applyRpcUpdate.h>
#include <rpc/buildSetMessage.h>

namespace {

using Clock = std::chrono::steady_clock;
using Packer = msgpack::packer<msgpack::sbuffer>;

// 10,000 values of mixed types, 10 groups x 10 x 10 x 10 values (4 levels).
std::string stateBytes() {
    msgpack::sbuffer buf;
    Packer p(buf);
    int n = 0;
    // Depths 0 to 2 emit maps keyed g0..g9 and depth 3 emits leaf keys v0..v9 with values, giving
    // 10^4 leaves; std::function lets the lambda call itself.
    std::function<void(int)> level = [&](int depth) {
        p.pack_map(10);
        for (int i = 0; i < 10; ++i) {
            p.pack((depth == 3 ? "v" : "g") + std::to_string(i));
            if (depth < 3) {
                level(depth + 1);
                continue;
            }
            // The case is chosen from n before the increment, but the value uses n after it: the
            // first four leaves get the int 1, the double 0.5, true (3 % 3 == 0) and the string
            // "value 4".
            switch (n++ % 4) {
            case 0:
                p.pack(n);
                break;
            case 1:
                p.pack_double(n * 0.25);
                break;
            case 2:
                p.pack(n % 3 == 0);
                break;
            default:
                p.pack("value " + std::to_string(n));
                break;
            }
        }
    };
    level(0);
    return std::string(buf.data(), buf.size());
}

// Its destructor stops the pool even when a benchmark body throws.
struct Pool {
    Pool() { ThreadPool::start_(1); }
    ~Pool() { ThreadPool::stop(); }
};

void BM_MergeStateVsUnpack(benchmark::State& state) {
    Pool pool;
    std::string const bytes = stateBytes();
    double mergeSeconds = 0, unpackSeconds = 0, applySeconds = 0, decodeSeconds = 0, flushSeconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto baseline = msgpack::unpack(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(baseline);
        auto t1 = Clock::now();
        unpackSeconds += std::chrono::duration<double>(t1 - t0).count();

        // A fresh store in each iteration makes every merge create all 10,000 values from empty.
        auto store = std::make_shared<PropertyStore>();
        store->start();
        std::promise<Clock::time_point> flushed;
        store->flushCallback = [&](PropertyStoreDirtyNode const&) { flushed.set_value(Clock::now()); };
        // Hold the worker so the whole merge lands in one flush, as a burst does.
        std::promise<void> entered, release;
        // Waiting on `entered` ensures the worker is actually blocked before the clock starts, so
        // no flush can run until `release` is set.
        boost::asio::post(ThreadPool::ioContext(), [&] {
            entered.set_value();
            release.get_future().wait();
        });
        entered.get_future().wait();
        auto const start = Clock::now();
        MsgPackObject o = MsgPackObject::unpack(bytes.data(), bytes.size());
        auto const decoded = Clock::now();
        decodeSeconds += std::chrono::duration<double>(decoded - start).count();
        IntrusivePtr<Property> root = store->root;
        applyRpcUpdate(root, o.object, ChangeOrigin::program);
        auto const merged = Clock::now();
        // The sleep is excluded because flushedIn is measured from `released`, not from `start`.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(11)); // the flush delay, not counted
        auto const released = Clock::now();
        release.set_value();
        auto const end = flushed.get_future().get();
        double const applied = std::chrono::duration<double>(merged - start).count();
        double const flushedIn = std::chrono::duration<double>(end - released).count();
        // For example, 8 ms of decode and apply plus 3 ms from release to the callback gives 11 ms
        // for the iteration.
        double const seconds = applied + flushedIn;
        mergeSeconds += seconds;
        applySeconds += applied;
        flushSeconds += flushedIn;
        state.SetIterationTime(seconds);
        // The callback is cleared before the wait, so a later flush does not touch this
        // iteration's promise, which goes out of scope at the end of the loop body.
        store->flushCallback = nullptr;
        proptest::waitForFlush(*store);
    }
    state.counters["merge_ms"] = 1e3 * mergeSeconds / double(state.iterations());
    state.counters["unpack_ms"] = 1e3 * unpackSeconds / double(state.iterations());
    // Both totals are summed over all iterations, so this ratio is the ratio of the per-iteration
    // means.
    state.counters["ratio"] = mergeSeconds / unpackSeconds;
    state.counters["decode_ms"] = 1e3 * decodeSeconds / double(state.iterations());
    state.counters["flush_ms"] = 1e3 * flushSeconds / double(state.iterations());
    state.counters["decode_apply_ms"] = 1e3 * applySeconds / double(state.iterations());
}
BENCHMARK(BM_MergeStateVsUnpack)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// An "update" of 100 values, one in each g<a>/g<b> group, all different from
// what the state and the update of the other parity hold.
std::string updateBytes(int parity) {
    msgpack::sbuffer buf;
    Packer p(buf);
    p.pack_map(10);
    for (int a = 0; a < 10; ++a) {
        p.pack("g" + std::to_string(a));
        p.pack_map(10);
        for (int b = 0; b < 10; ++b) {
            p.pack("g" + std::to_string(b));
            p.pack_map(1);
            p.pack("g" + std::to_string((a + b) % 10));
            p.pack_map(1);
            p.pack("v" + std::to_string((3 * a + b) % 10));
            p.pack(int64_t(1000000 + 2 * (10 * a + b) + parity));
        }
    }
    return std::string(buf.data(), buf.size());
}

// The steady state: 100 changed values merged into the 10,000-value tree and
// flushed, against msgpack-c unpacking the same bytes alone. All on this
// thread (the flush called as its timer would), so that the few microseconds
// are not lost in a hand-over to the pool.
void BM_Update100VsUnpack(benchmark::State& state) {
    auto store = std::make_shared<proptest::FlushableStore>();
    int flushes = 0;
    store->flushCallback = [&](PropertyStoreDirtyNode const&) { ++flushes; };
    std::string const initial = stateBytes();
    MsgPackObject const o = MsgPackObject::unpack(initial.data(), initial.size());
    IntrusivePtr<Property> root = store->root;
    applyRpcUpdate(root, o.object, ChangeOrigin::program);
    // Flushing the initial load here leaves the first timed flush holding only the update's
    // changes.
    store->flush_();
    std::string const updates[2] = {updateBytes(0), updateBytes(1)};
    double mergeSeconds = 0, unpackSeconds = 0;
    int parity = 0;
    for (auto _ : state) {
        std::string const& bytes = updates[parity];
        // Alternating parities means each iteration writes values the previous one did not, so
        // every merge changes all 100 leaves.
        parity ^= 1;
        auto t0 = Clock::now();
        auto baseline = msgpack::unpack(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(baseline);
        auto t1 = Clock::now();
        MsgPackObject update = MsgPackObject::unpack(bytes.data(), bytes.size());
        applyRpcUpdate(root, update.object, ChangeOrigin::program);
        store->flush_();
        // The timed span t1..t2 covers decode, apply and flush; the plain unpack between t0 and t1
        // is kept apart for the ratio.
        auto t2 = Clock::now();
        unpackSeconds += std::chrono::duration<double>(t1 - t0).count();
        double const seconds = std::chrono::duration<double>(t2 - t1).count();
        mergeSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["merge_us"] = 1e6 * mergeSeconds / double(state.iterations());
    state.counters["unpack_us"] = 1e6 * unpackSeconds / double(state.iterations());
    state.counters["ratio"] = mergeSeconds / unpackSeconds;
    benchmark::DoNotOptimize(flushes);
}
BENCHMARK(BM_Update100VsUnpack)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_PackSet1000Edits(benchmark::State& state) {
    Pool pool;
    auto store = std::make_shared<PropertyStore>();
    store->start();
    std::vector<IntrusivePtr<Property>> leaves;
    // Inner nodes g<a> and h<b> carry no data; only the 1,000 v<c> leaves start as int64 0.
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 10; ++c) {
                IntrusivePtr<Property> n = store->root;
                n = n->getOrCreateChild("g" + std::to_string(a), {});
                n = n->getOrCreateChild("h" + std::to_string(b), {});
                leaves.push_back(n->getOrCreateChild("v" + std::to_string(c), makePropertyData(int64_t(0))));
            }
    // Waiting out the creation flush before installing the callback keeps the snapshot to the
    // edits alone.
    proptest::waitForFlush(*store);
    std::promise<PropertyStoreDirtyNode> snapshot;
    store->flushCallback = [&](PropertyStoreDirtyNode const& root) { snapshot.set_value(root); };
    int i = 0;
    for (auto& leaf : leaves) {
        // i is incremented before it is used, so the first three leaves get int 1000, double 1.0
        // and "edit 3".
        switch (i++ % 3) {
        case 0:
            leaf->assign(makePropertyData(int64_t(i * 1000)), ChangeOrigin::user);
            break;
        case 1:
            leaf->assign(makePropertyData(i * 0.5), ChangeOrigin::user);
            break;
        default:
            leaf->assign(makePropertyData("edit " + std::to_string(i)), ChangeOrigin::user);
            break;
        }
    }
    // Blocks until the pool's flush delivers the edits; the promise can be set only once, hence
    // the callback is cleared right after.
    PropertyStoreDirtyNode const root = snapshot.get_future().get();
    store->flushCallback = nullptr;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto m = buildSetMessage("set", 42, root, ChangeOrigin::program);
        // Every iteration packs the same snapshot, so `bytes` is the head plus params size of any
        // one message.
        bytes = m->paramsBytes().size() + m->headBytes().size();
        benchmark::DoNotOptimize(m);
    }
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PackSet1000Edits)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// Property store throughput against a plain std::map baseline.
//
// BM_MapWrites: 100,000 writes into std::map<std::string, double>.
// BM_StoreWrites: the same writes into 10,000 leaves of a 4-level tree, one
// observer per leaf, timed until every observer has heard its last value
// (this includes the 10 ms flush delay). Counter x_map: ratio to the map.
// BM_Flush/N: one flush with N dirty leaves, called directly; x_map is the
// ratio to N map writes.
#include <properties/PropertyEnvironment.h>
#include <properties/PropertyObserver.h>
#include <properties/PropertyStore.h>
#include <properties/ThreadPool.h>
#include <proptest/FlushableStore.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kNodes = 10000;
constexpr int kWrites = 100000;

// Leaf paths "l0/l1/l2/l3", ten children per level.
std::vector<std::string> leafNames() {
    std::vector<std::string> names;
    for (int i = 0; i < kNodes; ++i)
        names.push_back("n" + std::to_string(i / 1000) + "." + "n" + std::to_string(i / 100 % 10) + "." +
                        "n" + std::to_string(i / 10 % 10) + "." + "n" + std::to_string(i % 10));
    return names;
}

// A store with kNodes observed leaves.
struct Tree {
    explicit Tree(bool started) {
        store = std::make_shared<proptest::FlushableStore>();
        if (started)
            store->start();
        PropertyEnvironment env(store.get());
        for (auto const& name : leafNames()) {
            IntrusivePtr<Property> n = store->root;
            size_t pos = 0;
            for (;;) {
                size_t dot = name.find('.', pos);
                std::string seg = name.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
                auto child = n->findChild(seg);
                n = child ? child
                          : n->getOrCreateChild(seg, dot == std::string::npos
                                                         ? makePropertyData(0.0)
                                                         : IntrusivePtr<PropertyDataBase>());
                if (dot == std::string::npos)
                    break;
                pos = dot + 1;
            }
            leaves.push_back(n);
            auto obs = std::make_shared<PropertyObserver>(name);
            obs->update(env, [this](IntrusivePtr<PropertyDataBase> const& v) {
                if (v && v->toDouble() == target.load(std::memory_order_relaxed))
                    heard.fetch_add(1, std::memory_order_relaxed);
            });
            observers.push_back(obs);
        }
    }

    std::shared_ptr<proptest::FlushableStore> store;
    std::vector<IntrusivePtr<Property>> leaves;
    std::vector<std::shared_ptr<PropertyObserver>> observers;
    std::atomic<double> target{-1.0};
    std::atomic<int> heard{0};
};

double mapWrites(std::map<std::string, double>& map, std::vector<std::string> const& keys, int writes,
                 double base) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < writes; ++i)
        map[keys[i % keys.size()]] = base + i / static_cast<int>(keys.size());
    benchmark::DoNotOptimize(map);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MapWrites(benchmark::State& state) {
    auto keys = leafNames();
    std::map<std::string, double> map;
    for (auto const& k : keys)
        map[k] = 0;
    double base = 0;
    for (auto _ : state) {
        mapWrites(map, keys, kWrites, base);
        base += kWrites;
    }
    state.SetItemsProcessed(state.iterations() * kWrites);
}
BENCHMARK(BM_MapWrites)->Unit(benchmark::kMillisecond);

void BM_StoreWrites(benchmark::State& state) {
    ThreadPool::start_(1);
    {
        Tree tree(true);
        auto keys = leafNames();
        std::map<std::string, double> map;
        double mapSeconds = 0, storeSeconds = 0;
        double base = 1;
        for (auto _ : state) {
            // Every leaf's last write in this round carries the value `last`.
            double last = base + kWrites / kNodes - 1;
            tree.heard = 0;
            tree.target = last;
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kWrites; ++i)
                tree.leaves[i % kNodes]->assign(makePropertyData(base + i / kNodes), ChangeOrigin::program);
            while (tree.heard.load() < kNodes)
                std::this_thread::yield();
            storeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.PauseTiming();
            mapSeconds += mapWrites(map, keys, kWrites, base);
            state.ResumeTiming();
            base += kWrites;
        }
        state.SetItemsProcessed(state.iterations() * kWrites);
        state.counters["x_map"] = storeSeconds / mapSeconds;
    }
    ThreadPool::stop();
}
BENCHMARK(BM_StoreWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Flush(benchmark::State& state) {
    int const dirty = static_cast<int>(state.range(0));
    Tree tree(false); // never started: only the benchmark flushes
    auto keys = leafNames();
    std::map<std::string, double> map;
    double mapSeconds = 0, flushSeconds = 0;
    double value = 1;
    int const step = kNodes / dirty;
    tree.store->flush_(); // the creation marks
    for (auto _ : state) {
        for (int i = 0; i < dirty; ++i)
            tree.leaves[i * step]->assign(makePropertyData(value), ChangeOrigin::program);
        auto start = std::chrono::steady_clock::now();
        tree.store->flush_();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        flushSeconds += seconds;
        mapSeconds += mapWrites(map, keys, dirty, value);
        value += 1;
    }
    state.counters["per_node_ns"] = flushSeconds / state.iterations() / dirty * 1e9;
    state.counters["x_map"] = flushSeconds / mapSeconds;
}
BENCHMARK(BM_Flush)->Arg(1)->Arg(100)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

/*
 * Checks PropertiesController against a real property store: the fixture creates a controller,
 * writes server values into the tree with program origin, edits the "_local" mirrors with user
 * origin, then flushes and reads the mirrors back. Tests that need the server side start a real
 * RpcController against a ScriptedPeer and inspect the requests it receives. Menu tests load a
 * pages file into a layout engine and drive a Navigation whose actions the controller binds. Every
 * test calls make() before any other helper. Values written under newly created paths show in the
 * mirrors only after settle() has let the frame loop re-attach.
 */
#include <controller/PropertiesController.h>

#include <controller/parseActionArguments.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include <layout/menu/Menu.h>
#include <layout/menu/Navigation.h>
#include <layout/pages/Engine.h>
#include <layout/pages/Page.h>
#include <properties/PropertyEnvironment.h>
#include <properties/ThreadPool.h>
#include <proptest/PropertyPath.h>
#include <proptest/WaitForFlush.h>
#include <rpc/RpcController.h>
#include <rpctest/ScriptedPeer.h>
#include <testkit/Eventually.h>
#include <testkit/TemporaryDirectory.h>
#include <zarn/test/LogCapture.h>

namespace {

using rpctest::packed;
using rpctest::Packer;
using rpctest::ScriptedPeer;
using rpctest::str;
using zarn::test::LogCapture;

using testkit::eventually;

// Index 0 is the DHCP flag, 1 the address and 2 the mask; serverNetwork and the product test rely
// on this order, and kVantisPaths keeps the same one.
std::string const kNetPaths[] = {"sys.net.dhcp", "sys.net.ipAddress", "sys.net.ipSubnet"};

// The params {outer: {inner: <value>}}.
std::string nestedLeaf(char const* outer, char const* inner, std::function<void(Packer&)> const& value) {
    // Two single-entry maps nest so the callback writes only the leaf value. For example,
    // nestedLeaf("dev", "x", pack 2) yields the bytes of {dev: {x: 2}}, and tests compare these
    // bytes exactly against request params.
    return packed([&](Packer& p) {
        p.pack_map(1);
        p.pack(outer);
        p.pack_map(1);
        p.pack(inner);
        value(p);
    });
}

class PropertiesControllerTest : public ::testing::Test {
protected:
    // Runs once for the suite and starts a one-worker pool only if none is running yet, since
    // another suite in the same process may already have started it.
    static void SetUpTestSuite() {
        if (!ThreadPool::running())
            ThreadPool::start_(1);
    }

    // Also called by hand between cases; it resets controller, so the later call from the
    // framework finds it null and does nothing.
    void TearDown() override {
        if (controller) {
            sync();
            // Holds the store so it outlives the controller and the final flush below can still
            // run on it.
            auto store = controller->store;
            // A weak reference, so it does not keep the link alive; it stays empty when no link
            // was started.
            std::weak_ptr<RpcConnection> connection = rpc ? rpc->connection() : nullptr;
            // The controller goes before the link it holds; the store flush then drains what their
            // destruction queued.
            controller.reset();
            rpc.reset();
            proptest::waitForFlush(*store);
            // A closed link still in the loop's queue at exit would log through a torn-down logger.
            EXPECT_TRUE(eventually([&] { return connection.expired(); }));
        }
    }

    // An empty product selects the sys.net paths; the initial flush lets the controller's setup
    // writes land before the test reads anything.
    void make(std::string const& product = "") {
        controller = PropertiesController::create(product);
        sync();
    }

    // Because this is an ASSERT in a helper, a timeout ends only this helper and not the calling
    // test, though the test is still marked failed.
    void sync() { ASSERT_TRUE(proptest::waitForFlush(*controller->store)); }

    // Flushes and lets the frame loop re-attach, as often as a path takes to appear.
    void settle() {
        // Four rounds of flush and re-attach; the flush after the loop delivers whatever the final
        // updateIfNeeded queued.
        for (int i = 0; i < 4; ++i) {
            sync();
            controller->updateIfNeeded();
        }
        sync();
    }

    // A server-made write (origin 1) at a dotted path, creating missing nodes.
    IntrusivePtr<Property> serverSet(std::string const& path, IntrusivePtr<PropertyDataBase> value) {
        // The '.' separator splits "sys.net.dhcp" into nodes sys, net and dhcp under the root,
        // made as needed.
        IntrusivePtr<Property> const node = proptest::makeNode(controller->store->root, path, {}, '.');
        node->assign(value, ChangeOrigin::program);
        return node;
    }

    // The server's network settings under the default paths, mirrored.
    void serverNetwork(bool dhcp, char const* address, char const* mask) {
        // All three values are written before a single settle, so the mirrors pick up a complete
        // set in one pass.
        serverSet(kNetPaths[0], makePropertyData(dhcp));
        serverSet(kNetPaths[1], makePropertyData(address));
        serverSet(kNetPaths[2], makePropertyData(mask));
        settle();
    }

    // Returns null when the mirror does not exist; localValue then yields an empty pointer instead
    // of dereferencing it.
    IntrusivePtr<Property> localNode(std::string const& name) { return controller->local->findChild(name); }
    IntrusivePtr<PropertyDataBase> localValue(std::string const& name) {
        auto node = localNode(name);
        return node ? node->value() : IntrusivePtr<PropertyDataBase>();
    }

    // The user edits a local mirror through the menus (origin 2).
    void userSet(std::string const& name, IntrusivePtr<PropertyDataBase> value) {
        // The named mirror must exist, as the found node is used unchecked; the flush lets the
        // controller's reaction to the edit finish before the caller reads.
        localNode(name)->assign(value, ChangeOrigin::user);
        sync();
    }

    std::vector<std::int64_t> octets() {
        std::vector<std::int64_t> out;
        for (char const* name : {"ip4A", "ip4B", "ip4C", "ip4D"}) {
            auto v = localValue(name);
            EXPECT_TRUE(v && v->type() == 'i') << name;
            // A missing mirror adds -1, outside the octet range, so the vector comparison fails
            // instead of crashing.
            out.push_back(v ? v->toInteger() : -1);
        }
        return out;
    }

    bool ipChanged() {
        auto v = localValue("ipChanged");
        EXPECT_TRUE(v && v->type() == 'b');
        // A missing or non-boolean flag reads as false after the failed expectation.
        return v && v->toBool();
    }

    // A real server link to a scripted peer, handshaken.
    void connect(ScriptedPeer& peer, std::string const& product = "") {
        // The controller receives the link before the handshake is awaited: the peer must first
        // see the "state" request, then the connection must report connected.
        rpc = RpcController::start(controller->store, product, peer.server());
        controller->setRpcController(rpc);
        ASSERT_TRUE(peer.nextOf("state"));
        ASSERT_TRUE(eventually([&] {
            auto c = rpc->connection();
            return c && c->connected;
        }));
        sync();
    }

    // A navigation on a layout whose page "menu" holds `items`, with the actions bound.
    std::shared_ptr<layout::Navigation> menuWith(std::string const& items) {
        testkit::TemporaryDirectory folder("propctl_menu");
        std::string const path = folder.file("pages.xml");
        // The pages file has a "home" page plus a "menu" page wrapping the given item markup;
        // goHome leaves navigation on "home" so openMenu can press into the menu.
        std::ofstream(path) << "<pages><page name='home'/><page name='menu'><menu>" << items
                            << "</menu></page></pages>";
        auto engine = std::make_shared<layout::Engine>(controller->store);
        engine->load(path);
        auto navigation = std::make_shared<layout::Navigation>(engine, ChangeOrigin::user);
        // Binding happens before any press, so every action fired from the menu goes through the
        // controller.
        controller->bindNavigationActions(navigation);
        navigation->goHome();
        return navigation;
    }

    // Opens "menu" and binds its items as a draw would.
    void openMenu(layout::Navigation& navigation) {
        // A press from home opens the menu page. Observing its menu in an environment over the
        // store binds item templates such as {{_local.ip4A}} to current values.
        navigation.press(true);
        auto page = navigation.menuPage();
        ASSERT_TRUE(page && page->menu);
        PropertyEnvironment environment(controller->store.get());
        page->menu->observe(environment);
    }

    std::shared_ptr<PropertiesController> controller;
    std::shared_ptr<RpcController> rpc;
};

// Same order as kNetPaths; the address and mask sit one level deeper than the DHCP flag.
std::string const kVantisPaths[] = {"vantis.network.dhcp", "vantis.network.set.ipAddress",
                                    "vantis.network.set.ipSubnet"};

TEST_F(PropertiesControllerTest, MirrorsResetWhileTheServerLacksThePaths) {
    make();
    // The mirrors live under "_local" directly below the root, and all seven exist right after
    // make() with ipChanged false.
    EXPECT_EQ(controller->local->path(), "/root/_local");
    for (char const* name : {"dhcp", "ip4A", "ip4B", "ip4C", "ip4D", "ip4Prefix", "ip4Subnet"})
        EXPECT_TRUE(localNode(name)) << name;
    EXPECT_FALSE(ipChanged());

    // A change at the deepest node found reports the path as missing.
    userSet("ip4A", makePropertyData(7));
    ASSERT_TRUE(ipChanged());
    serverSet("sys.other", makePropertyData(1));
    settle();
    EXPECT_EQ(octets(), (std::vector<std::int64_t>{0, 0, 0, 0}));
    auto dhcp = localValue("dhcp");
    ASSERT_EQ(dhcp->type(), 'b');
    EXPECT_FALSE(dhcp->toBool());
    EXPECT_EQ(localValue("ip4Prefix")->toInteger(), 0);
    EXPECT_EQ(localValue("ip4Subnet")->toString(), "0.0.0.0");
    EXPECT_FALSE(ipChanged());
}

TEST_F(PropertiesControllerTest, ProductPicksTheNetworkPaths) {
    // The product name is matched regardless of case but must equal "vantis" exactly; "vantis2"
    // and "vanti" keep the sys.net paths.
    struct Case {
        char const* product;
        bool vantis;
    } const cases[] = {{"vantis", true},   {"VANTIS", true}, {"VaNtIs", true}, {"", false},
                       {"vantis2", false}, {"vanti", false}, {"other", false}};
    for (auto const& c : cases) {
        make(c.product);
        serverSet(kNetPaths[1], makePropertyData("10.1.2.3"));
        serverSet(kVantisPaths[1], makePropertyData("192.168.7.8"));
        // The DHCP flag is true only on the set the product should pick, so the DHCP check below
        // fails if the wrong set is read.
        serverSet(kNetPaths[0], makePropertyData(!c.vantis));
        serverSet(kVantisPaths[0], makePropertyData(c.vantis));
        serverSet(kNetPaths[2], makePropertyData("255.0.0.0"));
        serverSet(kVantisPaths[2], makePropertyData("255.255.255.0"));
        settle();
        EXPECT_EQ(octets(), (c.vantis ? std::vector<std::int64_t>{192, 168, 7, 8}
                                      : std::vector<std::int64_t>{10, 1, 2, 3}))
            << c.product;
        EXPECT_TRUE(localValue("dhcp")->toBool()) << c.product;
        EXPECT_EQ(localValue("ip4Prefix")->toInteger(), c.vantis ? 24 : 8) << c.product;
        // Drops this case's controller before the next make(); the framework's own TearDown then
        // finds none left.
        TearDown();
    }
}

TEST_F(PropertiesControllerTest, AddressTextBecomesOctets) {
    make();
    // Only dotted text with four parts, each from 0 to 255, yields octets. Other text, three
    // parts, an octet of 256 and a non-string value all reset to zeros.
    struct Case {
        IntrusivePtr<PropertyDataBase> value;
        std::vector<std::int64_t> expected;
    } const cases[] = {
        {makePropertyData("192.168.1.20"), {192, 168, 1, 20}},
        {makePropertyData("abc"), {0, 0, 0, 0}},
        {makePropertyData("10.0.0.1"), {10, 0, 0, 1}},
        {makePropertyData(5), {0, 0, 0, 0}},
        {makePropertyData("10.0.0.256"), {0, 0, 0, 0}},
        {makePropertyData("255.255.255.255"), {255, 255, 255, 255}},
        {makePropertyData("1.2.3"), {0, 0, 0, 0}},
    };
    for (auto const& c : cases) {
        userSet("ip4A", makePropertyData(77)); // a user edit first, so the reset is visible
        ASSERT_TRUE(ipChanged());
        // Every server write of the address, valid or not, resets the mirrors and clears
        // ipChanged, as the second check shows.
        serverSet(kNetPaths[1], c.value);
        settle();
        EXPECT_EQ(octets(), c.expected) << c.value->toString();
        EXPECT_FALSE(ipChanged()) << c.value->toString();
    }
}

TEST_F(PropertiesControllerTest, MaskTextBecomesPrefixAndNormalMask) {
    make();
    struct Case {
        char const* mask;
        std::int64_t prefix;
        char const* subnet;
    } const cases[] = {
        {"255.255.255.0", 24, "255.255.255.0"},
        {"255.255.255.255", 32, "255.255.255.255"},
        {"0.0.0.0", 0, "0.0.0.0"},
        {"255.255.0.0", 16, "255.255.0.0"},
        {"garbage", 0, "0.0.0.0"},
        {"128.0.0.0", 1, "128.0.0.0"},
    };
    for (auto const& c : cases) {
        serverSet(kNetPaths[2], makePropertyData(c.mask));
        settle();
        auto prefix = localValue("ip4Prefix");
        ASSERT_EQ(prefix->type(), 'i');
        EXPECT_EQ(prefix->toInteger(), c.prefix) << c.mask;
        auto subnet = localValue("ip4Subnet");
        // The mask mirror holds text and the prefix an integer; server-side mask changes never set
        // ipChanged.
        ASSERT_EQ(subnet->type(), 's');
        EXPECT_EQ(subnet->toString(), c.subnet) << c.mask;
        EXPECT_FALSE(ipChanged());
    }
}

TEST_F(PropertiesControllerTest, NonContiguousMaskIsNormalisedByThePrefixRule) {
    make();
    // Starting at prefix 24 makes the later mask a real prefix change, so the observer below
    // fires.
    serverSet(kNetPaths[2], makePropertyData("255.255.255.0"));
    settle();
    // The converter writes the mask as given; the prefix rule then rewrites it.
    // Called before the prefix rule of the same node, so it sees the mask as converted.
    auto subnet = localNode("ip4Subnet");
    std::vector<std::string> seen;
    auto const handle =
        localNode("ip4Prefix")
            ->addObserver([&seen, subnet](IntrusivePtr<PropertyDataBase> const&, ChangeOrigin) {
                seen.push_back(subnet->value()->toString());
            });
    serverSet(kNetPaths[2], makePropertyData("255.0.255.0"));
    settle();
    EXPECT_EQ(localValue("ip4Prefix")->toInteger(), 8);
    EXPECT_EQ(localValue("ip4Subnet")->toString(), "255.0.0.0");
    // Removed before the checks so the callback, which refers to the local vector, cannot run once
    // that vector is gone; the single entry shows it fired once.
    localNode("ip4Prefix")->removeObserver(handle);
    EXPECT_EQ(seen, (std::vector<std::string>{"255.0.255.0"}));
}

TEST_F(PropertiesControllerTest, UserPrefixSetsTheMask) {
    make();
    // The prefix 24.9 is expected to be cut to 24, giving 255.255.255.0.
    struct Case {
        IntrusivePtr<PropertyDataBase> prefix;
        char const* subnet;
    } const cases[] = {
        {makePropertyData(16), "255.255.0.0"},     {makePropertyData(0), "0.0.0.0"},
        {makePropertyData(32), "255.255.255.255"}, {makePropertyData(33), "128.0.0.0"},
        {makePropertyData(24.9), "255.255.255.0"}, {makePropertyData(-1), "255.255.255.254"},
        {makePropertyData(1), "128.0.0.0"},
    };
    for (auto const& c : cases) {
        serverSet(kNetPaths[2], makePropertyData("255.255.255.0"));
        settle();
        ASSERT_FALSE(ipChanged());
        userSet("ip4Prefix", c.prefix);
        settle();
        // A user prefix rewrites the mask mirror and, unlike a server mask, sets ipChanged.
        EXPECT_EQ(localValue("ip4Subnet")->toString(), c.subnet) << c.prefix->toString();
        EXPECT_TRUE(ipChanged()) << c.prefix->toString();
        serverSet(kNetPaths[2], makePropertyData("1.0.0.0")); // make the next reset a change
        settle();
    }
}

TEST_F(PropertiesControllerTest, UserEditsOfMirrorsSetIpChangedAndSendNothing) {
    make();
    ScriptedPeer peer;
    connect(peer);
    // DHCP off and a /24 as starting values; every user value in the table differs from them, so
    // each edit is a real change.
    serverNetwork(false, "192.168.1.20", "255.255.255.0");
    struct Case {
        char const* node;
        IntrusivePtr<PropertyDataBase> value;
    } const cases[] = {
        {"dhcp", makePropertyData(true)}, {"ip4A", makePropertyData(10)}, {"ip4B", makePropertyData(11)},
        {"ip4C", makePropertyData(12)},   {"ip4D", makePropertyData(13)}, {"ip4Prefix", makePropertyData(8)},
    };
    for (auto const& c : cases) {
        ASSERT_FALSE(ipChanged()) << c.node;
        userSet(c.node, c.value);
        settle();
        EXPECT_TRUE(ipChanged()) << c.node;
        // A server value arriving again clears the flag.
        serverSet(kNetPaths[1], makePropertyData("192.168.1.21"));
        settle();
        serverSet(kNetPaths[1], makePropertyData("192.168.1.20"));
        settle();
    }
    // Writes by the program itself (origin 1) are no user edits.
    localNode("ip4C")->assign(makePropertyData(99), ChangeOrigin::program);
    // The mask mirror is edited with user origin yet leaves ipChanged false; the flag follows the
    // six mirrors in the table, not the mask text.
    localNode("ip4Subnet")->assign(makePropertyData("1.2.3.4"), ChangeOrigin::user);
    settle();
    EXPECT_FALSE(ipChanged());

    // None of the "_local" edits reached the server: the first "set" is this one.
    serverSet("sys.other", makePropertyData(1));
    settle();
    IntrusivePtr<Property> other = controller->store->root->findChild("sys")->findChild("other");
    // A user edit outside "_local" does go to the server, and the first "set" the peer sees
    // carries only {sys: {other: 2}}.
    other->assign(makePropertyData(2), ChangeOrigin::user);
    sync();
    auto set = peer.nextOf("set");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->params, nestedLeaf("sys", "other", [](Packer& p) { p.pack(2); }));
}

TEST_F(PropertiesControllerTest, LateAndRemovedServerSubtreeRebinds) {
    make();
    serverSet(kNetPaths[0], makePropertyData(true));
    serverSet(kNetPaths[1], makePropertyData("192.168.1.20"));
    serverSet(kNetPaths[2], makePropertyData("255.255.255.0"));
    sync();
    // The values arrive only once the frame loop re-attached.
    EXPECT_EQ(localValue("ip4A")->toInteger(), 0);
    settle();
    EXPECT_EQ(octets(), (std::vector<std::int64_t>{192, 168, 1, 20}));
    EXPECT_TRUE(localValue("dhcp")->toBool());
    EXPECT_EQ(localValue("ip4Prefix")->toInteger(), 24);

    // Server values keep flowing without a re-attach.
    serverSet(kNetPaths[1], makePropertyData("10.0.0.7"));
    // Two flushes and no updateIfNeeded: once the controller is attached, a new value at an
    // existing path reaches the octets directly.
    sync();
    sync();
    EXPECT_EQ(octets(), (std::vector<std::int64_t>{10, 0, 0, 7}));

    userSet("ip4D", makePropertyData(9));
    ASSERT_TRUE(ipChanged());
    // Removing the whole "sys" subtree resets every mirror and drops the pending user edit, as
    // when the paths were never present.
    controller->store->root->findChild("sys")->remove(true);
    settle();
    EXPECT_EQ(octets(), (std::vector<std::int64_t>{0, 0, 0, 0}));
    EXPECT_FALSE(localValue("dhcp")->toBool());
    EXPECT_EQ(localValue("ip4Prefix")->toInteger(), 0);
    EXPECT_EQ(localValue("ip4Subnet")->toString(), "0.0.0.0");
    EXPECT_FALSE(ipChanged());

    serverSet(kNetPaths[1], makePropertyData("172.16.0.1"));
    serverSet(kNetPaths[2], makePropertyData("255.240.0.0"));
    settle();
    EXPECT_EQ(octets(), (std::vector<std::int64_t>{172, 16, 0, 1}));
    EXPECT_EQ(localValue("ip4Prefix")->toInteger(), 12);
}

TEST_F(PropertiesControllerTest, LocalPropertiesAreMadeOnceAsNan) {
    make();
    // Both properties are created under "_local" on first request, the same node is returned
    // afterwards, and each starts as a double NaN.
    auto rotary = controller->rotaryValueProperty();
    auto lcd = controller->lcdVersionProperty();
    ASSERT_TRUE(rotary && lcd);
    EXPECT_EQ(rotary.get(), controller->rotaryValueProperty().get());
    EXPECT_EQ(lcd.get(), controller->lcdVersionProperty().get());
    EXPECT_EQ(rotary->path(), "/root/_local/rotaryValue");
    EXPECT_EQ(lcd->path(), "/root/_local/lcdVersion");
    for (auto const& node : {rotary, lcd}) {
        auto v = node->value();
        ASSERT_TRUE(v);
        EXPECT_EQ(v->type(), 'f');
        EXPECT_TRUE(std::isnan(v->toDouble()));
    }
}

TEST_F(PropertiesControllerTest, SetFlushSendsOnlyUserEditsAndRemovedSubtrees) {
    make();
    ScriptedPeer peer;
    // The handshake reply seeds the tree with {dev: {gone: {b: 1}, x: 1}}, giving a leaf to edit
    // and a subtree to remove.
    peer.answer("state", ScriptedPeer::Answer::Reply, packed([](Packer& p) {
                    p.pack_map(1);
                    p.pack("dev");
                    p.pack_map(2);
                    p.pack("gone");
                    p.pack_map(1);
                    p.pack("b");
                    p.pack(1);
                    p.pack("x");
                    p.pack(1);
                }));
    connect(peer);
    settle();

    // Server-only flush: an id is taken, nothing is sent.
    int const before = rpc->takeRequestId();
    peer.push("update", nestedLeaf("dev", "x", [](Packer& p) { p.pack(2); }));
    IntrusivePtr<Property> x = controller->store->root->findChild("dev")->findChild("x");
    ASSERT_TRUE(eventually([&] { return x->value()->toInteger() == 2; }));
    sync();
    // Two apart: the flush of the server-only update took one id between the two calls, though the
    // peer received no set for it.
    EXPECT_EQ(rpc->takeRequestId(), before + 2);

    // Origin 0 is stored as 1 and never sent; "_local" is never packed.
    controller->store->root->findChild("dev")->findChild("x")->assign(makePropertyData(3),
                                                                      ChangeOrigin::none);
    // A user edit of a "_local" node; together with the origin-none write above, it must not
    // produce a set.
    controller->rotaryValueProperty()->assign(makePropertyData(5.0), ChangeOrigin::user);
    sync();

    // A NaN value is sent as nil. This set is the first one the peer receives, which shows the two
    // writes above sent nothing.
    x->assign(makePropertyData(std::numeric_limits<double>::quiet_NaN()), ChangeOrigin::user);
    sync();
    auto set = peer.nextOf("set");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->params, nestedLeaf("dev", "x", [](Packer& p) { p.pack_nil(); }));

    // A subtree the server removes goes back as nil.
    peer.push("update", nestedLeaf("dev", "gone", [](Packer& p) { p.pack_nil(); }));
    set = peer.nextOf("set");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->params, nestedLeaf("dev", "gone", [](Packer& p) { p.pack_nil(); }));
}

// Keys dhcp, ipAddress and ipSubnet in this order; params are compared as bytes, so the order must
// match what the controller packs.
std::string ipAddressParams(bool dhcp, std::string const& address, std::string const& mask) {
    return packed([&](Packer& p) {
        p.pack_map(3);
        p.pack("dhcp");
        p.pack(dhcp);
        p.pack("ipAddress");
        p.pack(address);
        p.pack("ipSubnet");
        p.pack(mask);
    });
}

TEST_F(PropertiesControllerTest, IpAddressSendsItsParamsAndClearsIpChanged) {
    make();
    ScriptedPeer peer;
    connect(peer);
    LogCapture log;
    // dhcp is true only for the exact word true, bare or quoted; TRUE, 1 and false all send false,
    // and words after the third are ignored.
    struct Case {
        char const* args;
        bool dhcp;
    } const cases[] = {
        {"true 192.168.1.20 255.255.255.0", true},
        {"\"true\" \"192.168.1.20\" \"255.255.255.0\"", true},
        {"  true\t192.168.1.20\n255.255.255.0 extra ignored ", true},
        {"TRUE 192.168.1.20 255.255.255.0", false},
        {"1 192.168.1.20 255.255.255.0", false},
        {"false 192.168.1.20 255.255.255.0", false},
    };
    for (auto const& c : cases) {
        // Adds 1 or 2 to the current octet so every case is a real user edit that sets ipChanged.
        userSet("ip4B", makePropertyData(std::int64_t(c.dhcp ? 1 : 2) + localValue("ip4B")->toInteger()));
        ASSERT_TRUE(ipChanged());
        // ipAddress returns false even though its request goes out; the request received by the
        // peer is what the test checks.
        EXPECT_FALSE(controller->runAction("ipAddress", c.args)) << c.args;
        auto request = peer.nextOf("ipAddress");
        ASSERT_TRUE(request) << c.args;
        EXPECT_EQ(request->params, ipAddressParams(c.dhcp, "192.168.1.20", "255.255.255.0")) << c.args;
        ASSERT_TRUE(request->id);
        // The body is a four-entry map carrying the request's own id, whose last key "params" is
        // followed by the params bytes as sent.
        EXPECT_EQ(request->body, packed([&](Packer& p) {
                                     p.pack_map(4);
                                     p.pack("jsonrpc");
                                     p.pack("2.0");
                                     p.pack("method");
                                     p.pack("ipAddress");
                                     p.pack("id");
                                     p.pack(*request->id);
                                     p.pack("params");
                                 }) + request->params);
        // The flag is cleared once the flush after the action has run.
        sync();
        EXPECT_FALSE(ipChanged()) << c.args;
    }
    // The trace is logged at severity 4 with the raw argument text, whitespace and extra words
    // kept, followed by a number that differs per case.
    EXPECT_EQ(log.severityOf("ACTION! ipAddress true 192.168.1.20 255.255.255.0 - 3"), 4);
    EXPECT_EQ(log.severityOf("ACTION! ipAddress   true\t192.168.1.20\n255.255.255.0 extra ignored  - 5"), 4);
}

TEST_F(PropertiesControllerTest, BadIpAddressArgumentsSendNothing) {
    make();
    ScriptedPeer peer;
    connect(peer);
    userSet("ip4C", makePropertyData(3));
    ASSERT_TRUE(ipChanged());
    // An id is taken here; each failure below must leave the counter alone, which is checked
    // against before + 1 later.
    int const before = rpc->takeRequestId();

    try {
        controller->runAction("ipAddress", "true 192.168.1.20");
        ADD_FAILURE() << "two arguments accepted";
    } catch (std::runtime_error const& e) {
        // Two arguments fail before any address check, with this runtime_error text.
        EXPECT_STREQ(e.what(), "ip4Static expects three arguments");
    }
    // An octet of 256, a three-part mask, a host name and an IPv6 mask each throw EINVAL with the
    // system's own message for it.
    for (char const* args : {"true 10.0.0.256 255.255.255.0", "true 10.0.0.1 255.255.255",
                             "true host 255.0.0.0", "true 10.0.0.1 ::1"}) {
        try {
            controller->runAction("ipAddress", args);
            ADD_FAILURE() << args;
        } catch (std::system_error const& e) {
            EXPECT_EQ(e.code().value(), EINVAL) << args;
            EXPECT_EQ(std::string(e.what()), std::system_error(EINVAL, std::system_category()).what());
        }
    }
    // An unclosed quote fails in argument parsing with ActionArgumentsError before the action is
    // looked at. The same holds for restoreDefaults, and a control byte fails even for an unknown
    // action.
    EXPECT_THROW(controller->runAction("ipAddress", "true \"10.0.0.1 255.0.0.0"), ActionArgumentsError);
    EXPECT_THROW(controller->runAction("restoreDefaults", "\"x"), ActionArgumentsError);
    EXPECT_THROW(controller->runAction("reboot", std::string("a\x01")), std::runtime_error);

    sync();
    EXPECT_TRUE(ipChanged());
    // Only this call's own id has been taken since before, so no failed action consumed one.
    EXPECT_EQ(rpc->takeRequestId(), before + 1);
    // Nothing went out before this request.
    EXPECT_TRUE(controller->runAction("restoreDefaults", ""));
    auto next = peer.next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->method, "factoryDefaults");
    // The first request sent after the failures gets the next id, before + 2.
    EXPECT_EQ(next->id, before + 2);
}

TEST_F(PropertiesControllerTest, RestoreDefaultsSendsFactoryDefaults) {
    make();
    ScriptedPeer peer;
    connect(peer);
    struct Case {
        char const* args;
        bool keepIp;
    } const cases[] = {{"", true}, {"true", true}, {"false", false}, {"\"true\" x", true}, {"True", false}};
    for (auto const& c : cases) {
        EXPECT_TRUE(controller->runAction("restoreDefaults", c.args)) << c.args;
        auto request = peer.nextOf("factoryDefaults");
        ASSERT_TRUE(request) << c.args;
        EXPECT_EQ(request->params, packed([&](Packer& p) {
                      p.pack_map(2);
                      p.pack("restoreDefaults");
                      p.pack(true);
                      p.pack("keepIp");
                      p.pack(c.keepIp);
                  }))
            << c.args;
    }
}

TEST_F(PropertiesControllerTest, UnknownActionIsLoggedAndNotSent) {
    make();
    ScriptedPeer peer;
    connect(peer);
    LogCapture log;
    int const before = rpc->takeRequestId();
    // Unknown names return false and log "Unsupported action" at severity 2; matching is
    // case-sensitive, so IPADDRESS is unknown too.
    EXPECT_FALSE(controller->runAction("reboot", "now \"please\""));
    EXPECT_FALSE(controller->runAction("IPADDRESS", "true 10.0.0.1 255.0.0.0"));
    EXPECT_EQ(log.severityOf("Unsupported action 'reboot'"), 2);
    EXPECT_EQ(log.severityOf("Unsupported action 'IPADDRESS'"), 2);
    auto lines = log.lines();
    auto trace = std::find_if(lines.begin(), lines.end(),
                              [](auto const& l) { return l.text == "ACTION! reboot now \"please\" - 2"; });
    auto unsupported = std::find_if(lines.begin(), lines.end(),
                                    [](auto const& l) { return l.text == "Unsupported action 'reboot'"; });
    ASSERT_NE(trace, lines.end());
    // The ACTION! trace is written before the unsupported message, at severity 4.
    EXPECT_LT(trace, unsupported);
    EXPECT_EQ(trace->severity, 4);
    // Neither call took a request id.
    EXPECT_EQ(rpc->takeRequestId(), before + 1);
}

TEST_F(PropertiesControllerTest, ActionsWithoutAConnectionAreNotReportedDone) {
    make();
    userSet("dhcp", makePropertyData(true));
    ASSERT_TRUE(ipChanged());
    // No server-link controller at all.
    for (char const* name : {"ipAddress", "restoreDefaults"}) {
        try {
            controller->runAction(name, "true 10.0.0.1 255.0.0.0");
            ADD_FAILURE() << name;
        } catch (std::runtime_error const& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Action '") + name + "' not sent - no connection to the server");
        }
    }

    // A link whose handshake never completes is no connection either.
    ScriptedPeer peer;
    // The peer never answers the handshake, so the link exists but is not connected.
    peer.answer("state", ScriptedPeer::Answer::Silent);
    rpc = RpcController::start(controller->store, "", peer.server());
    controller->setRpcController(rpc);
    ASSERT_TRUE(peer.nextOf("state"));
    int const before = rpc->takeRequestId();
    EXPECT_THROW(controller->runAction("ipAddress", "true 10.0.0.1 255.0.0.0"), std::runtime_error);
    EXPECT_THROW(controller->runAction("restoreDefaults", ""), std::runtime_error);
    // The failed ipAddress leaves ipChanged set, and neither call took an id.
    sync();
    EXPECT_TRUE(ipChanged());
    EXPECT_EQ(rpc->takeRequestId(), before + 1);
}

TEST_F(PropertiesControllerTest, NavigationActionsReachTheController) {
    make();
    auto engine = std::make_shared<layout::Engine>(controller->store);
    auto navigation = std::make_shared<layout::Navigation>(engine, ChangeOrigin::user);
    // A handler already set is replaced by the controller's own one, which answers reboot with
    // false rather than true.
    navigation->actionHandler = [](std::string const&, std::string) { return true; };
    controller->bindNavigationActions(navigation);
    ASSERT_TRUE(navigation->actionHandler);

    LogCapture log;
    std::weak_ptr<PropertiesController> weak = controller;
    auto store = controller->store;
    // Drops the fixture's pointer; the handler's own reference keeps the controller alive.
    controller.reset();
    // The handler keeps the controller alive.
    ASSERT_FALSE(weak.expired());
    EXPECT_FALSE(navigation->actionHandler("reboot", ""));
    EXPECT_EQ(log.severityOf("Unsupported action 'reboot'"), 2);
    EXPECT_THROW(navigation->actionHandler("ipAddress", "true 10.0.0.1 255.0.0.0"), std::runtime_error);
    // Releasing the navigation releases the handler and with it the last reference.
    navigation.reset();
    EXPECT_TRUE(weak.expired());
    // With controller null, the fixture's TearDown skips its flush, so the store is drained here.
    engine.reset();
    proptest::waitForFlush(*store);
}

// The whole way of the network menu: server values, mirrors, a user edit, the
// item's argument text and the request the server receives.
TEST_F(PropertiesControllerTest, NetworkMenuAppliesTheEditedMirrors) {
    make();
    ScriptedPeer peer;
    connect(peer);
    serverNetwork(false, "192.168.1.20", "255.255.255.0");

    auto navigation =
        menuWith("<item action='ipAddress' args='{{_local.dhcp}} {{_local.ip4A}}.{{_local.ip4B}}."
                 "{{_local.ip4C}}.{{_local.ip4D}} {{_local.ip4Subnet}}'><text>Apply</text></item>");
    ASSERT_TRUE(navigation);

    userSet("ip4D", makePropertyData(42));
    userSet("ip4Prefix", makePropertyData(16));
    settle();
    ASSERT_TRUE(ipChanged());

    LogCapture log;
    openMenu(*navigation);
    // The second press activates the menu's only item, running its action with the substituted
    // text.
    navigation->press(true);
    auto request = peer.nextOf("ipAddress");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->params, ipAddressParams(false, "192.168.1.42", "255.255.0.0"));
    sync();
    EXPECT_FALSE(ipChanged());
    EXPECT_EQ(log.severityOf("ACTION! ipAddress false 192.168.1.42 255.255.0.0 - 3"), 4);
}

TEST_F(PropertiesControllerTest, MenuActionWithoutConnectionStaysOpenWithoutFeedback) {
    make();
    auto navigation = menuWith("<item action='restoreDefaults' args='true'><text>Reset</text></item>");
    ASSERT_TRUE(navigation);
    LogCapture log;
    openMenu(*navigation);
    navigation->press(true);
    // The thrown message is logged at severity 2 with an "Exception during action!" prefix, and
    // the menu stays open with no countdown.
    EXPECT_EQ(log.severityOf(
                  "Exception during action! Action 'restoreDefaults' not sent - no connection to the server"),
              2);
    EXPECT_EQ(navigation->countdown, 0);
    EXPECT_FALSE(navigation->closeMenu);
    EXPECT_TRUE(navigation->menuPage());
}

} // namespace

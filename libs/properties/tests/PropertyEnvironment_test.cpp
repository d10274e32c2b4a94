/*
 * Checks how a PropertyEnvironment turns dotted paths into nodes of the store's tree. Segments are
 * looked up one by one from the root, but the first segment may instead name a variable added to a
 * Scope, innermost scope first. The fixture builds two input nodes under dev/ingest/inputs and
 * also a root-level input/w, so a variable named input can be told apart from the root child with
 * the same name.
 */
#include <properties/PropertyEnvironment.h>

#include <proptest/StoreTest.h>

namespace {

class PropertyEnvironmentTest : public proptest::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        hdmi = node("dev/ingest/inputs/hdmi");
        w = node("dev/ingest/inputs/hdmi/w", makePropertyData(1920));
        sdi = node("dev/ingest/inputs/sdi1");
        node("input/w", makePropertyData("root's"));
    }

    std::string resolved(PropertyEnvironment const& env, std::string const& path) {
        auto [n, complete] = env.resolve(path);
        return (n ? n->path() : std::string("<none>")) + (complete ? "" : " (partial)");
    }

    IntrusivePtr<Property> hdmi, w, sdi;
};

TEST_F(PropertyEnvironmentTest, PathsFromTheRoot) {
    PropertyEnvironment env(store.get());
    // Empty segments stop the walk: "dev..ingest" ends at dev as partial and ".dev" ends at the
    // root, while a single trailing dot still counts as complete.
    const std::pair<const char*, const char*> cases[] = {
        {"", "/root"},
        {"dev.ingest.inputs.hdmi.w", "/root/dev/ingest/inputs/hdmi/w"},
        {"dev.ingest.inputs.hdmi.h", "/root/dev/ingest/inputs/hdmi (partial)"},
        {"dev.ingest.", "/root/dev/ingest"},
        {"dev..ingest", "/root/dev (partial)"},
        {".dev", "/root (partial)"},
        {"nothing.at.all", "/root (partial)"},
    };
    for (auto [path, expected] : cases)
        EXPECT_EQ(resolved(env, path), expected) << path;
    EXPECT_EQ(env.find("dev.ingest.inputs.hdmi.w"), w);
    EXPECT_FALSE(env.find("dev.ingest.inputs.hdmi.h"));
}

TEST_F(PropertyEnvironmentTest, ScopeVariables) {
    PropertyEnvironment env(store.get());
    {
        PropertyEnvironment::Scope outer(env);
        outer.add("input", sdi);
        outer.add("port", sdi);
        {
            PropertyEnvironment::Scope inner(env);
            inner.add("input", hdmi); // hides the outer one
            inner.add("input", sdi);  // the first of equal names wins
            EXPECT_EQ(resolved(env, "input.w"), "/root/dev/ingest/inputs/hdmi/w");
            EXPECT_EQ(resolved(env, "input"), "/root/dev/ingest/inputs/hdmi");
            EXPECT_EQ(resolved(env, "port"), "/root/dev/ingest/inputs/sdi1");
            EXPECT_EQ(resolved(env, "inputs.w"), "/root (partial)"); // whole segment only
        }
        EXPECT_EQ(env.scopes.size(), 1u);
        // Once the inner scope is gone, input means sdi1 again, which has no w child, so the walk
        // stops there as partial.
        EXPECT_EQ(resolved(env, "input.w"), "/root/dev/ingest/inputs/sdi1 (partial)");
    }
    EXPECT_TRUE(env.scopes.empty());
    // With no scope left, input is the root's own child, and input.w reaches the node made in
    // SetUp.
    EXPECT_EQ(resolved(env, "input.w"), "/root/input/w");
}

TEST_F(PropertyEnvironmentTest, RemovedVariableFallsBackToTheRoot) {
    PropertyEnvironment env(store.get());
    PropertyEnvironment::Scope scope(env);
    scope.add("input", hdmi);
    scope.add("empty", {});
    hdmi->remove(true);
    // A variable whose node was removed no longer counts, so input.w resolves from the root; a
    // variable bound to a null node likewise yields only the root, as partial.
    EXPECT_EQ(resolved(env, "input.w"), "/root/input/w");
    EXPECT_EQ(resolved(env, "empty"), "/root (partial)");
}

TEST_F(PropertyEnvironmentTest, ScopesLeaveInAnyOrder) {
    PropertyEnvironment env(store.get());
    auto first = std::make_unique<PropertyEnvironment::Scope>(env);
    PropertyEnvironment::Scope second(env);
    // Destroying the earlier scope first removes just that scope from env.scopes and leaves the
    // later one in place.
    first.reset();
    ASSERT_EQ(env.scopes.size(), 1u);
    EXPECT_EQ(env.scopes[0], &second);
}

} // namespace

/*
 * Checks MsgPackObject, a parsed msgpack value paired with a handle shared by every part taken
 * from it. unpack parses a buffer, find looks a name up in a map and returns the value as a
 * MsgPackObject with the same handle, stringAt reads a string value by name, and stringOf turns a
 * str or bin object into a std::string. The packed helper builds each input with packer calls and
 * unpacks it. Unpacking also bounds the total number of elements across all containers by
 * kMaxElements.
 */
#include <rpc/MsgPackObject.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

// The buffer is destroyed on return, so the tests read the result only through what unpack keeps
// under its own handle.
template <class F> MsgPackObject packed(F&& write) {
    msgpack::sbuffer buf;
    msgpack::packer<msgpack::sbuffer> p(buf);
    write(p);
    return MsgPackObject::unpack(buf.data(), buf.size());
}

} // namespace

// find keeps the first of duplicate keys, so "a" yields 1 rather than the later 2. The returned
// part shares its parent's handle instead of holding a separate one.
TEST(MsgPackObject, FindTakesTheFirstMatchAndSharesTheFrame) {
    auto o = packed([](auto& p) {
        p.pack_map(3);
        p.pack(std::string("a"));
        p.pack(1);
        p.pack_bin(1);
        p.pack_bin_body("b", 1);
        p.pack(std::string("bee"));
        p.pack(std::string("a"));
        p.pack(2);
    });
    auto a = o.find("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->object.as<int>(), 1);
    EXPECT_EQ(a->handle, o.handle);
    EXPECT_EQ(o.stringAt("b"), "bee"); // bin keys count as names
    EXPECT_FALSE(o.find("c"));
}

TEST(MsgPackObject, EmptyKeysAndStrings) {
    // Nothing of a str or bin comes before the first key: msgpack-c leaves
    // its pointer null.
    auto o = packed([](auto& p) {
        p.pack_map(2);
        p.pack(std::string());
        p.pack(std::string());
        p.pack_bin(0);
        p.pack(1);
    });
    // An empty key matches the empty name, and its empty string value reads back as "". find of
    // another name walks past the empty bin key without error.
    EXPECT_EQ(o.stringAt(""), "");
    EXPECT_FALSE(o.find("a"));
    // stringOf of a zero-length bin also gives an empty string.
    auto bin = packed([](auto& p) { p.pack_bin(0); });
    EXPECT_EQ(MsgPackObject::stringOf(bin.object), "");
}

// The part found inside the block is read after o is gone. The shared handle keeps the unpacked
// data alive for as long as any part holds it.
TEST(MsgPackObject, PartsOutliveTheWholeObject) {
    std::optional<MsgPackObject> part;
    {
        auto o = packed([](auto& p) {
            p.pack_map(1);
            p.pack(std::string("k"));
            p.pack(std::string(100, 'z'));
        });
        part = o.find("k");
    }
    EXPECT_EQ(MsgPackObject::stringOf(part->object), std::string(100, 'z'));
}

// A non-string key ahead of the wanted one makes find throw msgpack::type_error rather than skip
// it. stringAt throws type_error for a value that is no string, and std::out_of_range naming the
// key when the key is absent.
TEST(MsgPackObject, LookupErrors) {
    auto notMap = packed([](auto& p) { p.pack_array(0); });
    EXPECT_THROW(
        {
            try {
                notMap.find("x");
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), "Object is not a map");
                throw;
            }
        },
        std::runtime_error);

    auto intKeyFirst = packed([](auto& p) {
        p.pack_map(2);
        p.pack(5);
        p.pack(1);
        p.pack(std::string("x"));
        p.pack(2);
    });
    EXPECT_THROW(intKeyFirst.find("x"), msgpack::type_error);

    auto intMessage = packed([](auto& p) {
        p.pack_map(1);
        p.pack(std::string("message"));
        p.pack(5);
    });
    EXPECT_THROW(intMessage.stringAt("message"), msgpack::type_error);

    auto empty = packed([](auto& p) { p.pack_map(0); });
    try {
        empty.stringAt("message");
        ADD_FAILURE();
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "No such key 'message'");
    }
}

// A map announcing two pairs but holding only part of one key throws insufficient_bytes. 0xC1, a
// byte msgpack never assigns, throws parse_error. Bytes after the first complete object are
// ignored, so an empty map followed by two more bytes unpacks as that map.
TEST(MsgPackObject, UnpackErrorsAndTrailingBytes) {
    EXPECT_THROW(MsgPackObject::unpack("\x82\xA1"
                                       "a",
                                       3),
                 msgpack::insufficient_bytes);
    EXPECT_THROW(MsgPackObject::unpack("\xC1", 1), msgpack::parse_error);
    auto o = MsgPackObject::unpack("\x80\xFF\xFF", 3);
    EXPECT_EQ(o.object.type, msgpack::type::MAP);
}

// The bound covers the sum of elements of all containers in one message, each map pair counting
// twice. A container within the bound on its own can still push the total past it once the outer
// items are added. Worked: an array of kMax / 2 + 1 one-item arrays holds kMax / 2 + 1 outer items
// plus as many inner ones, at least kMax + 1 in all.
TEST(MsgPackObject, ElementsOfAllContainersTogetherAreBounded) {
    constexpr uint32_t kMax = MsgPackObject::kMaxElements;
    using Packer = msgpack::packer<msgpack::sbuffer>;
    struct Case {
        char const* what;
        std::function<void(Packer&)> write;
        bool refused;
    } const cases[] = {
        {"items up to the bound", [](Packer& p) { p.pack_array(kMax); }, false},
        {"one item more", [](Packer& p) { p.pack_array(kMax + 1); }, true},
        {"pairs count key and value", [](Packer& p) { p.pack_map(kMax / 2); }, false},
        {"outer items count too",
         [](Packer& p) {
             p.pack_array(1);
             p.pack_map(kMax / 2);
         },
         true},
        {"many small containers",
         [](Packer& p) {
             p.pack_array(kMax / 2 + 1);
             for (uint32_t i = 0; i < kMax / 2 + 1; ++i) {
                 p.pack_array(1);
                 p.pack_nil();
             }
         },
         true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        msgpack::sbuffer buf;
        Packer p(buf);
        c.write(p);
        std::string bytes(buf.data(), buf.size());
        // Nil for every element still missing; the case's own nils stand first.
        bytes.append(kMax + 1, '\xC0');
        // For accepted cases, the nils the object does not need lie past its end and are ignored
        // as trailing bytes.
        try {
            MsgPackObject::unpack(bytes.data(), bytes.size());
            EXPECT_FALSE(c.refused);
        } catch (msgpack::size_overflow const& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_STREQ(e.what(), "element count overflow");
        }
    }
}

#include <rpc/MsgPackObject.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

template <class F> MsgPackObject packed(F&& write) {
    msgpack::sbuffer buf;
    msgpack::packer<msgpack::sbuffer> p(buf);
    write(p);
    return MsgPackObject::unpack(buf.data(), buf.size());
}

} // namespace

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

TEST(MsgPackObject, UnpackErrorsAndTrailingBytes) {
    EXPECT_THROW(MsgPackObject::unpack("\x82\xA1"
                                       "a",
                                       3),
                 msgpack::insufficient_bytes);
    EXPECT_THROW(MsgPackObject::unpack("\xC1", 1), msgpack::parse_error);
    auto o = MsgPackObject::unpack("\x80\xFF\xFF", 3);
    EXPECT_EQ(o.object.type, msgpack::type::MAP);
}

/*
 * Tests the RapidJsonExt helpers: parsing text into shared documents, ValueRef lookups that keep
 * their document alive, and in-place parsing of a prefix of an asio buffer with JSON-RPC parse
 * errors. It also covers the UTF-8 and depth checks, the canonical stableStringify text and the
 * compact writers. The helpers in the anonymous namespace reduce each operation to a comparable
 * string. parseFailure returns the exception text or "(parsed)", and parseBufferCode gives a
 * JsonRpc::Exception's code and message, or 0 when parsing succeeded.
 */
#include <base/RapidJsonExt.h>

#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <base/JsonRpc.h>

using namespace RapidJsonExt;

namespace {

std::string compact(rapidjson::Value const& value) {
    // Gives the compact writer's output as a string, so expected JSON can be compared as text.
    std::ostringstream out;
    writeToStream(out, value);
    return out.str();
}

std::string parseFailure(std::string const& text) {
    try {
        // The returned document is discarded; only whether and how parsing throws matters here.
        makeDocument(text);
    } catch (std::runtime_error const& e) {
        return e.what();
    }
    return "(parsed)";
}

// Copies the bytes into the streambuf's output area and commits them so they become readable
// input. Only `length` of them is parsed, into a document that starts as a null root.
std::shared_ptr<Document> parseBuffer(std::string const& bytes, std::size_t length) {
    boost::asio::streambuf buffer;
    auto out = buffer.prepare(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    buffer.commit(bytes.size());
    auto document = makeDocument("");
    document->parseAsioBuffer(length, buffer);
    // The size is unchanged, which shows that parseAsioBuffer reads the buffer's data without
    // consuming it.
    EXPECT_EQ(buffer.size(), bytes.size()) << "the buffer must not be consumed";
    return document;
}

int parseBufferCode(std::string const& bytes, std::string& message) {
    try {
        parseBuffer(bytes, bytes.size());
    } catch (JsonRpc::Exception const& e) {
        message = e.what();
        return static_cast<int>(e.code());
    }
    return 0;
}

// Builds `depth` opening characters followed by as many closing ones; for example, nested(3) is
// "[[[]]]".
std::string nested(unsigned depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

} // namespace

TEST(RapidJsonExtMakeDocument, TextsAndTheirRootsOrErrors) {
    // Empty text gives a null root without an error, unlike whitespace-only text, which the table
    // below rejects as empty.
    EXPECT_TRUE(makeDocument("")->document().IsNull());
    auto one = makeDocument(" 1 ");
    ASSERT_TRUE(one->document().IsInt());
    EXPECT_EQ(one->document().GetInt(), 1);

    // Every makeDocument error is the parser's message prefixed by "failed to parse parameter - ".
    struct Case {
        char const* text;
        char const* error;
    } const cases[] = {
        {"1 2", "failed to parse parameter - The document root must not be followed by other values."},
        {"yes", "failed to parse parameter - Invalid value."},
        {" \t\r\n", "failed to parse parameter - The document is empty."},
        {"{\"a\":1,}", "failed to parse parameter - Missing a name for object member."},
        {"[1,2", "failed to parse parameter - Missing a comma or ']' after an array element."},
        {"NaN", "failed to parse parameter - Invalid value."},
    };
    for (auto const& c : cases)
        EXPECT_EQ(parseFailure(c.text), c.error) << c.text;
}

TEST(RapidJsonExtValueRef, LookupAndPresence) {
    auto document = makeDocument(R"({"a":1,"a":2,"n":null,"s":"x","arr":[1],"o":{"k":true}})");
    // With two equal names, lookup returns the first; present() tells a member holding null apart
    // from a missing one.
    EXPECT_EQ(document->get("a")->GetInt(), 1) << "first of two equal names";
    EXPECT_TRUE(document->get("n").present());
    EXPECT_TRUE(document->get("n")->IsNull());
    EXPECT_FALSE(document->get("missing").present());
    // A missing member still dereferences to null, so a type check needs no presence check first.
    EXPECT_TRUE(document->get("missing")->IsNull());
    EXPECT_TRUE(document->get("o").get("k")->IsTrue());

    // Lookups on a default ValueRef, or on a string, array or array root, give an absent ref
    // rather than throwing.
    EXPECT_FALSE(ValueRef().get("a").present());
    EXPECT_FALSE(document->get("s").get("a").present());
    EXPECT_FALSE(document->get("arr").get("a").present());
    EXPECT_FALSE(makeDocument("[1]")->get("a").present());
    // Every absent ref refers to one shared static null value.
    EXPECT_EQ(&ValueRef().value(), &ValueRef::nullValue_());
}

TEST(RapidJsonExtValueRef, KeepsItsDocumentAlive) {
    ValueRef value;
    {
        auto document = makeDocument(R"({"list":["kept"]})");
        // Assignment keeps a share of the document's owner, so the document outlives the
        // shared_ptr that goes out of scope here.
        value = document->get("list");
    }
    ASSERT_TRUE(value->IsArray());
    EXPECT_STREQ(value.value()[0].GetString(), "kept");
    // A use count of 1 shows that this ref now holds the only owner.
    EXPECT_EQ(value.owner().use_count(), 1);
}

TEST(RapidJsonExtMakeValueRef, SmallDocuments) {
    EXPECT_EQ(compact(*makeValueRef("pong")), "\"pong\"");
    EXPECT_EQ(compact(*makeValueRef(boost::string_view())), "\"\"");
    EXPECT_EQ(compact(*makeValueRef(boost::string_view("a\0b", 3))), "\"a\\u0000b\"");
    EXPECT_EQ(compact(*makeValueRef(true)), "true");
    EXPECT_EQ(compact(*makeValueRef(false)), "false");
    rapidjson::Document built;
    built.SetObject().AddMember("x", 5, built.GetAllocator());
    // A moved-in document becomes a present ref whose value is the whole document.
    auto ref = makeValueRef(std::move(built));
    EXPECT_TRUE(ref.present());
    EXPECT_EQ(writeToString(*ref), "{\"x\":5}");
}

TEST(RapidJsonExtParseAsioBuffer, ParsesTheFirstBytesInPlace) {
    // The 18 bytes are the object, a NUL and trailing text. Parsing stops at the NUL, so the
    // trailing text is not reported as a second root value.
    std::string const bytes("{\"a\":\"b\"}\0trailing", 18);
    auto document = parseBuffer(bytes, bytes.size());
    EXPECT_EQ(compact(document->document()), "{\"a\":\"b\"}");
    // In place: the string lives in the document's own copy of the text.
    auto const* s = document->get("a")->GetString();
    // The string's pointer lies inside text(), which shows it was parsed in place rather than
    // copied out.
    EXPECT_GE(s, document->text().data());
    EXPECT_LT(s, document->text().data() + document->text().size());

    // A length of 3 limits parsing to "[1]"; the following "[2]" is never seen.
    auto prefix = parseBuffer("[1][2]", 3);
    EXPECT_EQ(compact(prefix->document()), "[1]");

    struct Case {
        std::string bytes;
        char const* message;
    } const cases[] = {
        {"", "The document is empty."},
        {std::string("\"a\0b\"", 5), "Missing a closing quotation mark in string."},
        {"{} {}", "The document root must not be followed by other values."},
        {"{\"a\" 1}", "Missing a colon after a name of object member."},
        {"{\"a\":1 \"b\":2}", "Missing a comma or '}' after an object member."},
    };
    for (auto const& c : cases) {
        std::string message;
        // Buffer parse failures carry code -32700, the JSON-RPC parse error, and the parser's bare
        // message without the makeDocument prefix. In the second case the NUL ends the text inside
        // the string, which leaves it unclosed.
        EXPECT_EQ(parseBufferCode(c.bytes, message), -32700) << c.bytes;
        EXPECT_EQ(message, c.message) << c.bytes;
    }
}

// Frames must be UTF-8: every string the tree holds is then valid UTF-8, and
// so is whatever is echoed from it.
TEST(RapidJsonExtParseAsioBuffer, RefusesTextThatIsNotUtf8) {
    // Raw byte faults and surrogate escapes give different messages, and both are checked exactly.
    std::string const invalidEncoding = "Invalid encoding in string.";
    std::string const badSurrogate = "The surrogate pair in string is invalid.";
    struct Sequence {
        char const* what;
        std::string bytes; // inside a string literal of the text
        std::string message;
    } const sequences[] = {
        {"truncated", "\xe2\x82", invalidEncoding},
        {"truncated four bytes", "\xf0\x9f\x98", invalidEncoding},
        {"overlong", "\xc0\xaf", invalidEncoding},
        {"overlong three bytes", "\xe0\x80\xaf", invalidEncoding},
        {"surrogate", "\xed\xa0\x80", invalidEncoding},
        {"0xff", "\xff", invalidEncoding},
        {"stray continuation", "\x80", invalidEncoding},
        {"above U+10FFFF", "\xf4\x90\x80\x80", invalidEncoding},
        {"the fault's id", "\xc3\x28\xff", invalidEncoding},
        // Escapes that would decode to a surrogate alone.
        {"lone low surrogate escape", "\\udc00", badSurrogate},
        {"high surrogate escape without its low half", "\\ud800x", badSurrogate},
        {"two high surrogate escapes", "\\ud800\\ud800", badSurrogate},
    };
    struct Place {
        char const* what;
        std::string before;
        std::string after;
    } const places[] = {
        {"id", R"({"jsonrpc":"2.0","method":"ping","id":")", R"("})"},
        {"method", R"({"jsonrpc":"2.0","method":"pi)", R"(ng"})"},
        {"params", R"({"jsonrpc":"2.0","method":"ping","params":{"a":[1,")", R"("]}})"},
        {"key", R"({"jsonrpc":"2.0","method":"ping","params":{")", R"(":1}})"},
    };
    // Every bad sequence is tried in each of the four places (id, method, a params value and a
    // key), so no string position skips the check.
    for (auto const& sequence : sequences) {
        for (auto const& place : places) {
            std::string message;
            std::string const text = place.before + sequence.bytes + place.after;
            EXPECT_EQ(parseBufferCode(text, message), -32700) << sequence.what << " in " << place.what;
            EXPECT_EQ(message, sequence.message) << sequence.what << " in " << place.what;
        }
    }

    // A lead byte that ends the frame: the check reads no byte past the end.
    for (char const* lead : {"\xc3", "\xe2", "\xf1", "\xf4"}) {
        std::string message;
        // The frame ends right after a lead byte that needs continuation bytes, so the check has
        // to stop at the end of the frame.
        EXPECT_EQ(parseBufferCode("{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":\"" + std::string(lead),
                                  message),
                  -32700);
        EXPECT_EQ(message, invalidEncoding);
    }

    // Valid characters, raw or escaped, pass unchanged.
    std::string const validText = R"({"s":"é€😀\u00e9\ud83d\ude00\u0000"})";
    auto valid = parseBuffer(validText, validText.size());
    EXPECT_EQ(std::string(valid->get("s")->GetString(), valid->get("s")->GetStringLength()),
              std::string("é€😀é😀\0", 16));

    // Documents made from text (the client's params word, a package's signed
    // manifest) keep their bytes as they are.
    EXPECT_EQ(makeDocument("[\"\xff\"]")->stableStringify(""), "[\"\xff\"]");
}

TEST(RapidJsonExtDepth, NestingIsBoundedWithoutUsingTheStack) {
    // 512 levels are fine for the parser and both writers.
    auto deepest = makeDocument(nested(512));
    // At depth 512 the compact writer, stableStringify and the buffer parser (1024 bytes covering
    // the whole text) all reproduce the input.
    EXPECT_EQ(compact(deepest->document()), nested(512));
    EXPECT_EQ(deepest->stableStringify("x"), nested(512));
    EXPECT_EQ(compact(parseBuffer(nested(512, '[', ']'), 1024)->document()), nested(512));

    // One level past 512 fails, for arrays and for objects alike.
    std::string const tooDeep = "The document is nested deeper than 512 levels.";
    EXPECT_EQ(parseFailure(nested(513)), "failed to parse parameter - " + tooDeep);
    std::string objects;
    // Builds 513 nested objects, each level a member "a", around the value 1.
    for (int i = 0; i < 513; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(513, '}');
    EXPECT_EQ(parseFailure(objects), "failed to parse parameter - " + tooDeep);

    // The largest socket payload and the largest manifest, all brackets.
    std::string message;
    // 65000 opening brackets with no closing ones fail with the depth message, so the bound is
    // reached long before the end of the text.
    EXPECT_EQ(parseBufferCode(std::string(65000, '['), message), -32700);
    EXPECT_EQ(message, tooDeep);
    EXPECT_EQ(parseFailure(std::string(1000000, '[')), "failed to parse parameter - " + tooDeep);

    // A hand-built value deeper than the bound is refused by the writers.
    rapidjson::Document built;
    // A root array plus 600 nested arrays is built by hand, since the parser would refuse that
    // depth; `at` moves into the newest child after each push.
    rapidjson::Value* at = &built.SetArray();
    for (int i = 0; i < 600; ++i) {
        at->PushBack(rapidjson::Value(rapidjson::kArrayType), built.GetAllocator());
        at = &(*at)[0];
    }
    auto ref = makeValueRef(std::move(built));
    std::ostringstream out;
    // Both writers throw rather than output a value nested past the bound.
    EXPECT_THROW(writeToStream(out, *ref), std::runtime_error);
    EXPECT_THROW(ref.owner()->stableStringify(""), std::runtime_error);
}

TEST(RapidJsonExtStableStringify, CanonicalText) {
    struct Case {
        char const* json;
        char const* exclude;
        char const* expected;
    } const cases[] = {
        {R"({"b":1,"signature":"xyz","a":{"d":[3,{"z":1,"y":2}],"c":"x"}})", "signature",
         R"({"a":{"c":"x","d":[3,{"y":2,"z":1}]},"b":1,"signature":""})"},
        {R"({"a":1,"B":2,"ab":3})", "", R"({"B":2,"a":1,"ab":3})"},
        {R"({"s":{"x":1},"n":{"s":2},"l":[{"s":3}]})", "s", R"({"l":[{"s":3}],"n":{"s":2},"s":""})"},
        {R"({"s":1,"a":0,"s":[2]})", "s", R"({"a":0,"s":"","s":""})"},
        {R"({"k":2,"k":1})", "", R"({"k":2,"k":1})"},
        {R"([{"s":1,"b":2,"a":3}])", "s", R"([{"a":3,"b":2,"s":1}])"},
        {R"({"sig":1,"si":2})", "si", R"({"si":"","sig":1})"},
        {R"({"t":"\t\"\u0001/é\b\f\n\r\\"})", "", "{\"t\":\"\\t\\\"\\u0001/\xC3\xA9\\b\\f\\n\\r\\\\\"}"},
        {"[1.0,0.5,0.000001,1e20,1e21,1.5e-7,-0.0,0,-3,1.50,18446744073709551615]", "",
         "[1.0,0.5,0.000001,100000000000000000000.0,1e21,1.5e-7,-0.0,0,-3,1.5,18446744073709551615]"},
        {"\"root\"", "root", "\"root\""},
        {"null", "", "null"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(makeDocument(c.json)->stableStringify(c.exclude), c.expected) << c.json;
}

TEST(RapidJsonExtWrite, CompactInDocumentOrder) {
    auto document = makeDocument(" { \"z\" : [ 1 , 2.50 ] , \"a\" : { } , \"u\" : \"\\u001f\" } ");
    EXPECT_EQ(writeToString(document->document()), R"({"z":[1,2.5],"a":{},"u":"\u001F"})");
    std::ostringstream out;
    // The stream is returned, so calls can be chained.
    EXPECT_EQ(&writeToStream(out, document->document()), &out);
    EXPECT_EQ(out.str(), writeToString(document->document()));
}

TEST(RapidJsonExtWrite, AsUtf8WritesValidTextWhateverTheValueHolds) {
    rapidjson::Document built;
    auto& allocator = built.GetAllocator();
    built.SetObject();
    // The key and the value both hold invalid bytes, so the repair is checked on names as well as
    // on strings.
    built.AddMember(rapidjson::Value("k\xff", allocator), rapidjson::Value("\xc3\x28 ok \xc3\xa9", allocator),
                    allocator);
    rapidjson::Value list(rapidjson::kArrayType);
    list.PushBack(rapidjson::Value("\xed\xa0\x80", allocator), allocator);
    built.AddMember("l", list, allocator);

    rapidjson::StringBuffer repaired;
    rapidjson::Writer<rapidjson::StringBuffer> writer(repaired);
    writer.StartArray();
    writeValueAsUtf8(writer, built);
    writeStringAsUtf8(writer, boost::string_view("\xf0\x9f\x98", 3));
    writer.EndArray();
    std::string const r = "\xef\xbf\xbd";
    // Each byte of an invalid sequence becomes one r while valid bytes stay; for example, the two
    // bytes before "( ok" give r followed by "(".
    EXPECT_EQ(std::string(repaired.GetString()), "[{\"k" + r + "\":\"" + r + "( ok \xc3\xa9\",\"l\":[\"" + r +
                                                     r + r + "\"]},\"" + r + r + r + "\"]");

    // The plain writers keep the bytes (requests, log lines, signed text).
    EXPECT_EQ(writeToString(built), "{\"k\xff\":\"\xc3\x28 ok \xc3\xa9\",\"l\":[\"\xed\xa0\x80\"]}");
}

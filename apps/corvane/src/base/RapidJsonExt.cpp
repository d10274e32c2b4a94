/*
 * Parses JSON through a SAX wrapper that counts nesting and can reject strings that decode to
 * invalid UTF-8. Values are written back recursively, with a depth check on each object or array
 * entered. Document keeps the tree and, after in-place parsing, the text its strings point into,
 * while ValueRef pairs a value pointer with a shared_ptr to that Document. The writers share
 * writeScalar and writeString, where the Repair flag chooses byte-exact or repaired strings;
 * writeSorted gives the canonical text.
 */
#include <base/RapidJsonExt.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <base/JsonRpc.h>
#include <base/Utf8.h>

namespace RapidJsonExt {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using rapidjson::SizeType;
using rapidjson::Value;

constexpr char kTooDeepParse[] = "The document is nested deeper than 512 levels.";
constexpr char kTooDeepWrite[] = "JSON value nested deeper than 512 levels";
static_assert(kMaxDepth == 512, "texts above name the limit");
// NUL bytes written after the text in parseAsioBuffer, so that a lead byte at the very end still
// has bytes to be read.
constexpr std::size_t kTextPadding = 4;

// Forwards every SAX event to the document and stops the parse once more
// than kMaxDepth containers are open. With the iterative reader this keeps
// both the call stack and the parse stack bounded. With `checkStrings` it
// also stops at a string or name that decodes to invalid UTF-8: the reader
// validates the text's own bytes, but turns a lone \uDC00-\uDFFF escape
// into a surrogate's bytes.
template <typename Handler> class CheckingHandler {
public:
    CheckingHandler(Handler& handler, bool checkStrings) : handler_(handler), checkStrings_(checkStrings) {}

    bool Null() { return handler_.Null(); }
    bool Bool(bool b) { return handler_.Bool(b); }
    bool Int(int i) { return handler_.Int(i); }
    bool Uint(unsigned u) { return handler_.Uint(u); }
    bool Int64(int64_t i) { return handler_.Int64(i); }
    bool Uint64(uint64_t u) { return handler_.Uint64(u); }
    bool Double(double d) { return handler_.Double(d); }
    bool RawNumber(char const* s, SizeType n, bool copy) { return handler_.RawNumber(s, n, copy); }
    // checked_ runs first. When it fails, the handler returns false and the reader stops with an
    // error before the document gets the string.
    bool String(char const* s, SizeType n, bool copy) {
        return checked_(s, n) && handler_.String(s, n, copy);
    }
    bool Key(char const* s, SizeType n, bool copy) { return checked_(s, n) && handler_.Key(s, n, copy); }
    bool StartObject() { return enter_() && handler_.StartObject(); }
    bool EndObject(SizeType members) {
        // Only the start events raise depth_, so the end events bring it back down.
        --depth_;
        return handler_.EndObject(members);
    }
    bool StartArray() { return enter_() && handler_.StartArray(); }
    bool EndArray(SizeType elements) {
        --depth_;
        return handler_.EndArray(elements);
    }

    bool tooDeep() const { return tooDeep_; }
    bool badString() const { return badString_; }

private:
    bool enter_() {
        // The count goes up before the test, so the 512th open container passes and the 513th sets
        // tooDeep_. The count is not undone, as the parse ends there.
        if (++depth_ > kMaxDepth) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }
    bool checked_(char const* s, SizeType n) {
        if (checkStrings_ && !Utf8::isValid(std::string_view(s, n))) {
            badString_ = true;
            return false;
        }
        return true;
    }

    Handler& handler_;
    bool checkStrings_;
    // Containers open right now; the root object or array counts as 1.
    unsigned depth_ = 0;
    bool tooDeep_ = false;
    bool badString_ = false;
};

// Parses `stream` into `document`; returns nullptr on success, else the
// English error text. On failure the document keeps its previous root.
template <unsigned Flags, typename Stream>
char const* parseBounded(rapidjson::Document& document, Stream& stream, bool checkStrings = false) {
    rapidjson::ParseResult result;
    bool tooDeep = false;
    bool badString = false;
    // Populate calls this with the document as the handler and takes the new tree only when it
    // returns true. The error state therefore leaves through the captured variables.
    auto generate = [&](rapidjson::Document& handler) {
        CheckingHandler<rapidjson::Document> checking(handler, checkStrings);
        rapidjson::Reader reader;
        // The iterative flag is always added, so the reader never recurses, whatever Flags holds.
        result = reader.Parse<Flags | rapidjson::kParseIterativeFlag>(stream, checking);
        tooDeep = checking.tooDeep();
        badString = checking.badString();
        return !result.IsError();
    };
    document.Populate(generate);
    if (!result.IsError())
        return nullptr;
    // Checked before the result code, because the reader reports any handler refusal only as a
    // generic termination, which does not give the cause.
    if (tooDeep)
        return kTooDeepParse;
    // The reader's own text for a surrogate escape it does refuse.
    if (badString)
        return rapidjson::GetParseError_En(rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
    return rapidjson::GetParseError_En(result.Code());
}

// Takes the depth of the container being entered. The writers call enter(depth + 1), so a root
// object is depth 1 and a 513th nested level throws.
void enter(unsigned depth) {
    if (depth > kMaxDepth)
        throw std::runtime_error(kTooDeepWrite);
}

// A string or member name as it is, or (Repair) valid UTF-8 whatever it holds.
template <bool Repair> bool writeString(Writer& writer, char const* s, SizeType n, bool key) {
    // With Repair on, only a string that fails the check is copied into `valid`; a valid string
    // goes straight to the writer.
    std::string valid;
    if (Repair && !Utf8::isValid(std::string_view(s, n))) {
        valid = Utf8::repaired(std::string_view(s, n));
        s = valid.data();
        n = static_cast<SizeType>(valid.size());
    }
    return key ? writer.Key(s, n) : writer.String(s, n);
}

template <bool Repair> void writeScalar(Writer& writer, Value const& value) {
    bool ok = true;
    switch (value.GetType()) {
    case rapidjson::kNullType:
        ok = writer.Null();
        break;
    case rapidjson::kFalseType:
        ok = writer.Bool(false);
        break;
    case rapidjson::kTrueType:
        ok = writer.Bool(true);
        break;
    case rapidjson::kStringType:
        ok = writeString<Repair>(writer, value.GetString(), value.GetStringLength(), false);
        break;
    case rapidjson::kNumberType:
        // Doubles are tested first. An integer then takes the first of Int, Uint, Int64 and Uint64
        // that holds it, so 5 goes out through Int and 3000000000 through Uint.
        if (value.IsDouble())
            ok = writer.Double(value.GetDouble());
        else if (value.IsInt())
            ok = writer.Int(value.GetInt());
        else if (value.IsUint())
            ok = writer.Uint(value.GetUint());
        else if (value.IsInt64())
            ok = writer.Int64(value.GetInt64());
        else
            ok = writer.Uint64(value.GetUint64());
        break;
    default:
        break;
    }
    // Only NaN or infinity in a hand-built value gets here; never emit half a text.
    if (!ok)
        throw std::runtime_error("JSON value cannot be written");
}

template <bool Repair> void writePlain(Writer& writer, Value const& value, unsigned depth) {
    // Members go out in stored order, duplicates included, and the depth check comes before the
    // opening brace.
    if (value.IsObject()) {
        enter(depth + 1);
        writer.StartObject();
        for (auto const& member : value.GetObject()) {
            writeString<Repair>(writer, member.name.GetString(), member.name.GetStringLength(), true);
            writePlain<Repair>(writer, member.value, depth + 1);
        }
        writer.EndObject();
    } else if (value.IsArray()) {
        enter(depth + 1);
        writer.StartArray();
        for (auto const& element : value.GetArray())
            writePlain<Repair>(writer, element, depth + 1);
        writer.EndArray();
    } else {
        writeScalar<Repair>(writer, value);
    }
}

// The length comes from strlen of the name, so the name is compared up to its first NUL.
bool nameEquals(Value const& name, boost::string_view text) {
    char const* s = name.GetString();
    return std::strlen(s) == text.size() && std::memcmp(s, text.data(), text.size()) == 0;
}

void writeSorted(Writer& writer, Value const& value, unsigned depth, boost::string_view exclude) {
    if (value.IsObject()) {
        enter(depth + 1);
        // Sorts iterators, leaving the tree as it is. strcmp orders names bytewise, so "B" comes
        // before "a", and stable_sort keeps duplicate names in their stored order.
        std::vector<Value::ConstMemberIterator> members;
        members.reserve(value.MemberCount());
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
            members.push_back(it);
        std::stable_sort(members.begin(), members.end(), [](auto const& a, auto const& b) {
            return std::strcmp(a->name.GetString(), b->name.GetString()) < 0;
        });
        writer.StartObject();
        for (auto const& member : members) {
            writer.Key(member->name.GetString(), member->name.GetStringLength());
            // Only the root call gets `exclude`; each recursive call passes an empty view, so a
            // nested member of that name keeps its value. Excluding "sig" from
            // {"sig":{"x":1},"a":2} gives {"a":2,"sig":""}.
            if (!exclude.empty() && nameEquals(member->name, exclude))
                writer.String("", 0);
            else
                writeSorted(writer, member->value, depth + 1, {});
        }
        writer.EndObject();
    } else if (value.IsArray()) {
        enter(depth + 1);
        writer.StartArray();
        for (auto const& element : value.GetArray())
            writeSorted(writer, element, depth + 1, {});
        writer.EndArray();
    } else {
        // The signed text keeps every byte as it is.
        writeScalar<false>(writer, value);
    }
}

// Scans the members in order and returns the first whose name matches in length and bytes. A value
// that is no object yields the null reference.
ValueRef findMember(Value const& object, char const* name, std::shared_ptr<Document> const& owner) {
    if (!object.IsObject())
        return {};
    auto const length = std::strlen(name);
    for (auto const& member : object.GetObject()) {
        if (member.name.GetStringLength() == length &&
            std::memcmp(member.name.GetString(), name, length) == 0)
            return ValueRef(member.value, owner);
    }
    return {};
}

std::shared_ptr<Document> newDocument() {
    // Given an empty text, the constructor skips parsing and the root stays null.
    return std::make_shared<Document>(Document::UseCreate{}, rapidjson::Document(), std::string());
}

} // namespace

Document::Document(UseCreate, rapidjson::Document&& document, std::string text)
    : document_(std::move(document)), text_(std::move(text)) {
    // Empty text means there is nothing to parse, and the moved-in document is kept as it is.
    if (text_.empty())
        return;
    // The default flags copy strings into the document's allocator, so nothing here points into
    // text_.
    rapidjson::StringStream stream(text_.c_str());
    if (char const* error = parseBounded<rapidjson::kParseDefaultFlags>(document_, stream))
        throw std::runtime_error(std::string("failed to parse parameter - ") + error);
}

void Document::parseAsioBuffer(std::size_t length, boost::asio::streambuf& buffer) {
    // The old tree may point into the old text.
    document_.SetNull();
    // NULs after the text: the encoding check takes the 3 bytes after a lead
    // byte before it looks at them, so a lead byte at the end must find them.
    text_.assign(length + kTextPadding, '\0');
    // When the buffer holds fewer than `length` bytes, the rest stays NUL and the text ends there.
    auto const count = std::min(length, buffer.size());
    boost::asio::buffer_copy(boost::asio::buffer(&text_[0], count), buffer.data());
    text_[length] = '\0';
    // In-place parsing decodes strings into text_ itself, which is why text_ must stay unchanged
    // afterwards.
    rapidjson::InsituStringStream stream(&text_[0]);
    // Frames go between programs: text that is not UTF-8 is no JSON to pass
    // on. Only an escape can make a string differ from the checked text.
    bool const escaped = std::memchr(text_.data(), '\\', length) != nullptr;
    if (char const* error = parseBounded<rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag>(
            document_, stream, escaped))
        throw JsonRpc::Exception(JsonRpc::ErrorCode::ParseError, error);
}

ValueRef Document::get(char const* name) const {
    // shared_from_this throws std::bad_weak_ptr when no shared_ptr owns this document. The const
    // cast lets a const method hand out an owning pointer.
    return findMember(document_, name, std::const_pointer_cast<Document>(shared_from_this()));
}

ValueRef Document::root() const {
    return ValueRef(document_, std::const_pointer_cast<Document>(shared_from_this()));
}

std::string Document::stableStringify(boost::string_view const& exclude) const {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writeSorted(writer, document_, 0, exclude);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// With no owner, present() is false, but the pointer still leads to a real null value, so
// dereferencing it is defined.
ValueRef::ValueRef() noexcept : value_(&nullValue_()) {}

ValueRef::ValueRef(Value const& value, std::shared_ptr<Document> owner) noexcept
    : value_(&value), owner_(std::move(owner)) {}

ValueRef ValueRef::get(char const* name) const {
    // A null reference has no document to own a member, so any lookup on it stays null.
    if (!owner_)
        return {};
    return findMember(*value_, name, owner_);
}

Value const& ValueRef::nullValue_() {
    static Value const null;
    return null;
}

std::shared_ptr<Document> makeDocument(std::string text) {
    return std::make_shared<Document>(Document::UseCreate{}, rapidjson::Document(), std::move(text));
}

ValueRef makeValueRef(boost::string_view const& text) {
    auto document = newDocument();
    auto& root = document->document();
    // A view without data, as a null char pointer gives, becomes the empty string rather than a
    // null value.
    if (text.data())
        root.SetString(text.data(), static_cast<SizeType>(text.size()), root.GetAllocator());
    else
        root.SetString("", 0, root.GetAllocator());
    return document->root();
}

ValueRef makeValueRef(char const* text) {
    return makeValueRef(text ? boost::string_view(text) : boost::string_view());
}

ValueRef makeValueRef(bool value) {
    auto document = newDocument();
    document->document().SetBool(value);
    return document->root();
}

ValueRef makeValueRef(rapidjson::Document&& document) {
    return std::make_shared<Document>(Document::UseCreate{}, std::move(document), std::string())->root();
}

std::ostream& writeToStream(std::ostream& stream, Value const& value) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writePlain<false>(writer, value, 0);
    // Written only once the whole value has been built, so a throw leaves the stream untouched.
    return stream.write(buffer.GetString(), static_cast<std::streamsize>(buffer.GetSize()));
}

std::string writeToString(Value const& value) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writePlain<false>(writer, value, 0);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void writeValue(Writer& writer, Value const& value, unsigned depth) {
    writePlain<false>(writer, value, depth);
}

void writeValueAsUtf8(Writer& writer, Value const& value, unsigned depth) {
    writePlain<true>(writer, value, depth);
}

void writeStringAsUtf8(Writer& writer, boost::string_view text) {
    writeString<true>(writer, text.data(), static_cast<SizeType>(text.size()), false);
}

} // namespace RapidJsonExt

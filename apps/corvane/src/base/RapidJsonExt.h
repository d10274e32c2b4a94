#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include <boost/asio/streambuf.hpp>
#include <boost/utility/string_view.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

// Thin layer over RapidJSON: shared documents, references that keep their
// document alive, compact and canonical writing.
//
// Nesting is bounded: parsing is iterative and refuses a text nested deeper
// than `RapidJsonExt::kMaxDepth` arrays/objects; the writers refuse a value
// deeper than that with std::runtime_error. Nothing here recurses without
// that bound, so untrusted text cannot exhaust the stack.
namespace RapidJsonExt {

constexpr unsigned kMaxDepth = 512;

class ValueRef;

// A parsed (or built) JSON tree with shared ownership. Create only with
// std::make_shared<Document>(Document::UseCreate{}, ...) or makeDocument().
// Not locked: fill it on one thread, then read it from any number.
class Document : public std::enable_shared_from_this<Document> {
public:
    struct UseCreate {
        explicit UseCreate() = default;
    };

    // Takes over `document`; a non-empty `text` is parsed into it (strings
    // copied). Throws std::runtime_error "failed to parse parameter - <why>".
    Document(UseCreate, rapidjson::Document&& document, std::string text);

    Document(Document const&) = delete;
    Document& operator=(Document const&) = delete;

    // Replaces the text with the first `length` readable bytes of `buffer`
    // (not consumed) and parses it in place; the text ends at the first NUL.
    // Text that is not valid UTF-8, or a string that decodes to invalid
    // UTF-8 (a lone surrogate escape), fails the parse, so every string of
    // the tree is valid UTF-8.
    // Throws JsonRpc::Exception -32700 with the parser's message.
    void parseAsioBuffer(std::size_t length, boost::asio::streambuf& buffer);

    // First member `name` of the root object, owned by this document; the
    // null reference when the root is no object or has no such member.
    // The document must be held by a shared_ptr.
    ValueRef get(char const* name) const;

    // The root, owned by this document (must be held by a shared_ptr).
    ValueRef root() const;

    // Canonical text: members sorted by name at every depth, no white space;
    // the root object's members named `exclude` get the value "".
    // Throws std::runtime_error when nested deeper than kMaxDepth.
    std::string stableStringify(boost::string_view const& exclude) const;

    rapidjson::Document& document() { return document_; }
    rapidjson::Document const& document() const { return document_; }
    std::string const& text() const { return text_; }

private:
    rapidjson::Document document_;
    // In-place parsing leaves the document's strings pointing in here: never
    // modified after a parse.
    std::string text_;
};

// A value inside a document plus a strong reference to that document.
// Cheap to copy (a pointer and a shared_ptr). "Present" means it was found
// (a member holding null is present; a missing one is not).
class ValueRef {
public:
    ValueRef() noexcept;
    ValueRef(rapidjson::Value const& value, std::shared_ptr<Document> owner) noexcept;

    // First member `name` when this is an object, else the null reference.
    ValueRef get(char const* name) const;

    bool present() const noexcept { return static_cast<bool>(owner_); }
    rapidjson::Value const& value() const noexcept { return *value_; }
    rapidjson::Value const& operator*() const noexcept { return *value_; }
    rapidjson::Value const* operator->() const noexcept { return value_; }
    std::shared_ptr<Document> const& owner() const noexcept { return owner_; }

    // The one process-wide null value that null references point to.
    static rapidjson::Value const& nullValue_();

private:
    rapidjson::Value const* value_;
    std::shared_ptr<Document> owner_;
};

// A new document from `text`; the empty text gives a null root without any
// parse. Throws std::runtime_error "failed to parse parameter - <why>".
std::shared_ptr<Document> makeDocument(std::string text);

// A new small document whose root is the given value (strings are copied).
ValueRef makeValueRef(boost::string_view const& text);
ValueRef makeValueRef(char const* text);
ValueRef makeValueRef(bool value);
ValueRef makeValueRef(rapidjson::Document&& document);

// Compact JSON (no white space, no trailing line feed).
// Throws std::runtime_error when nested deeper than kMaxDepth.
std::ostream& writeToStream(std::ostream& stream, rapidjson::Value const& value);
std::string writeToString(rapidjson::Value const& value);

// Writes `value` into a writer that is building a larger text (a request),
// with the same depth bound. `depth` is the nesting the writer is already in.
// Strings go out byte for byte.
void writeValue(rapidjson::Writer<rapidjson::StringBuffer>& writer, rapidjson::Value const& value,
                unsigned depth = 0);

// The same for a text that must be valid UTF-8 whatever the value holds (an
// answer): each string and member name that is not valid UTF-8 is written
// with every offending byte replaced by U+FFFD.
void writeValueAsUtf8(rapidjson::Writer<rapidjson::StringBuffer>& writer, rapidjson::Value const& value,
                      unsigned depth = 0);
void writeStringAsUtf8(rapidjson::Writer<rapidjson::StringBuffer>& writer, boost::string_view text);

} // namespace RapidJsonExt

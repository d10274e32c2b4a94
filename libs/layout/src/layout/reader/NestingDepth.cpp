#include <layout/reader/NestingDepth.h>

#include <algorithm>

#include <boost/property_tree/detail/xml_parser_error.hpp>

namespace layout {

namespace {

// The character classes of the XML reader's tokeniser.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameChar(char c) {
    return !isSpace(c) && c != '/' && c != '>' && c != '?' && c != '\0';
}

bool isAttributeNameChar(char c) {
    return isNameChar(c) && c != '<' && c != '=' && c != '!';
}

// A cursor over the text that reads '\0' past its end, as the reader sees
// its zero-terminated copy. Each step follows the reader's own; false means
// the reader fails there and reads nothing after it.
class Walk {
public:
    explicit Walk(std::string_view text) : text_(text) {}

    std::size_t position() const { return at_; }
    bool atEnd() const { return at_ >= text_.size(); }
    char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
    bool startsWith(std::string_view prefix) const {
        return text_.substr(at_).substr(0, prefix.size()) == prefix;
    }
    void advance(std::size_t n) { at_ = std::min(at_ + n, text_.size()); }

    template <class Predicate> void skipWhile(Predicate predicate) {
        while (!atEnd() && predicate(text_[at_]))
            ++at_;
    }

    bool skipPast(std::string_view terminator) {
        auto const found = text_.find(terminator, at_);
        if (found == std::string_view::npos)
            return false;
        at_ = found + terminator.size();
        return true;
    }

    // After "<!DOCTYPE ": up to its '>', over bracketed parts nested to any depth.
    bool skipDoctype() {
        while (peek() != '>') {
            if (atEnd())
                return false;
            if (peek() == '[') {
                ++at_;
                for (int depth = 1; depth > 0; ++at_) {
                    if (atEnd())
                        return false;
                    depth += peek() == '[' ? 1 : peek() == ']' ? -1 : 0;
                }
            } else {
                ++at_;
            }
        }
        ++at_;
        return true;
    }

    // After '<' and a name: the attributes, each name = 'value' or "value".
    bool skipAttributes() {
        while (isAttributeNameChar(peek())) {
            skipWhile(isAttributeNameChar);
            skipWhile(isSpace);
            if (peek() != '=')
                return false;
            advance(1);
            skipWhile(isSpace);
            char const quote = peek();
            if (quote != '\'' && quote != '"')
                return false;
            advance(1);
            skipWhile([quote](char c) { return c != quote; });
            if (peek() != quote)
                return false;
            advance(1);
            skipWhile(isSpace);
        }
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

enum class Node { Opened, Other, Rejected };

// After '<' (not "</"): an element, a comment, CDATA, a declaration, a
// processing instruction or a document type.
Node readNode(Walk& w) {
    if (w.peek() == '?') {
        w.advance(1);
        return w.skipPast("?>") ? Node::Other : Node::Rejected;
    }
    if (w.peek() == '!') {
        bool skipped = false;
        if (w.startsWith("!--")) {
            w.advance(3);
            skipped = w.skipPast("-->");
        } else if (w.startsWith("![CDATA[")) {
            w.advance(8);
            skipped = w.skipPast("]]>");
        } else if (w.startsWith("!DOCTYPE") && isSpace(w.peek(8))) {
            w.advance(9);
            skipped = w.skipDoctype();
        } else {
            w.advance(1);
            skipped = w.skipPast(">");
        }
        return skipped ? Node::Other : Node::Rejected;
    }
    std::size_t const nameStart = w.position();
    w.skipWhile(isNameChar);
    if (w.position() == nameStart)
        return Node::Rejected;
    w.skipWhile(isSpace);
    if (!w.skipAttributes())
        return Node::Rejected;
    if (w.peek() == '>') {
        w.advance(1);
        return Node::Opened;
    }
    if (w.peek() == '/' && w.peek(1) == '>') {
        w.advance(2);
        return Node::Other;
    }
    return Node::Rejected;
}

// After "</": the name and '>' of an end tag.
bool readEndTag(Walk& w) {
    w.skipWhile(isNameChar);
    w.skipWhile(isSpace);
    if (w.peek() != '>')
        return false;
    w.advance(1);
    return true;
}

} // namespace

void checkNestingDepth(std::string_view xml, std::string const& path) {
    // The reader stops at a zero byte, and skips a UTF-8 byte order mark.
    Walk w(xml.substr(0, xml.find('\0')));
    if (w.startsWith("\xEF\xBB\xBF"))
        w.advance(3);
    std::size_t depth = 0;
    for (;;) {
        if (depth == 0) {
            w.skipWhile(isSpace);
            if (w.peek() != '<')
                return; // the end, or text outside the root element
        } else {
            w.skipWhile([](char c) { return c != '<'; });
            if (w.atEnd())
                return;
        }
        std::size_t const tagStart = w.position();
        if (depth > 0 && w.peek(1) == '/') {
            w.advance(2);
            if (!readEndTag(w))
                return;
            --depth;
            continue;
        }
        w.advance(1);
        switch (readNode(w)) {
        case Node::Opened:
            if (++depth > kMaxNestingDepth) {
                auto const line = 1 + std::count(xml.begin(), xml.begin() + tagStart, '\n');
                throw boost::property_tree::xml_parser::xml_parser_error(
                    "elements nested more than " + std::to_string(kMaxNestingDepth) + " deep", path,
                    static_cast<unsigned long>(line));
            }
            break;
        case Node::Other:
            break;
        case Node::Rejected:
            return;
        }
    }
}

} // namespace layout

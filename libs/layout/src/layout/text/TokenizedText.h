#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PropertyEnvironment;
class PropertyObserver;

namespace layout {

class PageBase;

// A layout text split once into literal pieces and "{{path|format}}"
// placeholders. text() joins the pieces with the live property values; observe
// binds the placeholders so that changes raise the page's redraw level.
// Main thread only. Never fails: malformed placeholders stay literal text.
class TokenizedText {
public:
    // A literal piece of text.
    class Token {
    public:
        explicit Token(std::string text) : text_(std::move(text)) {}
        virtual ~Token() = default;

        virtual std::string text() { return text_; }
        virtual void observe(std::weak_ptr<PageBase> const& page, PropertyEnvironment& environment);

    protected:
        std::string text_;
    };

    // A placeholder: the value of one property, optionally as a formatted number.
    class TokenProperty : public Token {
    public:
        // content: what stands between the braces, "path" or "path|format".
        explicit TokenProperty(std::string const& content);

        std::string text() override;
        void observe(std::weak_ptr<PageBase> const& page, PropertyEnvironment& environment) override;

        std::shared_ptr<PropertyObserver> observer; // never null
        bool zeroFill = false;
        int32_t precision = -1; // -1: not given
        int32_t width = -1;     // -1: not given
    };

    explicit TokenizedText(std::string const& source);
    TokenizedText(TokenizedText&&) = default;
    TokenizedText& operator=(TokenizedText&&) = default;

    std::string text() const;
    void observe(std::weak_ptr<PageBase> const& page, PropertyEnvironment& environment);

    std::vector<std::unique_ptr<Token>> tokens;
};

} // namespace layout

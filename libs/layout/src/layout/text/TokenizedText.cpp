/*
 * Splits a text once into literal and placeholder tokens; a placeholder token holds a property
 * observer and the parsed number format. text() concatenates each token's current text. observe()
 * passes the page and environment to every token, and only placeholders register their observer
 * with the page.
 */
#include <layout/text/TokenizedText.h>

#include <layout/core/ObservedValue.h>
#include <layout/core/PageBase.h>
#include <layout/text/NumberFormat.h>

namespace layout {

void TokenizedText::Token::observe(std::weak_ptr<PageBase> const&, PropertyEnvironment&) {}

TokenizedText::TokenProperty::TokenProperty(std::string const& content) : Token(std::string()) {
    // rfind takes the last '|', so "a|b|3" gives the path "a|b" and the format "3".
    auto const bar = content.rfind('|');
    if (bar == std::string::npos) {
        observer = std::make_shared<PropertyObserver>(content);
        return;
    }
    observer = std::make_shared<PropertyObserver>(content.substr(0, bar));
    auto const format = NumberFormat::parse(std::string_view(content).substr(bar + 1));
    zeroFill = format.zeroFill;
    precision = format.precision;
    width = format.width;
}

std::string TokenizedText::TokenProperty::text() {
    auto const value = observedValue(*observer);
    NumberFormat const format{zeroFill, precision, width};
    // With no width or precision the value prints as its own string; a missing value gives "" here
    // but is formatted as 0 below.
    if (!format.given())
        return value ? value->toString() : std::string();
    return format.format(value ? value->toDouble() : 0.0);
}

void TokenizedText::TokenProperty::observe(std::weak_ptr<PageBase> const& page,
                                           PropertyEnvironment& environment) {
    PageBase::updateObserver(page, observer, environment, false);
}

TokenizedText::TokenizedText(std::string const& source) {
    size_t cursor = 0;
    size_t const end = source.size();
    while (cursor < end) {
        if (source.compare(cursor, 2, "{{") != 0) {
            auto const open = source.find("{{", cursor);
            size_t const stop = open == std::string::npos ? end : open;
            tokens.push_back(std::make_unique<Token>(source.substr(cursor, stop - cursor)));
            cursor = stop;
            continue;
        }
        // "{{", characters other than "}", then "}}"; otherwise the rest stays literal.
        auto const close = source.find('}', cursor + 2);
        // Without "}}" at the first '}', the loop stops and the trailing literal below keeps
        // everything from "{{" on: "a{{b}c}}" gives "a" and then "{{b}c}}" as literals.
        if (close == std::string::npos || source.compare(close, 2, "}}") != 0)
            break;
        tokens.push_back(std::make_unique<TokenProperty>(source.substr(cursor + 2, close - cursor - 2)));
        cursor = close + 2;
    }
    if (cursor < end)
        tokens.push_back(std::make_unique<Token>(source.substr(cursor)));
}

std::string TokenizedText::text() const {
    std::string joined;
    for (auto const& token : tokens)
        joined += token->text();
    return joined;
}

void TokenizedText::observe(std::weak_ptr<PageBase> const& page, PropertyEnvironment& environment) {
    for (auto& token : tokens)
        token->observe(page, environment);
}

} // namespace layout

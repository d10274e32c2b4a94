/*
 * Reads layout attributes as text with style references expanded, then turns that text into
 * numbers, text anchors and position setters. Every getter goes through expandStyleRefs, so an '@'
 * reference can supply any attribute's value. Numbers from getOptionalInt and getOptionalDouble
 * must convert whole, while positions use the saturating atoi.
 */
#include <layout/reader/AttributeValues.h>

#include <layout/drawables/DrawableCollection.h>
#include <layout/drawables/DrawableSetX.h>
#include <layout/drawables/DrawableSetY.h>
#include <layout/reader/Styles.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ptree.hpp>

namespace layout {

namespace {

// C "graphic" in the C locale, without handing a negative char to the classifier.
bool isStyleNameChar(char c) {
    auto const u = static_cast<unsigned char>(c);
    return u >= 0x21 && u <= 0x7E && c != '@';
}

template <class Setter>
void appendPosition_(boost::property_tree::ptree const& element, char const* path, DrawableCollection& target,
                     Styles const& styles) {
    std::string text = getString(styles, element, path, std::string());
    if (text.empty())
        return;
    bool absolute = true;
    // '+5' becomes relative 5, '--5' becomes relative -5 once one '-' is erased, and '-5' stays
    // absolute -5.
    if (text[0] == '+' || (text.size() >= 2 && text[0] == '-' && text[1] == '-')) {
        absolute = false;
        text.erase(0, 1);
    }
    target.drawables.push_back(std::make_unique<Setter>(atoiSaturating(text), absolute));
}

} // namespace

std::string expandStyleRefs(Styles const& styles, std::string const& value) {
    std::string out;
    out.reserve(value.size());
    std::size_t i = 0;
    while (i < value.size()) {
        char const c = value[i];
        if (c != '@') {
            out += c;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        // A name runs up to the first space, control or non-ASCII byte or '@': with style x as
        // '1', 'a@x b' gives 'a1 b' and 'a@x@b' gives 'a1b'.
        while (end < value.size() && isStyleNameChar(value[end]))
            ++end;
        // Also hit by '@@' and by a trailing '@': 'a@ b' gives just 'a'.
        if (end == i + 1)
            break; // a bare "@" drops the rest of the value
        out += styles.get(value.substr(i + 1, end - i - 1));
        i = end;
        // Only one closing '@' is eaten, so '@x@@y' expands both references back to back.
        if (i < value.size() && value[i] == '@')
            ++i;
    }
    return out;
}

std::string getString(Styles const& styles, boost::property_tree::ptree const& element,
                      std::string const& path, std::string const& defaultValue) {
    auto const attribute = element.get_child_optional(path);
    // The default is expanded too, so it may itself hold a style reference.
    return expandStyleRefs(styles, attribute ? attribute->data() : defaultValue);
}

std::optional<std::string> getOptionalString(Styles const& styles, boost::property_tree::ptree const& element,
                                             std::string const& path) {
    auto const attribute = element.get_child_optional(path);
    if (!attribute)
        return std::nullopt;
    return expandStyleRefs(styles, attribute->data());
}

std::optional<std::int32_t> getOptionalInt(Styles const& styles, boost::property_tree::ptree const& element,
                                           std::string const& path) {
    auto const text = getOptionalString(styles, element, path);
    if (!text)
        return std::nullopt;
    // Converts after expansion; ' 5' or '5x' throws rather than being trimmed.
    return boost::lexical_cast<std::int32_t>(*text);
}

std::optional<double> getOptionalDouble(Styles const& styles, boost::property_tree::ptree const& element,
                                        std::string const& path) {
    auto const text = getOptionalString(styles, element, path);
    if (!text)
        return std::nullopt;
    return boost::lexical_cast<double>(*text);
}

void parsePosition(boost::property_tree::ptree const& element, DrawableCollection& target,
                   Styles const& styles) {
    appendPosition_<DrawableSetX>(element, "<xmlattr>.x", target, styles);
    appendPosition_<DrawableSetY>(element, "<xmlattr>.y", target, styles);
}

std::int32_t parseTextAnchor(std::string const& text) {
    if (boost::algorithm::iequals(text, "start"))
        return 0;
    if (boost::algorithm::iequals(text, "middle"))
        return 1;
    if (boost::algorithm::iequals(text, "end"))
        return 2;
    return 0;
}

std::int32_t atoiSaturating(std::string const& text) {
    std::size_t i = 0;
    // Leading white space and one sign are skipped as in atoi; reading stops at the first
    // non-digit, so '12px' gives 12.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // The limit is 2^31 so the negative side reaches INT32_MIN; capping after each digit keeps
    // magnitude*10 inside int64.
    constexpr std::int64_t limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit)
            magnitude = limit;
    }
    // '-99999999999' gives -2147483648 and '99999999999' gives 2147483647; text with no digits
    // gives 0.
    std::int64_t const value = negative ? -magnitude : std::min(magnitude, limit - 1);
    return static_cast<std::int32_t>(value);
}

} // namespace layout

// The layout file reader: layout::Engine::load, parsePages and its two recursive helpers.
#include <layout/pages/Engine.h>

#include <layout/core/Color.h>
#include <layout/drawables/DrawableCollectionConditional.h>
#include <layout/drawables/DrawableCollectionLoop.h>
#include <layout/drawables/DrawableCollectionWith.h>
#include <layout/drawables/DrawablePreview.h>
#include <layout/drawables/DrawableRect.h>
#include <layout/drawables/DrawableSetFill.h>
#include <layout/drawables/DrawableSetTextAnchor.h>
#include <layout/drawables/DrawableSetTextSize.h>
#include <layout/drawables/DrawableText.h>
#include <layout/menu/DrawableCollectionMenu.h>
#include <layout/menu/Menu.h>
#include <layout/pages/DrawableInclude.h>
#include <layout/pages/Page.h>
#include <layout/reader/AttributeValues.h>
#include <layout/reader/NestingDepth.h>
#include <layout/reader/Styles.h>

#include <properties/PropertyObserver.h>
#include <zarn/logger/logger>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace layout {

namespace {

using boost::property_tree::ptree;

// Element names go through the case-ignoring comparer of Styles, so 'Rect' and 'rect' pick the
// same reader.
bool is(Styles const& styles, std::string const& name, char const* expected) {
    return styles.ignoreCase().equal(name, expected);
}

// Prefixes the attribute name with '<xmlattr>.' and returns its style-expanded text.
std::string text(Styles const& styles, ptree const& element, char const* attribute,
                 std::string const& defaultValue = std::string()) {
    return getString(styles, element, std::string("<xmlattr>.") + attribute, defaultValue);
}

std::optional<std::string> optText(Styles const& styles, ptree const& element, char const* attribute) {
    return getOptionalString(styles, element, std::string("<xmlattr>.") + attribute);
}

// The default applies only when the attribute is absent; a present value that is not wholly a
// number throws boost::bad_lexical_cast.
std::int32_t optInt(Styles const& styles, ptree const& element, char const* attribute,
                    std::int32_t defaultValue) {
    return getOptionalInt(styles, element, std::string("<xmlattr>.") + attribute).value_or(defaultValue);
}

double optDouble(Styles const& styles, ptree const& element, char const* attribute, double defaultValue) {
    return getOptionalDouble(styles, element, std::string("<xmlattr>.") + attribute).value_or(defaultValue);
}

// ASCII graphic, without handing negative chars to the classifier.
bool isGraphic(char c) {
    auto const u = static_cast<unsigned char>(c);
    return u >= 0x21 && u <= 0x7E;
}

// "item key": the first word names the list child, the optional second one its key.
std::pair<std::string, std::string> splitLoopNames(std::string const& as) {
    // 'item key' gives item and key, and 'item' gives an empty key. ' item' gives both empty
    // because the first word must start at index 0. Words past the second are ignored.
    std::size_t i = 0;
    while (i < as.size() && isGraphic(as[i]))
        ++i;
    std::string item = as.substr(0, i);
    if (item.empty())
        return {};
    std::size_t start = i;
    while (start < as.size() && std::isspace(static_cast<unsigned char>(as[start])))
        ++start;
    if (start == i)
        return {std::move(item), std::string()};
    std::size_t end = start;
    while (end < as.size() && isGraphic(as[end]))
        ++end;
    return {std::move(item), as.substr(start, end - start)};
}

// double to float is undefined beyond the float range; such speeds saturate instead.
float toFloat(double v) {
    constexpr float most = std::numeric_limits<float>::max();
    // 1e300 becomes FLT_MAX and -1e300 becomes -FLT_MAX; infinities and NaN fail the finite test
    // and are cast unchanged.
    if (std::isfinite(v) && std::fabs(v) > most)
        return std::copysign(most, static_cast<float>(v > 0 ? 1 : -1));
    return static_cast<float>(v);
}

std::shared_ptr<PropertyObserver> observerOrNull(std::string path) {
    // An absent or empty attribute thus leaves the item's observer null instead of observing an
    // empty path.
    if (path.empty())
        return nullptr;
    return std::make_shared<PropertyObserver>(std::move(path));
}

// One drawable list being read: where its elements go, and the list the next
// <else> fills (that of the last <for>, <if> or <unless>), if any.
struct DrawableReading {
    Engine& engine;
    // Refers to the caller's shared_ptr and is valid only during parseDrawables; weakPage is what
    // the built drawables keep.
    std::shared_ptr<Page> const& page;
    std::weak_ptr<Page> weakPage;
    Styles const& styles;
    DrawableCollection result;
    // Points into a drawable already moved into result; moving its unique_ptr leaves the object
    // where it is, so the pointer stays valid.
    DrawableCollection* pendingElse = nullptr;
};

void readFor(DrawableReading& r, std::string const&, ptree const& child) {
    auto each = text(r.styles, child, "each");
    auto as = text(r.styles, child, "as");
    auto sort = text(r.styles, child, "sort");
    auto body = r.engine.parseDrawables(child, r.page, r.styles);
    auto [itemName, keyName] = splitLoopNames(as);
    auto loop =
        std::make_unique<DrawableCollectionLoop>(r.weakPage, std::move(each), std::move(body),
                                                 std::move(itemName), std::move(keyName), std::move(sort));
    // Set after the body is read, so an <else> inside the body cannot claim this loop; a following
    // sibling <else> fills it.
    r.pendingElse = &loop->elseDrawables;
    r.result.add(std::move(loop));
}

// <if> and <unless>.
void readConditional(DrawableReading& r, std::string const& name, ptree const& child) {
    auto condition = text(r.styles, child, "condition");
    auto matches = text(r.styles, child, "matches");
    auto body = r.engine.parseDrawables(child, r.page, r.styles);
    auto conditional = std::make_unique<DrawableCollectionConditional>(
        r.weakPage, std::move(condition), std::move(body), std::move(matches), is(r.styles, name, "unless"));
    r.pendingElse = &conditional->elseDrawables;
    r.result.add(std::move(conditional));
}

void readElse(DrawableReading& r, std::string const& name, ptree const& child) {
    // Each pending list is filled once. A second <else> in a row, or one with no <for>, <if> or
    // <unless> before it, is logged and its children are ignored.
    if (r.pendingElse) {
        *r.pendingElse = r.engine.parseDrawables(child, r.page, r.styles);
        r.pendingElse = nullptr;
    } else {
        BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "[Layout] Missing condition for '" << name << "'";
    }
}

void readInclude(DrawableReading& r, std::string const&, ptree const& child) {
    auto included = text(r.styles, child, "page");
    // An include whose page attribute is absent or expands to empty adds nothing.
    if (!included.empty())
        r.result.add(std::make_unique<DrawableInclude>(&r.engine, r.weakPage, std::move(included)));
}

void readMenu(DrawableReading& r, std::string const&, ptree const& child) {
    // The menu drawable is added before its items are read; menuDrawable stays valid because the
    // object lives on the heap behind the moved unique_ptr.
    auto menu = std::make_shared<Menu>(r.weakPage);
    auto drawable = std::make_unique<DrawableCollectionMenu>(menu);
    auto& menuDrawable = *drawable;
    r.result.add(std::move(drawable));
    r.engine.parseMenuItems(menuDrawable, child, r.page, r.styles, std::string(), false);
    // Set on the page being read even when the menu sits inside <if> or <for>; a second <menu>
    // replaces this pointer while both drawables stay in the list.
    r.page->menu = std::move(menu);
}

void readPreview(DrawableReading& r, std::string const&, ptree const& child) {
    // The position setters go in before the drawable, so the draw state holds x and y when it
    // draws; a preview defaults to 320 by 200.
    parsePosition(child, r.result, r.styles);
    auto const w = optInt(r.styles, child, "w", 320);
    auto const h = optInt(r.styles, child, "h", 200);
    auto input = text(r.styles, child, "input");
    r.result.add(std::make_unique<DrawablePreview>(r.weakPage, std::move(input), w, h));
}

void readRect(DrawableReading& r, std::string const&, ptree const& child) {
    parsePosition(child, r.result, r.styles);
    auto const lineSpeed = optDouble(r.styles, child, "line-speed", 0.001);
    auto const lineGap = optInt(r.styles, child, "line-gap", 0);
    auto const lineWidth = optInt(r.styles, child, "line-width", 0);
    // The defaults are a transparent line, a white fill and a line speed of 0.001, the speed
    // passed through toFloat.
    auto const line = getColor(text(r.styles, child, "line", "rgba(0,0,0,0)"));
    auto const fill = getColor(text(r.styles, child, "fill", "#fff"));
    auto const w = optInt(r.styles, child, "w", 320);
    auto const h = optInt(r.styles, child, "h", 200);
    r.result.add(std::make_unique<DrawableRect>(w, h, fill, line, lineGap, toFloat(lineSpeed), lineWidth));
}

void readText(DrawableReading& r, std::string const&, ptree const& child) {
    parsePosition(child, r.result, r.styles);
    // The fill, anchor and size setters are added only for present attributes; otherwise the text
    // uses whatever the draw state holds from earlier drawables.
    if (auto const fill = optText(r.styles, child, "fill"))
        r.result.add(std::make_unique<DrawableSetFill>(getColor(*fill)));
    if (auto const anchor = optText(r.styles, child, "text-anchor"))
        r.result.add(std::make_unique<DrawableSetTextAnchor>(parseTextAnchor(*anchor)));
    if (auto const size = getOptionalInt(r.styles, child, "<xmlattr>.size"))
        r.result.add(std::make_unique<DrawableSetTextSize>(*size));
    auto const maxWidth = optInt(r.styles, child, "max-width", -1);
    auto split = text(r.styles, child, "split");
    // The element's own text is passed unexpanded; style references are expanded only in
    // attributes.
    r.result.add(std::make_unique<DrawableText>(r.weakPage, child.data(), std::move(split), maxWidth));
    // Text and unknown nodes are the only ones that clear a pending else. After include, menu,
    // preview, rect, with or a skipped node, an <else> still attaches to the earlier <for>, <if>
    // or <unless>.
    r.pendingElse = nullptr;
}

void readWith(DrawableReading& r, std::string const&, ptree const& child) {
    auto in = text(r.styles, child, "in");
    auto as = text(r.styles, child, "as");
    auto value = text(r.styles, child, "value");
    auto body = r.engine.parseDrawables(child, r.page, r.styles);
    r.result.add(std::make_unique<DrawableCollectionWith>(r.weakPage, std::move(value), std::move(body),
                                                          std::move(as), std::move(in)));
}

// Attributes and comments are no drawables.
void skip(DrawableReading&, std::string const&, ptree const&) {}

struct DrawableReader {
    char const* element; // compared ignoring case
    // Gets the element name as written, so readConditional can tell <if> from <unless>.
    void (*read)(DrawableReading&, std::string const& name, ptree const& child);
};

// Searched in this order, and the first match wins. '<xmlattr>' and '<xmlcomment>' are how the
// ptree XML parser stores attributes and comments, so they are skipped without clearing a pending
// else.
constexpr DrawableReader kDrawableReaders[] = {
    {"for", readFor},         {"if", readConditional}, {"unless", readConditional}, {"else", readElse},
    {"include", readInclude}, {"menu", readMenu},      {"preview", readPreview},    {"rect", readRect},
    {"text", readText},       {"with", readWith},      {"<xmlattr>", skip},         {"<xmlcomment>", skip},
};

} // namespace

void Engine::load(std::string const& path) {
    using boost::property_tree::xml_parser_error;
    // Read once: the text whose depth is checked is the text that is parsed,
    // even while the watched file is being rewritten.
    std::ifstream file(path);
    if (!file)
        throw xml_parser_error("cannot open file", path, 0);
    std::string const text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        throw xml_parser_error("read error", path, 0);
    // The depth is checked on the raw text before read_xml builds the tree, so over-deep input
    // throws before any recursive parsing.
    checkNestingDepth(text, path);

    boost::property_tree::ptree document;
    std::istringstream stream(text);
    try {
        // Flags 0: text keeps its white space and comments stay in the tree.
        boost::property_tree::read_xml(stream, document, 0);
    } catch (xml_parser_error const& e) {
        // Read from memory, the error lacks the file's name.
        throw xml_parser_error(e.message(), path, e.line());
    }
    // Only parsePages swaps the page list, and it does so at its end, so a throw anywhere before
    // that leaves the previous pages active.
    parsePages(document);
}

void Engine::parsePages(ptree const& document) {
    // Throws std::bad_weak_ptr unless the engine is owned by a std::shared_ptr; pages hold it only
    // as a weak reference.
    auto const self = shared_from_this();
    ptree const& root = document.get_child("pages");

    std::vector<std::shared_ptr<Page>> newPages;
    // Styles are added in document order during this same loop, so only pages after a <styles>
    // element can use its styles.
    Styles styles;
    auto const byName = [](std::shared_ptr<Page> const& page, std::string const& name) {
        return page->name < name;
    };

    for (auto const& [name, child] : root) {
        if (is(styles, name, "page")) {
            std::string next = child.get("<xmlattr>.next", std::string());
            // A page without a name attribute throws here and aborts the whole load. Name and next
            // are taken as written, without style expansion.
            std::string pageName = child.get<std::string>("<xmlattr>.name");
            auto page =
                std::make_shared<Page>(std::weak_ptr<Engine>(self), std::move(pageName), std::move(next));
            page->drawables = parseDrawables(child, page, styles);
            // New pages start at kRedrawObserve so that their first draw binds every drawable.
            page->redrawLevel = kRedrawObserve;
            auto const at = std::lower_bound(newPages.begin(), newPages.end(), page->name, byName);
            // Inserting at the lower bound keeps the list sorted. A later page with a name already
            // taken is read but dropped, and the first one stays.
            if (at == newPages.end() || (*at)->name != page->name)
                newPages.insert(at, std::move(page));
        } else if (is(styles, name, "styles")) {
            for (auto const& [styleKey, style] : child) {
                if (is(styles, styleKey, "style"))
                    styles.add(style.get<std::string>("<xmlattr>.name"), style.data());
            }
        }
    }

    for (auto const& page : newPages) {
        // Sets prev on each page named by another page's next. When several name the same page,
        // the last in name order wins: with A and B both having next C, C.prev is 'B'.
        auto const target = std::lower_bound(newPages.begin(), newPages.end(), page->next, byName);
        if (target != newPages.end() && (*target)->name == page->next)
            (*target)->prev = page->name;
    }

    swapPages(newPages);
    // newPages now holds the old list; it is released here, outside the lock.
}

DrawableCollection Engine::parseDrawables(ptree const& element, std::shared_ptr<Page> const& page,
                                          Styles const& styles) {
    // The page goes in twice: once as the shared reference and once converted to the weak pointer
    // the drawables keep.
    DrawableReading reading{*this, page, page, styles, {}, nullptr};
    for (auto const& [name, child] : element) {
        auto const reader =
            std::find_if(std::begin(kDrawableReaders), std::end(kDrawableReaders),
                         [&](DrawableReader const& r) { return is(styles, name, r.element); });
        if (reader != std::end(kDrawableReaders)) {
            reader->read(reading, name, child);
        } else {
            BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "[Layout] Unknown node '" << name << "'";
            // An unknown element also cuts the link between an <if> and a later <else>.
            reading.pendingElse = nullptr;
        }
    }
    return std::move(reading.result);
}

void Engine::parseMenuItems(DrawableCollectionMenu& menu, ptree const& element,
                            std::shared_ptr<Page> const& page, Styles const& styles,
                            std::string const& condition, bool invert) {
    // The condition and sense of the last <if> or <unless> at this level; an <else> reuses the
    // condition with the sense flipped.
    std::string lastCondition;
    bool lastInvert = false;

    for (auto const& [name, child] : element) {
        if (is(styles, name, "if") || is(styles, name, "unless")) {
            lastCondition = text(styles, child, "condition");
            lastInvert = is(styles, name, "unless");
            // The nested items carry only this condition; an outer condition passed in is
            // replaced, not combined.
            parseMenuItems(menu, child, page, styles, lastCondition, lastInvert);
        } else if (is(styles, name, "else")) {
            // With no earlier <if> at this level, the else is logged yet still read, and its items
            // get no condition with the inverted flag set.
            if (lastCondition.empty())
                BOOST_LOG_SEV(my_logger::get(), Logger::error) << "Rogue <else> in <menu>";
            parseMenuItems(menu, child, page, styles, lastCondition, !lastInvert);
        } else if (is(styles, name, "item")) {
            MenuItem item;
            item.property = observerOrNull(text(styles, child, "property"));
            item.fixtureId = observerOrNull(text(styles, child, "fixture-id"));
            DrawableCollection position;
            parsePosition(child, position, styles);
            // Any default text other than exactly 'false' marks the item as default, including
            // 'False' and '0'.
            bool const isDefault = text(styles, child, "default", "false") != "false";
            item.action = text(styles, child, "action");
            item.args = TokenizedText(text(styles, child, "args"));
            item.next = text(styles, child, "next");
            item.options = text(styles, child, "options");
            // Step, min and max default to 0; malformed numbers throw boost::bad_lexical_cast and
            // abort the load.
            item.step = optDouble(styles, child, "step", 0);
            item.min = optDouble(styles, child, "min", 0);
            item.max = optDouble(styles, child, "max", 0);
            // The condition comes from the enclosing <if>, <unless> or <else>; at the top level it
            // is empty, which gives a null observer.
            item.condition = observerOrNull(condition);
            item.invert = invert;
            auto content = parseDrawables(child, page, styles);
            menu.addItem(std::move(position), std::move(content), std::move(item), isDefault);
        } else if (is(styles, name, "background")) {
            // A repeated background, editing or selection element replaces the earlier list.
            menu.background = parseDrawables(child, page, styles);
        } else if (is(styles, name, "editing")) {
            menu.editing = parseDrawables(child, page, styles);
        } else if (is(styles, name, "selection")) {
            menu.selection = parseDrawables(child, page, styles);
        } else if (is(styles, name, "<xmlattr>") || is(styles, name, "<xmlcomment>")) {
            continue;
        } else {
            BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
                << "[Layout] Menu expected item found '" << name << "'";
        }
    }
}

} // namespace layout

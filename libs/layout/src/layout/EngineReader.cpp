// The layout file reader: layout::Engine::parsePages and its two recursive helpers.
#include <layout/Engine.h>

#include <layout/AttributeValues.h>
#include <layout/Color.h>
#include <layout/DrawableCollectionConditional.h>
#include <layout/DrawableCollectionLoop.h>
#include <layout/DrawableCollectionMenu.h>
#include <layout/DrawableCollectionWith.h>
#include <layout/DrawableInclude.h>
#include <layout/DrawablePreview.h>
#include <layout/DrawableRect.h>
#include <layout/DrawableSetFill.h>
#include <layout/DrawableSetTextAnchor.h>
#include <layout/DrawableSetTextSize.h>
#include <layout/DrawableText.h>
#include <layout/Menu.h>
#include <layout/Page.h>
#include <layout/Styles.h>

#include <properties/PropertyObserver.h>
#include <zarn/logger/logger>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <mutex>

#include <boost/property_tree/ptree.hpp>

namespace layout {

namespace {

using boost::property_tree::ptree;

// Every element-name test in this file goes through styles.ignoreCase(), so all tag names are
// matched with the same comparison.
bool is(Styles const& styles, std::string const& name, char const* expected)
{
    return styles.ignoreCase().equal(name, expected);
}

// Attributes are read under "<xmlattr>.", the child where boost property_tree's XML reader stores
// them. The styles are passed to every getter.
std::string text(Styles const& styles, ptree const& element, char const* attribute,
                 std::string const& defaultValue = std::string())
{
    return getString(styles, element, std::string("<xmlattr>.") + attribute, defaultValue);
}

std::optional<std::string> optText(Styles const& styles, ptree const& element, char const* attribute)
{
    return getOptionalString(styles, element, std::string("<xmlattr>.") + attribute);
}

// When getOptionalInt returns an empty optional, defaultValue is used instead.
std::int32_t optInt(Styles const& styles, ptree const& element, char const* attribute, std::int32_t defaultValue)
{
    return getOptionalInt(styles, element, std::string("<xmlattr>.") + attribute).value_or(defaultValue);
}

double optDouble(Styles const& styles, ptree const& element, char const* attribute, double defaultValue)
{
    return getOptionalDouble(styles, element, std::string("<xmlattr>.") + attribute).value_or(defaultValue);
}

// ASCII graphic, without handing negative chars to the classifier.
bool isGraphic(char c)
{
    // Widening to unsigned char keeps bytes above 0x7F out of the range. 0x21 to 0x7E is printable
    // ASCII without the space.
    auto const u = static_cast<unsigned char>(c);
    return u >= 0x21 && u <= 0x7E;
}

// "item key": the first word names the list child, the optional second one its key.
std::pair<std::string, std::string> splitLoopNames(std::string const& as)
{
    // Examples: "item key" gives {"item", "key"}, "item" gives {"item", ""}, "a b c" gives {"a",
    // "b"}, and a leading space gives {"", ""}.
    std::size_t i = 0;
    while (i < as.size() && isGraphic(as[i]))
        ++i;
    std::string item = as.substr(0, i);
    if (item.empty())
        return {};
    std::size_t start = i;
    while (start < as.size() && std::isspace(static_cast<unsigned char>(as[start])))
        ++start;
    // No whitespace follows the first word: either the text has ended or a non-graphic, non-space
    // byte stopped it. In both cases there is no key.
    if (start == i)
        return {std::move(item), std::string()};
    std::size_t end = start;
    while (end < as.size() && isGraphic(as[end]))
        ++end;
    return {std::move(item), as.substr(start, end - start)};
}

// double to float is undefined beyond the float range; such speeds saturate instead.
float toFloat(double v)
{
    // 1e300 becomes FLT_MAX and -1e300 becomes -FLT_MAX. NaN and infinities skip the clamp and go
    // through the plain cast.
    constexpr float most = std::numeric_limits<float>::max();
    if (std::isfinite(v) && std::fabs(v) > most)
        return std::copysign(most, static_cast<float>(v > 0 ? 1 : -1));
    return static_cast<float>(v);
}

std::shared_ptr<PropertyObserver> observerOrNull(std::string path)
{
    // An empty attribute gives a null observer, so menu items without a property, fixture-id or
    // condition keep null pointers.
    if (path.empty())
        return nullptr;
    return std::make_shared<PropertyObserver>(std::move(path));
}

} // namespace

void Engine::parsePages(ptree const& document)
{
    // shared_from_this requires that the Engine is already owned by a shared_ptr. Each page
    // receives only a weak_ptr to it.
    auto const self = shared_from_this();
    // get_child and the get<std::string> for a page's name throw if the "pages" root or a name
    // attribute is missing, so parsing stops before swapPages runs.
    ptree const& root = document.get_child("pages");

    std::vector<std::shared_ptr<Page>> newPages;
    // Styles grow as the root's children are read, in order. A page is parsed on the spot, so it
    // sees only the styles blocks that came before it.
    Styles styles;
    auto const byName = [](std::shared_ptr<Page> const& page, std::string const& name) { return page->name < name; };

    for (auto const& [name, child] : root) {
        if (is(styles, name, "page")) {
            std::string next = child.get("<xmlattr>.next", std::string());
            std::string pageName = child.get<std::string>("<xmlattr>.name");
            auto page = std::make_shared<Page>(std::weak_ptr<Engine>(self), std::move(pageName), std::move(next));
            page->drawables = parseDrawables(child, page, styles);
            page->redrawLevel = 2;
            // newPages stays sorted by name through lower_bound inserts. A later page with an
            // already-used name is parsed but dropped, so the first one wins.
            auto const at = std::lower_bound(newPages.begin(), newPages.end(), page->name, byName);
            if (at == newPages.end() || (*at)->name != page->name)
                newPages.insert(at, std::move(page));
        } else if (is(styles, name, "styles")) {
            for (auto const& [styleKey, style] : child) {
                if (is(styles, styleKey, "style"))
                    styles.add(style.get<std::string>("<xmlattr>.name"), style.data());
            }
        }
    }

    // Sets prev on each page that some other page names as next. If several pages name the same
    // next, the last one in name order wins; a next that names no page is ignored.
    for (auto const& page : newPages) {
        auto const target = std::lower_bound(newPages.begin(), newPages.end(), page->next, byName);
        if (target != newPages.end() && (*target)->name == page->next)
            (*target)->prev = page->name;
    }

    // swapPages exchanges the new list with the engine's current one.
    swapPages(newPages);
    // newPages now holds the old list; it is released here, outside the lock.
}

DrawableCollection Engine::parseDrawables(ptree const& element, std::shared_ptr<Page> const& page,
                                          Styles const& styles)
{
    DrawableCollection result;
    // Points at the elseDrawables of the most recent for, if or unless, so the next <else> fills
    // it. Else, text and unknown elements clear it; include, menu, preview, rect and with leave it
    // set.
    DrawableCollection* pendingElse = nullptr;
    std::weak_ptr<Page> const weakPage = page;

    for (auto const& [name, child] : element) {
        if (is(styles, name, "for")) {
            auto each = text(styles, child, "each");
            auto as = text(styles, child, "as");
            auto sort = text(styles, child, "sort");
            // The body is parsed recursively with the same page and styles before the loop object
            // is built.
            auto body = parseDrawables(child, page, styles);
            auto [itemName, keyName] = splitLoopNames(as);
            auto loop = std::make_unique<DrawableCollectionLoop>(weakPage, std::move(each), std::move(body),
                                                                 std::move(itemName), std::move(keyName),
                                                                 std::move(sort));
            // The pointer targets the heap object owned by the unique_ptr, so it stays valid after
            // the ownership moves into result.
            pendingElse = &loop->elseDrawables;
            result.add(std::move(loop));
        } else if (is(styles, name, "if") || is(styles, name, "unless")) {
            auto condition = text(styles, child, "condition");
            auto matches = text(styles, child, "matches");
            auto body = parseDrawables(child, page, styles);
            auto conditional = std::make_unique<DrawableCollectionConditional>(
                weakPage, std::move(condition), std::move(body), std::move(matches), is(styles, name, "unless"));
            pendingElse = &conditional->elseDrawables;
            result.add(std::move(conditional));
        } else if (is(styles, name, "else")) {
            if (pendingElse) {
                *pendingElse = parseDrawables(child, page, styles);
                pendingElse = nullptr;
            } else {
                BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "[Layout] Missing condition for '" << name << "'";
            }
        } else if (is(styles, name, "include")) {
            auto included = text(styles, child, "page");
            // An <include> without a page attribute adds nothing and logs nothing.
            if (!included.empty())
                result.add(std::make_unique<DrawableInclude>(this, weakPage, std::move(included)));
        } else if (is(styles, name, "menu")) {
            auto menu = std::make_shared<Menu>(weakPage);
            // The drawable is added to result before its items are parsed. menuDrawable stays
            // valid because only the unique_ptr moves, not the object it owns.
            auto drawable = std::make_unique<DrawableCollectionMenu>(menu);
            auto& menuDrawable = *drawable;
            result.add(std::move(drawable));
            parseMenuItems(menuDrawable, child, page, styles, std::string(), false);
            // page->menu holds the last <menu> parsed on this page; an earlier one keeps its
            // drawable but is no longer the page's menu.
            page->menu = std::move(menu);
        } else if (is(styles, name, "preview")) {
            // parsePosition receives result, so anything it adds comes before the preview drawable
            // itself.
            parsePosition(child, result, styles);
            auto const w = optInt(styles, child, "w", 320);
            auto const h = optInt(styles, child, "h", 200);
            auto input = text(styles, child, "input");
            result.add(std::make_unique<DrawablePreview>(weakPage, std::move(input), w, h));
        } else if (is(styles, name, "rect")) {
            parsePosition(child, result, styles);
            auto const lineSpeed = optDouble(styles, child, "line-speed", 0.001);
            auto const lineGap = optInt(styles, child, "line-gap", 0);
            auto const lineWidth = optInt(styles, child, "line-width", 0);
            // Without attributes the border is fully transparent and the fill is "#fff" (opaque
            // white). getColor turns unparsable colours into 0xFFFFFFFF.
            auto const line = getColor(text(styles, child, "line", "rgba(0,0,0,0)"));
            auto const fill = getColor(text(styles, child, "fill", "#fff"));
            auto const w = optInt(styles, child, "w", 320);
            auto const h = optInt(styles, child, "h", 200);
            result.add(std::make_unique<DrawableRect>(w, h, fill, line, lineGap, toFloat(lineSpeed),
                                                      lineWidth));
        } else if (is(styles, name, "text")) {
            parsePosition(child, result, styles);
            // Fill, anchor and size setters are added only for attributes that are present, and
            // always ahead of the DrawableText.
            if (auto const fill = optText(styles, child, "fill"))
                result.add(std::make_unique<DrawableSetFill>(getColor(*fill)));
            if (auto const anchor = optText(styles, child, "text-anchor"))
                result.add(std::make_unique<DrawableSetTextAnchor>(parseTextAnchor(*anchor)));
            if (auto const size = getOptionalInt(styles, child, "<xmlattr>.size"))
                result.add(std::make_unique<DrawableSetTextSize>(*size));
            auto const maxWidth = optInt(styles, child, "max-width", -1);
            auto split = text(styles, child, "split");
            // child.data() is the element's own text content, which becomes the text to draw.
            result.add(std::make_unique<DrawableText>(weakPage, child.data(), std::move(split), maxWidth));
            pendingElse = nullptr;
        } else if (is(styles, name, "with")) {
            auto in = text(styles, child, "in");
            auto as = text(styles, child, "as");
            auto value = text(styles, child, "value");
            auto body = parseDrawables(child, page, styles);
            result.add(std::make_unique<DrawableCollectionWith>(weakPage, std::move(value), std::move(body),
                                                                std::move(as), std::move(in)));
        } else if (is(styles, name, "<xmlattr>") || is(styles, name, "<xmlcomment>")) {
            continue;
        } else {
            BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "[Layout] Unknown node '" << name << "'";
            pendingElse = nullptr;
        }
    }
    return result;
}

void Engine::parseMenuItems(DrawableCollectionMenu& menu, ptree const& element, std::shared_ptr<Page> const& page,
                            Styles const& styles, std::string const& condition, bool invert)
{
    // Remembers the last <if> or <unless> at this level, so a following <else> reuses its
    // condition with the opposite invert.
    std::string lastCondition;
    bool lastInvert = false;

    for (auto const& [name, child] : element) {
        if (is(styles, name, "if") || is(styles, name, "unless")) {
            lastCondition = text(styles, child, "condition");
            lastInvert = is(styles, name, "unless");
            // Nested conditions replace the one passed in rather than combining with it. Each item
            // carries only the condition of its nearest enclosing if, unless or else.
            parseMenuItems(menu, child, page, styles, lastCondition, lastInvert);
        } else if (is(styles, name, "else")) {
            // An <else> with no earlier condition is logged and still parsed, with an empty
            // condition (so a null observer) and invert set to true.
            if (lastCondition.empty())
                BOOST_LOG_SEV(my_logger::get(), Logger::error) << "Rogue <else> in <menu>";
            parseMenuItems(menu, child, page, styles, lastCondition, !lastInvert);
        } else if (is(styles, name, "item")) {
            MenuItem item;
            item.property = observerOrNull(text(styles, child, "property"));
            item.fixtureId = observerOrNull(text(styles, child, "fixture-id"));
            DrawableCollection position;
            parsePosition(child, position, styles);
            // Any value other than the exact text "false" makes the item the default, so
            // default="0" and default="" both count as true.
            bool const isDefault = text(styles, child, "default", "false") != "false";
            item.action = text(styles, child, "action");
            item.args = TokenizedText(text(styles, child, "args"));
            item.next = text(styles, child, "next");
            item.options = text(styles, child, "options");
            item.step = optDouble(styles, child, "step", 0);
            item.min = optDouble(styles, child, "min", 0);
            item.max = optDouble(styles, child, "max", 0);
            item.condition = observerOrNull(condition);
            item.invert = invert;
            auto content = parseDrawables(child, page, styles);
            // The position drawables, the item's own content and its MenuItem are handed to the
            // menu together.
            menu.addItem(std::move(position), std::move(content), std::move(item), isDefault);
        } else if (is(styles, name, "background")) {
            // Background, editing and selection each keep only the last such element.
            menu.background = parseDrawables(child, page, styles);
        } else if (is(styles, name, "editing")) {
            menu.editing = parseDrawables(child, page, styles);
        } else if (is(styles, name, "selection")) {
            menu.selection = parseDrawables(child, page, styles);
        } else if (is(styles, name, "<xmlattr>") || is(styles, name, "<xmlcomment>")) {
            continue;
        } else {
            BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "[Layout] Menu expected item found '" << name << "'";
        }
    }
}

} // namespace layout

/*
 * Decides at each draw, from the bound observer's live value, which of two collections is drawn.
 * Observe binds the condition and both branches, so switching branches needs no rebinding. Clone
 * rebuilds the same condition, with copies of both branches, for another page.
 */
#include <layout/drawables/DrawableCollectionConditional.h>

#include <layout/core/ObservedValue.h>

namespace layout {

namespace {

// Only ASCII letters are folded; all other bytes must match exactly. For example, "On" equals
// "ON", and texts of different length fail at once.
bool equalsIgnoringAsciiCase(std::string const& a, std::string const& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

} // namespace

DrawableCollectionConditional::DrawableCollectionConditional(std::weak_ptr<PageBase> page,
                                                             std::string conditionPath,
                                                             DrawableCollection thenDrawables,
                                                             std::string matches, bool invert)
    : DrawableCollectionConditionalBase(std::move(page), std::move(conditionPath), std::move(thenDrawables)),
      matches(std::move(matches)), invert(invert) {}

bool DrawableCollectionConditional::evaluate() const {
    bool result;
    if (!matches.empty())
        result = equalsIgnoringAsciiCase(observer->stringValue(), matches);
    else
        result = observedTruth(*observer);
    // The != flips the result for unless: true != true gives false.
    return result != invert;
}

void DrawableCollectionConditional::draw(CanvasBase& canvas, DrawState& state) {
    (evaluate() ? thenDrawables : elseDrawables).draw(canvas, state);
}

void DrawableCollectionConditional::observe(PropertyEnvironment& environment) {
    observeProperty(environment);
    thenDrawables.observe(environment);
    elseDrawables.observe(environment);
}

std::unique_ptr<DrawableBase> DrawableCollectionConditional::clone(std::weak_ptr<PageBase> const& newPage) {
    // The constructor takes only the then branch, so the else branch is cloned and set afterwards.
    auto copy = std::make_unique<DrawableCollectionConditional>(
        newPage, path(), thenDrawables.cloneCollection(newPage), matches, invert);
    copy->elseDrawables = elseDrawables.cloneCollection(newPage);
    return copy;
}

std::string DrawableCollectionConditional::toString() {
    // Shows only the branch that would be drawn now.
    bool const chosen = evaluate();
    return "Conditional(" + path() + (chosen ? ",true," : ",false,") +
           (chosen ? thenDrawables : elseDrawables).toString() + ")";
}

} // namespace layout

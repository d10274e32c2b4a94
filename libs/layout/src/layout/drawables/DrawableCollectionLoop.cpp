/*
 * Turns the children of a list node into per-child copies of the template. Observe binds the list,
 * optionally orders the children by a key child, then binds one instance per child with the child,
 * and optionally its name, in scope. Draw draws the instances in order, or the else collection
 * when there are none. Instances are kept by position across observes, so only new positions clone
 * the template.
 */
#include <layout/drawables/DrawableCollectionLoop.h>

#include <algorithm>
#include <cmath>

#include <properties/PropertyData.h>
#include <properties/PropertyEnvironment.h>
#include <properties/PropertyObserver.h>

namespace layout {

DrawableCollectionLoop::DrawableCollectionLoop(std::weak_ptr<PageBase> page, std::string eachPath,
                                               DrawableCollection templ, std::string itemName,
                                               std::string keyName, std::string sort)
    : DrawableCollectionConditionalBase(std::move(page), std::move(eachPath), std::move(templ)),
      keyName(std::move(keyName)), itemName(std::move(itemName)), sort(std::move(sort)) {}

DrawableCollectionLoop::~DrawableCollectionLoop() = default;

void DrawableCollectionLoop::draw(CanvasBase& canvas, DrawState& state) {
    // Instances stay empty until the first observe, so before binding the else branch is drawn.
    if (instances.empty()) {
        elseDrawables.draw(canvas, state);
        return;
    }
    for (auto& instance : instances)
        instance.drawables->draw(canvas, state);
}

namespace {

struct SortEntry {
    IntrusivePtr<PropertyDataBase> key; // empty: no sort child, or one without a value
    IntrusivePtr<Property> child;
};

// Server data may hold keys of mixed types or NaN, for which the ordering of
// values is not a strict weak ordering (std::sort may then run off the range).
// Such lists are sorted by a total order instead: numbers by value with NaN
// after them, then texts. Lists of one kind without NaN keep the value order.
bool keysConsistent(std::vector<SortEntry> const& entries) {
    // tag holds the type of the last key seen, with 0 meaning none yet; absent keys are skipped.
    int tag = 0;
    for (auto const& entry : entries) {
        if (!entry.key)
            continue;
        int const t = entry.key->type();
        if (t == 'f' && std::isnan(entry.key->toDouble()))
            return false;
        if (tag != 0 && t != tag)
            return false;
        tag = t;
    }
    return true;
}

// Ranks for the fallback order: booleans, integers and finite floats compare together as numbers,
// NaN floats come next, then strings, then any other type.
int kindRank(PropertyDataBase const& value) {
    switch (value.type()) {
    case 'b':
    case 'i':
        return 0;
    case 'f':
        return std::isnan(value.toDouble()) ? 1 : 0;
    case 's':
        return 2;
    default:
        return 3;
    }
}

// Values of rank 1 or 3 compare equal, so NaNs keep no fixed order among themselves. For example,
// the integer 2 sorts before the float 2.5, which sorts before "a".
bool mixedLess(PropertyDataBase const& a, PropertyDataBase const& b) {
    int const ra = kindRank(a);
    int const rb = kindRank(b);
    if (ra != rb)
        return ra < rb;
    switch (ra) {
    case 0:
        return a.toDouble() < b.toDouble();
    case 2:
        return a.toString() < b.toString();
    default:
        return false;
    }
}

} // namespace

// Each key is looked up once, up front. Children are moved into the entries and moved back in
// sorted order.
void DrawableCollectionLoop::sortChildren_(std::vector<IntrusivePtr<Property>>& children) const {
    std::vector<SortEntry> entries;
    entries.reserve(children.size());
    for (auto& child : children) {
        SortEntry entry;
        if (auto const keyNode = child->findChild(sort))
            entry.key = keyNode->value();
        entry.child = std::move(child);
        entries.push_back(std::move(entry));
    }
    // Missing keys first, then the keys' own order.
    bool const consistent = keysConsistent(entries);
    std::sort(entries.begin(), entries.end(), [consistent](SortEntry const& a, SortEntry const& b) {
        // Entries without a key compare smallest and equal to one another, which keeps the
        // comparator a strict weak ordering.
        if (!b.key)
            return false;
        if (!a.key)
            return true;
        return consistent ? propertyDataLess(*a.key, *b.key) : mixedLess(*a.key, *b.key);
    });
    for (size_t i = 0; i < entries.size(); ++i)
        children[i] = std::move(entries[i].child);
}

void DrawableCollectionLoop::observe(PropertyEnvironment& environment) {
    observeProperty(environment);
    thenDrawables.observe(environment);
    elseDrawables.observe(environment);

    // auto makes a copy, so sorting leaves the observer's own list untouched.
    auto children = observer->children();
    if (!sort.empty())
        sortChildren_(children);

    // Shrinking drops instances past the new count; growing adds empty ones that are filled below.
    // For example, going from 3 to 5 children keeps the first 3 clones and clones the template
    // twice.
    instances.resize(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        auto& instance = instances[i];
        auto const& child = children[i];
        if (!instance.drawables)
            instance.drawables = std::make_unique<DrawableCollection>(thenDrawables.cloneCollection(page));
        if (keyName.empty()) {
            instance.keyNode = IntrusivePtr<Property>();
        } else {
            auto keyValue = makePropertyData(child->name());
            // The key node is reused and assigned only when the name differs, so an unchanged name
            // is not assigned again.
            if (instance.keyNode) {
                auto const current = instance.keyNode->value();
                if (!current || !propertyDataEqual(current, keyValue))
                    instance.keyNode->assign(keyValue, ChangeOrigin::program);
            } else {
                // A node outside the tree: no parent, path equal to its name.
                instance.keyNode = IntrusivePtr<Property>(
                    new Property(environment.store, nullptr, keyName, keyName, std::move(keyValue)));
            }
        }
        // The scope's names apply to this instance's observe and end with each iteration, so the
        // next child binds its own names.
        PropertyEnvironment::Scope scope(environment);
        scope.add(itemName, child);
        if (instance.keyNode)
            scope.add(keyName, instance.keyNode);
        instance.drawables->observe(environment);
    }
}

std::unique_ptr<DrawableBase> DrawableCollectionLoop::clone(std::weak_ptr<PageBase> const& newPage) {
    // Instances are not copied; the copy builds them at its first observe.
    auto copy = std::make_unique<DrawableCollectionLoop>(
        newPage, path(), thenDrawables.cloneCollection(newPage), itemName, keyName, sort);
    copy->elseDrawables = elseDrawables.cloneCollection(newPage);
    return copy;
}

std::string DrawableCollectionLoop::toString() {
    std::string text = "Loop(" + path() + ",";
    if (instances.empty()) {
        text += elseDrawables.toString();
    } else {
        text += '[';
        for (auto& instance : instances) {
            text += instance.drawables->toString();
            text += ',';
        }
        text += ']';
    }
    text += ')';
    return text;
}

} // namespace layout

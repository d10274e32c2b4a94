/*
 * Resolves dotted paths against a stack of named-node scopes and falls back to the store's root. A
 * Scope joins the stack when it is built and leaves it when it is destroyed. resolve() matches the
 * first segment against scope variables, innermost first, then walks one child per segment.
 */
#include <properties/PropertyEnvironment.h>

#include <properties/PropertyStoreBase.h>

#include <algorithm>
#include <string_view>

PropertyEnvironment::Scope::Scope(PropertyEnvironment& environment) : environment(environment) {
    environment.scopes.push_back(this);
}

PropertyEnvironment::Scope::~Scope() {
    auto& stack = environment.scopes;
    // Erased wherever it sits rather than popped, so scopes destroyed out of order leave the
    // others in place.
    auto it = std::find(stack.begin(), stack.end(), this);
    if (it != stack.end())
        stack.erase(it);
}

void PropertyEnvironment::Scope::add(std::string name, IntrusivePtr<Property> node) {
    variables.emplace_back(std::move(name), std::move(node));
}

std::pair<IntrusivePtr<Property>, bool> PropertyEnvironment::resolve(std::string const& path) const {
    size_t const length = path.size();
    size_t const d = std::min(path.find('.'), length);

    IntrusivePtr<Property> current;
    size_t pos = 0;
    // A removed node under a matching name is skipped; later entries and outer scopes are tried
    // next.
    for (auto s = scopes.rbegin(); s != scopes.rend() && !current; ++s) {
        for (auto const& [name, node] : (*s)->variables) {
            if (name.size() != d || path.compare(0, d, name) != 0)
                continue;
            IntrusivePtr<Property> candidate = node;
            if (candidate && !candidate->isRemoved()) {
                current = std::move(candidate);
                pos = d + 1;
                break;
            }
        }
    }
    // No variable matched, so pos stays 0 and the first segment is also looked up from the root.
    if (!current)
        current = store->root;

    while (pos < length) {
        size_t e = std::min(path.find('.', pos), length);
        if (e == pos)
            return {current, false}; // empty segment
        IntrusivePtr<Property> child = current->findChild(std::string_view(path).substr(pos, e - pos));
        if (!child)
            return {current, false};
        current = std::move(child);
        pos = e + 1;
    }
    return {current, true};
}

IntrusivePtr<Property> PropertyEnvironment::find(std::string const& path) const {
    auto [node, complete] = resolve(path);
    if (!complete)
        return {};
    return node;
}

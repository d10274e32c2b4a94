#pragma once

#include <memory>
#include <string>
#include <vector>

#include <properties/IntrusivePtr.h>
#include <properties/Property.h>

#include <layout/drawables/DrawableCollectionConditionalBase.h>

namespace layout {

// for: draws a clone of the template (thenDrawables) per child of the list
// node, with the child as scope `itemName` and, when keyName is set, a
// standalone node holding the child's name as scope `keyName`; draws
// elseDrawables while the list is empty. Instances are rebuilt when the page
// is observed and reused by position.
class DrawableCollectionLoop : public DrawableCollectionConditionalBase {
public:
    struct Instance {
        std::unique_ptr<DrawableCollection> drawables; // clone of the template; null until first needed
        IntrusivePtr<Property> keyNode;                // null unless keyName is set
    };

    DrawableCollectionLoop(std::weak_ptr<PageBase> page, std::string eachPath, DrawableCollection templ,
                           std::string itemName, std::string keyName, std::string sort);
    ~DrawableCollectionLoop() override;

    void draw(CanvasBase& canvas, DrawState& state) override;
    void observe(PropertyEnvironment& environment) override;
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const& page) override;
    std::string toString() override;

    std::string keyName;
    std::string itemName;
    std::string sort; // child whose value orders the list; empty keeps name order
    std::vector<Instance> instances;

private:
    void sortChildren_(std::vector<IntrusivePtr<Property>>& children) const;
};

} // namespace layout

// Glue between the program's property tree and the control server: owns the
// PropertyStore and the local subtree "_local", sends the user's edits as
// "set" requests after every store flush, mirrors the server's network
// settings into local values the menus edit, and runs the menu actions.
//
// Always owned by a std::shared_ptr made by create(). Main thread unless
// said otherwise; the flush callback and the node and observer callbacks it
// leaves behind run on the pool worker thread and hold only weak references
// to the controller (or node references).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <properties/IntrusivePtr.h>
#include <properties/Property.h>
#include <properties/PropertyObserver.h>
#include <properties/PropertyStore.h>

class RpcController;

namespace layout {
class Navigation;
}

class PropertiesController : public std::enable_shared_from_this<PropertiesController> {
public:
    // One server network property and how its value lands in local nodes.
    struct BoundProperty {
        using Converter = std::function<void(std::shared_ptr<PropertiesController> const&,
                                             IntrusivePtr<PropertyDataBase> const&)>;

        std::shared_ptr<PropertyObserver> observer;
        Converter converter;
    };

    // Makes the controller and binds the network settings; `product` picks the
    // server paths ("vantis" in any letter case, or the default set).
    static std::shared_ptr<PropertiesController> create(std::string const& product);

private:
    struct UseCreate {};

public:
    // Only through create(); makes the store and "_local".
    explicit PropertiesController(UseCreate);
    PropertiesController(PropertiesController const&) = delete;
    PropertiesController& operator=(PropertiesController const&) = delete;
    ~PropertiesController();

    // The way to the server; before it is set the "set" flush sends nothing.
    void setRpcController(std::shared_ptr<RpcController> controller);
    std::shared_ptr<RpcController> rpcController() const;

    // Installs the menu-action handler in the navigation (replacing any); the
    // handler keeps this controller alive.
    void bindNavigationActions(std::shared_ptr<layout::Navigation> const& navigation);

    // The menu-action handler: returns whether the menus close after the
    // feedback. Throws std::runtime_error for unparsable arguments, wrong
    // argument counts and when there is no server connection to send to,
    // std::system_error (EINVAL) for an invalid address or mask.
    bool runAction(std::string const& name, std::string args);

    // Once per frame: re-attaches the network bindings when one of them found
    // its server property missing since the last call.
    void updateIfNeeded();

    // "_local.rotaryValue" / "_local.lcdVersion", created (float NaN) on the
    // first call and remembered.
    IntrusivePtr<Property> rotaryValueProperty();
    IntrusivePtr<Property> lcdVersionProperty();

    std::shared_ptr<PropertyStore> const store;
    IntrusivePtr<Property> const local;

private:
    // The server paths of the network bindings for a product: dhcp, address, subnet.
    static std::vector<std::string> networkPaths_(std::string const& product);
    void init_(std::string const& product);
    void bindProperties_(std::string const& product);
    void updateBoundObservers_();
    IntrusivePtr<Property> createLocal_(std::string name, Property::Observer callback = {});
    void onFlush_(PropertyStoreDirtyNode const& root);
    // The controller when a handshaken connection exists; throws otherwise.
    std::shared_ptr<RpcController> connectedController_(std::string const& action) const;

    mutable std::mutex rpcMutex_;
    std::shared_ptr<RpcController> rpcController_;
    std::vector<std::shared_ptr<BoundProperty>> bindings_;
    std::atomic<bool> rebindRequested_{false};
    IntrusivePtr<Property> ipChanged_;
    IntrusivePtr<Property> lcdVersion_;
    IntrusivePtr<Property> rotaryValue_;
};

/*
 * Owns a property store with a "_local" subtree of mirrors for the network settings. Three server
 * properties, whose paths depend on the product, are watched through PropertyObservers. Their
 * values are converted into the local dhcp, octet, prefix and subnet mirrors, and each server
 * update clears ipChanged. A user edit of a mirror sets ipChanged instead. Store flushes go out as
 * "set" messages over the RPC controller, which is guarded by a mutex. Navigation actions reach
 * runAction, which sends messages only over a live connection. Objects must be made through
 * create, so that init_ runs with weak_from_this available.
 */
#include <controller/PropertiesController.h>

#include <controller/parseActionArguments.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include <boost/asio/ip/address_v4.hpp>
#include <zarn/logger/logger>

#include <layout/menu/Navigation.h>
#include <properties/PropertyEnvironment.h>
#include <rpc/RpcController.h>
#include <rpc/buildActionMessages.h>
#include <rpc/buildSetMessage.h>
#include <rpc/isVantis.h>

namespace {

// The start value of every mirror made by createLocal_, kept until a binding writes one.
IntrusivePtr<PropertyDataBase> nan() {
    return makePropertyData(std::numeric_limits<double>::quiet_NaN());
}

// The local mirrors and the menus share one write-if-different rule.
void write(IntrusivePtr<Property> const& node, IntrusivePtr<PropertyDataBase>&& value) {
    // Writing with the program origin keeps the userEdit observer from setting ipChanged on these
    // writes.
    layout::setPropertyIfChanged(node, std::move(value), ChangeOrigin::program);
}

// Dotted-decimal with four decimal parts; 0.0.0.0 for anything else.
std::uint32_t parseIpv4OrZero(IntrusivePtr<PropertyDataBase> const& value) {
    // A missing value gives 0, so the octets read 0 and the prefix 0.
    if (!value)
        return 0;
    boost::system::error_code ec;
    auto const address = boost::asio::ip::make_address_v4(value->toString(), ec);
    return ec ? 0 : address.to_uint();
}

std::string formatIpv4(std::uint32_t address) {
    return boost::asio::ip::address_v4(address).to_string();
}

int leadingOnes(std::uint32_t mask) {
    int n = 0;
    while (n < 32 && (mask & (0x80000000u >> n)))
        ++n;
    return n;
}

// A prefix of 0 is no mask; otherwise the shift is taken mod 32 so any count
// stays defined (33 gives 128.0.0.0).
std::uint32_t maskOfPrefix(std::int64_t prefix) {
    std::uint32_t const p = static_cast<std::uint32_t>(prefix);
    if (p == 0)
        return 0;
    return 0xFFFFFFFFu << ((32u - p) % 32u);
}

boost::asio::ip::address_v4 parseActionAddress(std::string const& text) {
    boost::system::error_code ec;
    auto const address = boost::asio::ip::make_address_v4(text, ec);
    // A malformed address throws here, before the connection is checked or any message is sent.
    if (ec)
        throw std::system_error(EINVAL, std::system_category());
    return address;
}

} // namespace

std::shared_ptr<PropertiesController> PropertiesController::create(std::string const& product) {
    // init_ needs the object already owned by a shared_ptr, because weak_from_this is empty inside
    // the constructor.
    auto controller = std::make_shared<PropertiesController>(UseCreate{});
    controller->init_(product);
    return controller;
}

PropertiesController::PropertiesController(UseCreate)
    : store(std::make_shared<PropertyStore>()), local([this] {
          IntrusivePtr<Property> root = store->root;
          return root->getOrCreateChild("_local", IntrusivePtr<PropertyDataBase>());
      }()) {}

PropertiesController::~PropertiesController() = default;

// The order matters: bindProperties_ takes index 0 as DHCP, 1 as the address and 2 as the subnet.
std::vector<std::string> PropertiesController::networkPaths_(std::string const& product) {
    if (isVantis(product))
        return {"vantis.network.dhcp", "vantis.network.set.ipAddress", "vantis.network.set.ipSubnet"};
    return {"sys.net.dhcp", "sys.net.ipAddress", "sys.net.ipSubnet"};
}

void PropertiesController::init_(std::string const& product) {
    std::weak_ptr<PropertiesController> weak = weak_from_this();
    // A weak capture, because the store owned by this controller holds the callback; a strong one
    // would keep the controller alive forever.
    store->flushCallback = [weak](PropertyStoreDirtyNode const& root) {
        if (auto self = weak.lock())
            self->onFlush_(root);
    };
    // Started only now, so no flush can read the callback while it is being set;
    // the creation of "_local" is flushed with the first run.
    store->start();
    store->requestFlush();
    bindProperties_(product);
    updateBoundObservers_();
}

void PropertiesController::setRpcController(std::shared_ptr<RpcController> controller) {
    std::lock_guard<std::mutex> lock(rpcMutex_);
    rpcController_ = std::move(controller);
}

std::shared_ptr<RpcController> PropertiesController::rpcController() const {
    std::lock_guard<std::mutex> lock(rpcMutex_);
    return rpcController_;
}

void PropertiesController::onFlush_(PropertyStoreDirtyNode const& root) {
    // The controller is copied under the mutex, so a concurrent setRpcController cannot drop it
    // during the send.
    auto const rpc = rpcController();
    if (!rpc)
        return;
    // The id is taken even when nothing is sent.
    int const id = rpc->takeRequestId();
    if (auto message = buildSetMessage("set", id, root, ChangeOrigin::program))
        rpc->sendMessage(std::move(message));
}

IntrusivePtr<Property> PropertiesController::createLocal_(std::string name, Property::Observer callback) {
    auto node = local->getOrCreateChild(std::move(name), nan());
    if (callback)
        node->addObserver(std::move(callback));
    return node;
}

void PropertiesController::bindProperties_(std::string const& product) {
    ipChanged_ = local->getOrCreateChild("ipChanged", makePropertyData(false));
    IntrusivePtr<Property> const ipChanged = ipChanged_;
    auto const paths = networkPaths_(product);

    // Any user edit of dhcp, an octet or the prefix marks ipChanged; writes made by the program do
    // not.
    Property::Observer const userEdit = [ipChanged](IntrusivePtr<PropertyDataBase> const&,
                                                    ChangeOrigin origin) {
        if (origin == ChangeOrigin::user)
            write(ipChanged, makePropertyData(true));
    };
    // Only records the binding; the observers start in updateBoundObservers_.
    auto bind = [this](std::string const& path, BoundProperty::Converter converter) {
        auto binding = std::make_shared<BoundProperty>();
        binding->observer = std::make_shared<PropertyObserver>(path);
        binding->converter = std::move(converter);
        bindings_.push_back(std::move(binding));
    };

    auto const dhcp = createLocal_("dhcp", userEdit);
    bind(paths[0], [dhcp, ipChanged](std::shared_ptr<PropertiesController> const&,
                                     IntrusivePtr<PropertyDataBase> const& value) {
        // A missing server value reads as DHCP off.
        write(dhcp, makePropertyData(value ? value->toBool() : false));
        write(ipChanged, makePropertyData(false));
    });

    std::vector<IntrusivePtr<Property>> octets;
    for (char const* name : {"ip4A", "ip4B", "ip4C", "ip4D"})
        octets.push_back(createLocal_(name, userEdit));
    bind(paths[1], [octets, ipChanged](std::shared_ptr<PropertiesController> const&,
                                       IntrusivePtr<PropertyDataBase> const& value) {
        std::uint32_t const address = parseIpv4OrZero(value);
        for (std::size_t i = 0; i < octets.size(); ++i)
            write(octets[i], makePropertyData(std::int64_t((address >> (24 - 8 * i)) & 0xFF)));
        write(ipChanged, makePropertyData(false));
    });

    // No userEdit here: the subnet is only derived, from the prefix or from the server.
    auto const subnet = createLocal_("ip4Subnet");
    auto const prefix = createLocal_("ip4Prefix", userEdit);
    // Added last, so the flush calls it before the user-edit rule.
    prefix->addObserver([subnet](IntrusivePtr<PropertyDataBase> const& value, ChangeOrigin) {
        if (value)
            write(subnet, makePropertyData(formatIpv4(maskOfPrefix(value->toInteger()))));
    });
    bind(paths[2], [prefix, subnet, ipChanged](std::shared_ptr<PropertiesController> const&,
                                               IntrusivePtr<PropertyDataBase> const& value) {
        std::uint32_t const mask = parseIpv4OrZero(value);
        write(prefix, makePropertyData(std::int64_t(leadingOnes(mask))));
        write(subnet, makePropertyData(formatIpv4(mask)));
        write(ipChanged, makePropertyData(false));
    });
}

void PropertiesController::updateBoundObservers_() {
    PropertyEnvironment const environment(store.get());
    std::weak_ptr<PropertiesController> const weakSelf = weak_from_this();
    for (auto const& binding : bindings_) {
        // Weak captures, so a callback that arrives after the binding or the controller is gone
        // does nothing.
        std::weak_ptr<BoundProperty> const weakBinding = binding;
        binding->observer->update(environment,
                                  [weakBinding, weakSelf](IntrusivePtr<PropertyDataBase> const& value) {
                                      auto b = weakBinding.lock();
                                      auto self = weakSelf.lock();
                                      if (!b || !self)
                                          return;
                                      if (!value)
                                          self->rebindRequested_ = true;
                                      b->converter(self, value);
                                  });
    }
}

void PropertiesController::updateIfNeeded() {
    // The flag is cleared before rebinding, so a request raised during the rebind is kept for the
    // next call.
    if (rebindRequested_.exchange(false))
        updateBoundObservers_();
}

IntrusivePtr<Property> PropertiesController::rotaryValueProperty() {
    // Made on the first call; later calls return the same node.
    if (!rotaryValue_)
        rotaryValue_ = createLocal_("rotaryValue");
    return rotaryValue_;
}

IntrusivePtr<Property> PropertiesController::lcdVersionProperty() {
    if (!lcdVersion_)
        lcdVersion_ = createLocal_("lcdVersion");
    return lcdVersion_;
}

void PropertiesController::bindNavigationActions(std::shared_ptr<layout::Navigation> const& navigation) {
    auto self = shared_from_this();
    // The handler holds a strong pointer, so the navigation keeps this controller alive while the
    // handler is set.
    navigation->actionHandler = [self](std::string const& name, std::string args) {
        return self->runAction(name, std::move(args));
    };
}

std::shared_ptr<RpcController> PropertiesController::connectedController_(std::string const& action) const {
    auto rpc = rpcController();
    if (rpc) {
        auto const connection = rpc->connection();
        // All three must hold: a connection exists, it is marked connected, and it is not closed.
        if (connection && connection->connected && !connection->isClosed())
            return rpc;
    }
    // Dropping it silently would look like success to the user.
    throw std::runtime_error("Action '" + action + "' not sent - no connection to the server");
}

bool PropertiesController::runAction(std::string const& name, std::string args) {
    auto const arguments = parseActionArguments(args);
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
        << "ACTION! " << name << " " << args << " - " << arguments.size();

    if (name == "ipAddress") {
        // Fewer than three arguments throw before any parsing; arguments past the third are
        // ignored.
        if (arguments.size() < 3)
            throw std::runtime_error("ip4Static expects three arguments");
        // Any first argument other than "true" means a static address.
        bool const dhcp = arguments[0] == "true";
        auto const address = parseActionAddress(arguments[1]);
        auto const mask = parseActionAddress(arguments[2]);
        auto const rpc = connectedController_(name);

        rpc->sendMessage(buildIpAddressMessage(rpc->takeRequestId(), dhcp, address, mask));

        // Cleared after sending, since the edited values have now gone to the server.
        if (ipChanged_)
            write(ipChanged_, makePropertyData(false));
        return false;
    }
    if (name == "restoreDefaults") {
        // With no argument the IP settings are kept; a first argument other than "true" drops
        // them.
        bool const keepIp = arguments.empty() || arguments[0] == "true";
        auto const rpc = connectedController_(name);
        rpc->sendMessage(buildFactoryDefaultsMessage(rpc->takeRequestId(), keepIp));
        return true;
    }
    // Unknown names are logged and return false; they do not throw.
    BOOST_LOG_SEV(my_logger::get(), Logger::error) << "Unsupported action '" << name << "'";
    return false;
}

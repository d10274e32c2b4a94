/*
 * Each occurrence of the switch bumps the bound counter; with no default and no notification, the
 * options library stores nothing.
 */
#include <core/OptionsCounterValue.h>

void OptionsCounterValue::parse(boost::any&, std::vector<std::string> const&, bool) const {
    ++*counter_;
}

bool OptionsCounterValue::apply_default(boost::any&) const {
    return false;
}

void OptionsCounterValue::notify(boost::any const&) const {}

OptionsCounterValue* counterValue(std::int32_t& counter) {
    return new OptionsCounterValue(&counter);
}

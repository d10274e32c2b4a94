/*
 * Counts each occurrence of a value-less option into the caller's counter; zero_tokens() lets the
 * option stand without an argument.
 */
#include <app/MultiBoolSwitch.h>

MultiBoolSwitch::MultiBoolSwitch(std::int32_t* counter) : typed_value(nullptr), counter_(counter) {
    zero_tokens();
}

void MultiBoolSwitch::parse(boost::any&, std::vector<std::string> const&, bool) const {
    if (counter_)
        ++*counter_;
}

void validate(boost::any&, std::vector<std::string> const&, MultiBoolSwitch*, int) {}

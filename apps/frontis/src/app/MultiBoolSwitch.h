#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <boost/program_options/value_semantic.hpp>

// The value semantic of an option that takes no value and may be given any
// number of times, each occurrence adding one to a counter (-v, -vv, -v -v).
// The counter is not owned and must outlive the parse; null counts nothing.
class MultiBoolSwitch : public boost::program_options::typed_value<MultiBoolSwitch, char> {
public:
    explicit MultiBoolSwitch(std::int32_t* counter);

    // Once per occurrence: adds one to the counter and leaves the option's
    // stored value empty, so a repetition is never refused.
    void parse(boost::any& valueStore, std::vector<std::string> const& tokens, bool utf8) const override;

private:
    std::int32_t* counter_;
};

// How the option library would read a token as a MultiBoolSwitch, found by
// argument-dependent lookup where the library's own parse is compiled. Never
// called, since parse is overridden; stores nothing.
void validate(boost::any& valueStore, std::vector<std::string> const& tokens, MultiBoolSwitch*, int);

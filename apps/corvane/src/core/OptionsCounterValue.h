#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <boost/program_options/value_semantic.hpp>

// A switch without a value that may be given any number of times; each
// occurrence adds one to the bound counter. It never stores a value, which
// is what keeps the options library from rejecting a repetition.
class OptionsCounterValue : public boost::program_options::value_semantic {
public:
    explicit OptionsCounterValue(std::int32_t* counter) : counter_(counter) {}

    std::string name() const override { return "counter"; }
    unsigned min_tokens() const override { return 0; }
    unsigned max_tokens() const override { return 0; }
    bool is_composing() const override { return false; }
    bool is_required() const override { return false; }
    void parse(boost::any& valueStore, std::vector<std::string> const& newTokens, bool utf8) const override;
    bool apply_default(boost::any& valueStore) const override;
    void notify(boost::any const& valueStore) const override;

private:
    std::int32_t* counter_;
};

// A new counter switch bound to `counter`; the caller hands it to an
// options_description, which takes ownership.
OptionsCounterValue* counterValue(std::int32_t& counter);

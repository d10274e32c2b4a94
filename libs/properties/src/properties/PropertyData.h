// Immutable property values: truth value, 64-bit integer, double and text.
// A value never changes after construction and may be read from any thread
// through its own counted reference.
#pragma once

#include <properties/IntrusivePtr.h>

#include <atomic>
#include <cstdint>
#include <string>

class PropertyDataBase {
public:
    PropertyDataBase(PropertyDataBase const&) = delete;
    PropertyDataBase& operator=(PropertyDataBase const&) = delete;
    virtual ~PropertyDataBase() = default;

    // 'b', 'i', 'f' or 's'.
    std::int32_t type() const { return type_; }
    std::int32_t refCount() const { return refCount_.load(); }

    virtual bool toBool() const = 0;
    virtual double toDouble() const = 0;
    virtual std::int64_t toInteger() const = 0;
    virtual std::string toString() const = 0;
    // Byte length of toString().
    virtual std::uint64_t stringLength() const = 0;

protected:
    explicit PropertyDataBase(std::int32_t type) : type_(type) {}

private:
    friend void intrusivePtrAddRef(PropertyDataBase* p) {
        p->refCount_.fetch_add(1, std::memory_order_relaxed);
    }
    friend void intrusivePtrRelease(PropertyDataBase* p) {
        if (p->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete p;
    }

    std::atomic<std::int32_t> refCount_{0};
    std::int32_t const type_;
};

class PropertyDataBool final : public PropertyDataBase {
public:
    explicit PropertyDataBool(bool v) : PropertyDataBase('b'), value_(v) {}
    bool value() const { return value_; }
    bool toBool() const override { return value_; }
    double toDouble() const override { return value_ ? 1.0 : 0.0; }
    std::int64_t toInteger() const override { return value_ ? 1 : 0; }
    std::string toString() const override { return value_ ? "true" : "false"; }
    std::uint64_t stringLength() const override { return value_ ? 4 : 5; }

private:
    bool const value_;
};

class PropertyDataInteger final : public PropertyDataBase {
public:
    explicit PropertyDataInteger(std::int64_t v) : PropertyDataBase('i'), value_(v) {}
    std::int64_t value() const { return value_; }
    bool toBool() const override { return value_ != 0; }
    double toDouble() const override { return static_cast<double>(value_); }
    std::int64_t toInteger() const override { return value_; }
    std::string toString() const override;
    std::uint64_t stringLength() const override;

private:
    std::int64_t const value_;
};

class PropertyDataFloat final : public PropertyDataBase {
public:
    explicit PropertyDataFloat(double v) : PropertyDataBase('f'), value_(v) {}
    double value() const { return value_; }
    // NaN is true: it does not compare equal to zero.
    bool toBool() const override { return !(value_ == 0.0); }
    double toDouble() const override { return value_; }
    // Truncates toward zero; finite values of magnitude >= 2^63 give INT64_MIN,
    // NaN and infinities give 0.
    std::int64_t toInteger() const override;
    // printf "%f"; empty for NaN and infinities.
    std::string toString() const override;
    std::uint64_t stringLength() const override { return toString().size(); }

private:
    double const value_;
};

class PropertyDataString final : public PropertyDataBase {
public:
    explicit PropertyDataString(std::string v) : PropertyDataBase('s'), value_(std::move(v)) {}
    std::string const& value() const { return value_; }
    bool toBool() const override { return !value_.empty(); }
    // Longest leading number, as atof reads it; overflow gives +-HUGE_VAL.
    double toDouble() const override;
    // Leading decimal integer, as atoi reads it, saturated to 32 bits.
    std::int64_t toInteger() const override;
    std::string toString() const override { return value_; }
    std::uint64_t stringLength() const override { return value_.size(); }

private:
    std::string const value_;
};

// Factories: each returns the only reference (count 1).
IntrusivePtr<PropertyDataBase> makePropertyData(bool v);
IntrusivePtr<PropertyDataBase> makePropertyData(double v);
IntrusivePtr<PropertyDataBase> makePropertyData(std::int64_t v);
// Same 64 bits: 2^64 - 1 becomes -1.
IntrusivePtr<PropertyDataBase> makePropertyData(std::uint64_t v);
IntrusivePtr<PropertyDataBase> makePropertyData(std::string const& v);
// Takes the text over instead of copying it.
IntrusivePtr<PropertyDataBase> makePropertyData(std::string&& v);
// Keep literals from picking an unintended overload (a char const* would
// otherwise become a truth value, an int would be ambiguous).
IntrusivePtr<PropertyDataBase> makePropertyData(char const* v);
inline IntrusivePtr<PropertyDataBase> makePropertyData(int v) {
    return makePropertyData(std::int64_t(v));
}
inline IntrusivePtr<PropertyDataBase> makePropertyData(unsigned v) {
    return makePropertyData(std::int64_t(v));
}
inline IntrusivePtr<PropertyDataBase> makePropertyData(long long v) {
    return makePropertyData(std::int64_t(v));
}
inline IntrusivePtr<PropertyDataBase> makePropertyData(unsigned long long v) {
    return makePropertyData(std::uint64_t(v));
}

// Same kind and same value (IEEE equality for doubles, bytes for texts).
bool propertyDataEqual(PropertyDataBase const& a, PropertyDataBase const& b);
// Two empty references are equal, an empty and a present one differ.
bool propertyDataEqual(IntrusivePtr<PropertyDataBase> const& a, IntrusivePtr<PropertyDataBase> const& b);
// Orders by a's kind, converting b with a's conversion.
bool propertyDataLess(PropertyDataBase const& a, PropertyDataBase const& b);

/*
 * Implements the longer conversions of the value kinds, the factories that wrap a C++ value in a
 * new counted value object, and equality and ordering. Conversions clamp or saturate rather than
 * overflow. Equality needs the same kind tag, while ordering converts the right operand with the
 * left operand's conversion.
 */
#include <properties/PropertyData.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

std::string PropertyDataInteger::toString() const {
    return std::to_string(value_);
}

std::uint64_t PropertyDataInteger::stringLength() const {
    // Magnitude as unsigned so INT64_MIN needs no special case.
    std::uint64_t magnitude =
        value_ < 0 ? 0 - static_cast<std::uint64_t>(value_) : static_cast<std::uint64_t>(value_);
    // Example: -305 has magnitude 305, and two divisions reach 3, so 3 digits plus 1 for the sign
    // gives 4, the length of "-305"; 0 gives 1.
    std::uint64_t digits = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++digits;
    }
    return digits + (value_ < 0 ? 1 : 0);
}

std::int64_t PropertyDataFloat::toInteger() const {
    // Checked first: NaN fails every comparison and would reach the cast, and an infinity would
    // give INT64_MIN instead of 0.
    if (!std::isfinite(value_))
        return 0;
    // A plain cast is undefined outside the int64 range.
    if (std::fabs(value_) >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value_);
}

std::string PropertyDataFloat::toString() const {
    if (!std::isfinite(value_))
        return {};
    // A null buffer of size 0 only measures, without the terminator: 8 for 1.5, printed as
    // "1.500000".
    int n = std::snprintf(nullptr, 0, "%f", value_);
    std::string text(static_cast<size_t>(n), '\0');
    // The extra byte holds snprintf's terminator, so all n characters are written.
    std::snprintf(text.data(), text.size() + 1, "%f", value_);
    return text;
}

double PropertyDataString::toDouble() const {
    // strtod reads what atof reads but has a defined result on overflow.
    return std::strtod(value_.c_str(), nullptr);
}

std::int64_t PropertyDataString::toInteger() const {
    // atoi is undefined when the number does not fit an int; saturate instead.
    long v = std::strtol(value_.c_str(), nullptr, 10);
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return v;
}

IntrusivePtr<PropertyDataBase> makePropertyData(bool v) {
    return IntrusivePtr<PropertyDataBase>(new PropertyDataBool(v));
}

IntrusivePtr<PropertyDataBase> makePropertyData(double v) {
    return IntrusivePtr<PropertyDataBase>(new PropertyDataFloat(v));
}

IntrusivePtr<PropertyDataBase> makePropertyData(std::int64_t v) {
    return IntrusivePtr<PropertyDataBase>(new PropertyDataInteger(v));
}

IntrusivePtr<PropertyDataBase> makePropertyData(std::uint64_t v) {
    return IntrusivePtr<PropertyDataBase>(new PropertyDataInteger(static_cast<std::int64_t>(v)));
}

IntrusivePtr<PropertyDataBase> makePropertyData(std::string const& v) {
    return IntrusivePtr<PropertyDataBase>(new PropertyDataString(v));
}

IntrusivePtr<PropertyDataBase> makePropertyData(std::string&& v) {
    return IntrusivePtr<PropertyDataBase>(new PropertyDataString(std::move(v)));
}

IntrusivePtr<PropertyDataBase> makePropertyData(char const* v) {
    // std::string may not be built from a null pointer.
    return IntrusivePtr<PropertyDataBase>(new PropertyDataString(v ? v : ""));
}

bool propertyDataEqual(PropertyDataBase const& a, PropertyDataBase const& b) {
    // So a NaN float is equal to itself as one object, though two separate NaN values are not.
    if (&a == &b)
        return true;
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case 'b':
        return a.toBool() == b.toBool();
    case 'i':
        return a.toInteger() == b.toInteger();
    case 'f':
        return a.toDouble() == b.toDouble();
    case 's':
        return static_cast<PropertyDataString const&>(a).value() ==
               static_cast<PropertyDataString const&>(b).value();
    default:
        return false;
    }
}

bool propertyDataEqual(IntrusivePtr<PropertyDataBase> const& a, IntrusivePtr<PropertyDataBase> const& b) {
    PropertyDataBase* pa = a.get();
    PropertyDataBase* pb = b.get();
    if (!pa || !pb)
        return pa == pb;
    return propertyDataEqual(*pa, *pb);
}

bool propertyDataLess(PropertyDataBase const& a, PropertyDataBase const& b) {
    // Integer 3 against text "10" compares 3 < 10, which is true.
    switch (a.type()) {
    case 'b':
        return !a.toBool() && b.toBool();
    case 'i':
        return a.toInteger() < b.toInteger();
    case 'f':
        return a.toDouble() < b.toDouble();
    case 's':
        if (b.type() == 's')
            return static_cast<PropertyDataString const&>(a).value() <
                   static_cast<PropertyDataString const&>(b).value();
        // Text "10" against integer 9 compares "10" < "9" bytewise, which is true.
        return static_cast<PropertyDataString const&>(a).value() < b.toString();
    default:
        return false;
    }
}

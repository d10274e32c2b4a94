#pragma once

#include <color/ColorDef.h>

struct ColorConversion;

// Hook through which a caller may adjust a computed conversion. The base class
// changes nothing; colorConversion calls adjust() once, as its last step.
class InputCoefficients {
public:
    virtual ~InputCoefficients() = default;

    // Queries for derived hooks; the base class has nothing to report.
    virtual int kind() const { return 0; }
    virtual int revision() const { return 0; }

    virtual void adjust(ColorConversion& conversion, ColorDef::Space targetSpace,
                        ColorDef::Standard targetStandard) const {
        (void)conversion;
        (void)targetSpace;
        (void)targetStandard;
    }
};

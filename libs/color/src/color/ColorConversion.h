#pragma once

#include <color/ColorDef.h>
#include <color/InputCoefficients.h>

#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>

using ColorMatrix = boost::numeric::ublas::bounded_matrix<double, 3, 3, boost::numeric::ublas::row_major>;
using ColorVector = boost::numeric::ublas::bounded_vector<double, 3>;

// Affine per-pixel transform: out = matrix * (in - sub) + add, components in the
// order of the source space on input and of the target space on output
// (R,G,B / Y,Cb,Cr / Cr,Y,Cb), each normalised to [0, 1]. Copyable value.
struct ColorConversion {
    ColorMatrix matrix;
    ColorVector add;
    ColorVector sub;

    ColorConversion();
    static ColorConversion identity() { return ColorConversion(); }
};

// RGB to YCbCr (rows Y, Cb, Cr; chroma centred on 0) for a standard; dciP3 and
// unknown values use the rec709 weights. Cached per process; any thread.
ColorMatrix rgbToYCbCrMatrix(ColorDef::Standard standard);
// Inverse of rgbToYCbCrMatrix, computed once per standard by LU factorisation.
ColorMatrix yCbCrToRgbMatrix(ColorDef::Standard standard);

// Conversion from source to target components (space and range; sampling and bpc
// are ignored). Both directions use the source's standard. Calls hooks.adjust()
// last. Never throws; any thread.
ColorConversion colorConversion(InputCoefficients const& hooks, ColorDef const& target,
                                ColorDef const& source);

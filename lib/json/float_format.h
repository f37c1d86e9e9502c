#pragma once

#include <string>

namespace skyvane::json {

// The shortest decimal that reads back as the same float of the given width (32 or 64 bits),
// written in format 'e' (1.5e+07), 'f' (15000000) or 'g' ('e' when the exponent is below -4 or
// at least 6, else 'f'): the shortest form that reads back to the same value, which the console
// and the app show as sent.
// NaN and the infinities come out as "NaN", "+Inf" and "-Inf".
std::string FormatFloat(double value, char format, int bits);

// The JSON number of a float: format 'f' for magnitudes in [1e-6, 1e21), else 'e' with the
// exponent's leading zero dropped (1e-7, 1e+21). The caller handles NaN and the infinities.
std::string FormatJsonNumber(double value, int bits);

}  // namespace skyvane::json

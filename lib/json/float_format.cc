/*
 * Formats a finite float as the shortest decimal that reads back to the same value at 32 or 64
 * bits. shortestDecimal asks std::to_chars for its shortest scientific form and splits it into a
 * digit string and a point position. appendE and appendF then lay those digits out in exponent or
 * plain notation. FormatFloat handles NaN, the infinities, the sign and zero first, and resolves
 * 'g'. FormatJsonNumber picks the notation from the magnitude and drops the exponent's padding
 * zero.
 */
#include "lib/json/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace skyvane::json {
namespace {

// A finite, non-zero magnitude as 0.<digits> x 10^point.
struct Decimal {
  std::string digits;
  int point = 0;
};

// 1500 gives "1.5e+03", so digits "15" and point 4 (0.15 x 10^4). At 32 bits the value is narrowed
// first, so 0.1f yields "1e-01" rather than the double's long expansion.
Decimal shortestDecimal(double magnitude, int bits) {
  char buf[64];
  std::to_chars_result res =
      bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(magnitude),
                                 std::chars_format::scientific)
                 : std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view text(buf, res.ptr - buf);  // d.ddde+XX
  const size_t e = text.find('e');
  Decimal d;
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  // The digits are read as 0.d1d2…, one place left of scientific notation, hence the +1: "e+03"
  // gives point 4.
  d.point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  return d;
}

void appendE(std::string& out, const Decimal& d) {
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  int exp = d.point - 1;
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  exp = std::abs(exp);
  // Pads to two digits: point 4 gives "e+03", while a three-digit exponent stays as it is.
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
}

// Digits "15" with point 4 give "1500" and no fraction. With point -2 they give "0" then ".0015",
// since 0.15 x 10^-2 = 0.0015.
void appendF(std::string& out, const Decimal& d) {
  const int count = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out.push_back('0');
  } else {
    for (int i = 0; i < d.point; ++i) out.push_back(i < count ? d.digits[i] : '0');
  }
  const int decimals = count - d.point;
  if (decimals <= 0) return;
  out.push_back('.');
  // Negative positions are the zeros between the point and the first digit.
  for (int i = d.point; i < count; ++i) out.push_back(i < 0 ? '0' : d.digits[i]);
}

}  // namespace

std::string FormatFloat(double value, char format, int bits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  std::string out;
  // signbit is also set for -0.0, which therefore comes out as "-0".
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out += format == 'e' ? "0e+00" : "0";
    return out;
  }
  const Decimal d = shortestDecimal(magnitude, bits);
  if (format == 'g') {
    const int exp = d.point - 1;
    // exp is the scientific exponent: 1e6 (exp 6) goes to 'e', while 123456 (exp 5) stays 'f'.
    format = (exp < -4 || exp >= 6) ? 'e' : 'f';
  }
  if (format == 'e') {
    appendE(out, d);
  } else {
    appendF(out, d);
  }
  return out;
}

std::string FormatJsonNumber(double value, int bits) {
  bool exponent = false;
  if (bits == 32) {
    const float magnitude = std::fabs(static_cast<float>(value));
    exponent = magnitude != 0 && (magnitude < 1e-6f || magnitude >= 1e21f);
  } else {
    const double magnitude = std::fabs(value);
    exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  }
  std::string out = FormatFloat(value, exponent ? 'e' : 'f', bits);
  // The console and the app parse exponents without padding: 1e-7, not 1e-07.
  const size_t n = out.size();
  // Only a padded negative exponent is shortened: "1e-07" (n 5) loses the zero at index 3 and
  // becomes "1e-7". Positive exponents here are at least 21, so they carry no padding.
  if (exponent && n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
    out.erase(n - 2, 1);
  }
  return out;
}

}  // namespace skyvane::json

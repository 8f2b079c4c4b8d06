// The stored text of floating-point numbers in records: the shortest digits
// that read back as the same value of the field's own width (f32 or f64),
// written out in full ("1.0", "0.00001", "1234.5") unless the decimal
// exponent is below -5 or at least 16, where it takes an exponent without
// "+" or leading zeros ("1e20", "1.5e-7", "-2.5e16").
#pragma once

#include <string>

namespace ostrel::records {

// Appends the text of a finite value; a value that is not finite appends
// "NaN", "inf" or "-inf" (used only in messages: records write null).
void append_float(std::string& out, float x);
void append_float(std::string& out, double x);

std::string float_text(float x);
std::string float_text(double x);

}  // namespace ostrel::records

// Control of the x87 unit's precision and rounding, for the audio predictor's
// double-extended arithmetic.
#pragma once

// Sets 64-bit precision and round-to-nearest; returns true when the unit then
// reports exactly that (false where there is no x87 unit).
bool x87_set_extended_precision();

// True when long double is the x87 double-extended format and the unit
// computes at 64-bit precision with round-to-nearest: sets the control word
// on the first call, then checks it by reading it back and by a sum that only
// a 64-bit significand keeps. The result of the first call is kept.
bool extended_arithmetic_ready();

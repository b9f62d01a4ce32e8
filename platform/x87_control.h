// Control of the x87 unit's precision and rounding, for the audio predictor's
// double-extended arithmetic.
#pragma once

// Sets 64-bit precision and round-to-nearest; returns true when the unit then
// reports exactly that (false where there is no x87 unit).
bool x87_set_extended_precision();

// The per-bit model step: follows the block framing in the coded bytes, trains
// the main mixer, runs the models that apply and returns the mixed probability.
#pragma once

int model_step();

/*
 * Defines the usage banner; the included extern declaration gives this const external linkage.
 */
#include "archive/version.h"

const char* const zorvel_banner = "zorvel archiver, context mixing compressor";

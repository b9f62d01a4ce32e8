// The banner that the usage text prints first.
const char* const zorvel_banner = "zorvel archiver, context mixing compressor";

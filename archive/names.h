// Text rules for file names: the bytes a header line cannot carry, how a
// name is shown, and the letter-case comparison of the archive extension.
#pragma once
#include <string>

// A stored name that the header cannot carry: a byte below 0x20 or 0x7F
// (CR, LF and 0x1A would break the header's lines).
bool has_control_byte(const char* name);
// The name as it may be shown on a terminal: control bytes become '?'.
std::string printable_name(const char* name);

// 1 when a and b are equal ignoring the case of A to Z only, else 0.
int names_equal_nocase(const char* a, const char* b);

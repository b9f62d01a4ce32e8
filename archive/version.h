// The banner line that opens the usage text.
#pragma once

extern const char* const zorvel_banner;

/*
 * Tests for and opens terminals, keeping no state.
 */
#include "platform/terminal.h"

#include <unistd.h>

// isatty takes a descriptor, not a stream.
bool is_terminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

FILE* open_controlling_terminal() { return fopen("/dev/tty", "w"); }

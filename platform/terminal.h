// Terminals: whether a standard stream is one, and the terminal the user
// sits at, for a prompt that must be seen when standard output goes to a
// file or pipe.
#pragma once
#include <cstdio>

// True when the stream is connected to a terminal.
bool is_terminal(FILE* stream);

// The controlling terminal opened for writing ("/dev/tty"), or null when
// there is none. The caller closes it.
FILE* open_controlling_terminal();

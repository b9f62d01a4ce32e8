// The program entry: command line, archive name, header steps, the one coder
// of the run, the per-file drivers, totals, pause prompt and exit status.
#pragma once

// Returns the exit status (run_status.h).
int zorvel_main(int argc, char** argv);

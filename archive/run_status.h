// How the run ended, for the exit status: 0 when everything was done, 1 when
// the run finished but something was left out or did not match, 2 on a fatal
// stop (the program entry decides that one).
#pragma once

enum ExitStatus { kExitDone = 0, kExitIncomplete = 1, kExitFatal = 2 };

// Marks that something asked for was not done (a file left out, "Skipping",
// a difference found); the run goes on.
void note_incomplete();
bool run_incomplete();

// The process-wide objects that exist before main, defined in one translation
// unit so that their construction order is fixed: the monitor first (every
// later block is counted in it), then the generator, the history ring (empty),
// the logarithm table and the logit table. Start-up holds 73984 bytes.
#include "core/tables.h"
#include "core/tracked_array.h"

ResourceMonitor resource_monitor;
LaggedXorRng shared_random;
HistoryBuffer history;
LogTable log_table;
LogitTable logit_table;

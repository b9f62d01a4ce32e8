// The process-wide objects that exist before main, defined in one translation
// unit so that their construction order is fixed: the monitor first (every
// later block is counted in it), then the generator, the history ring (empty),
// the logarithm table and the logit table. Start-up holds 73984 bytes.
#include "core/resource_monitor.h"
#include "core/ring_buffer.h"
#include "core/tables.h"

ResourceMonitor resource_monitor;
LaggedXorRng shared_random;
HistoryBuffer history;
LogTable log_table;
LogitTable logit_table;

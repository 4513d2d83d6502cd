#pragma once
#include "output/LogSnapshot.h"
#include "output/integration/IntegrationHub.h"

namespace scale {

// A record of the log as the integrations hand it on: its weight as
// recorded, its time in ISO 8601.
RecordedWeighing ToRecordedWeighing(const LogRecord& record);
// The records of a snapshot as one page of them.
WeighingsPage PageOf(const LogSnapshot& snapshot);

}  // namespace scale

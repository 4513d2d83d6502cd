#include "output/integration/RecordedWeighings.h"

namespace scale {

RecordedWeighing ToRecordedWeighing(const LogRecord& record) {
  RecordedWeighing weighing;
  weighing.section = record.Section;
  weighing.number = record.Number;
  weighing.line = record.Line;
  weighing.log = record.Log;
  if (record.Weight) {
    weighing.value = record.Weight->value;
    weighing.unit = record.Weight->unit;
  }
  // The stamp's moment holds the zone it was weighed in; a record from
  // before stamps has only its line's text, read in this locale and zone.
  if (!record.Instant.empty())
    weighing.time = record.Instant;
  else if (record.When)
    weighing.time = IsoInstant(*record.When);
  weighing.revision = record.Revision;
  return weighing;
}

WeighingsPage PageOf(const LogSnapshot& snapshot) {
  WeighingsPage page;
  page.more = snapshot.More;
  page.last = snapshot.Highest;
  for (const LogRecord& record : snapshot.Records) page.weighings.push_back(ToRecordedWeighing(record));
  return page;
}

}  // namespace scale

/*
 * Keeps a copy of what the display shows and turns its changes into a bounded, numbered queue of
 * events. A setter stores its value under mutex_ and calls NoteChangeLocked, which builds a fresh
 * report and pushes a "weight" event when it differs from the last one reported; Recorded pushes
 * its "weighing" without comparing. Readers pass EventsAfter the last number they have seen. A
 * reading turns stale by the clock alone, so a caller has to pair MillisecondsToStale with
 * Refresh. Methods ending in Locked expect the caller to hold mutex_.
 */
#include "output/integration/IntegrationHub.h"

#include <algorithm>

#include "output/integration/Json.h"

namespace scale {
namespace {

}  // namespace

std::string WeighingJson(const RecordedWeighing& weighing) {
  return JsonObject()
      .Add("section", weighing.section)
      .Add("number", int64_t{weighing.number})
      .Add("line", weighing.line)
      .Add("value", weighing.value)
      .Add("unit", weighing.unit)
      .Add("time", weighing.time)
      .Add("source", weighing.section)
      .Add("log", weighing.log)
      .Add("revision", int64_t{weighing.revision})
      .Text();
}

std::string ReadingJson(const ReadingReport& reading) {
  return JsonObject()
      .Add("text", reading.text)
      .Add("value", reading.value)
      .Add("unit", reading.unit)
      .Add("stable", reading.stable)
      .Add("zero", reading.zero)
      .Add("net", reading.net)
      .Add("tare_text", reading.tareText)
      .Add("source", reading.source)
      .Add("connected", reading.connected)
      .Add("age_ms", reading.ageMs ? std::optional<double>(static_cast<double>(*reading.ageMs))
                                   : std::nullopt)
      .Text();
}

IntegrationHub::IntegrationHub(std::function<int64_t()> now) : now_(std::move(now)) {
  panel_.LabelZero.clear();
  panel_.LabelNet.clear();
}

void IntegrationHub::ShowReading(const scale::Reading& reading) {
  std::lock_guard lock(mutex_);
  reading_ = reading;
  // Text that is not from the scale leaves the time alone, so the age goes on counting from the
  // last real reading.
  if (FromScale(reading)) lastReadingMs_ = now_();
  NoteChangeLocked();
}

void IntegrationHub::ReadingRenewed() {
  std::lock_guard lock(mutex_);
  if (!FromScale(reading_)) return;
  const int64_t now = now_();
  // Only a reading that had turned stale changes what is reported.
  const bool wasStale = !lastReadingMs_ || now - *lastReadingMs_ > StaleAfterMs;
  lastReadingMs_ = now;
  if (wasStale) NoteChangeLocked();
}

void IntegrationHub::SetCaption(Control control, const std::string& text) {
  std::lock_guard lock(mutex_);
  // Of the captions only SpeedButtonPRT (the source) and LabelNet (the tare text, while its status
  // bit is set) enter a report; another caption makes no event by itself.
  panel_.Caption(control) = text;
  NoteChangeLocked();
}

void IntegrationHub::ShowStatus(uint8_t status) {
  std::lock_guard lock(mutex_);
  status_ = status;
  NoteChangeLocked();
}

void IntegrationHub::ShowConnection(bool connected) {
  std::lock_guard lock(mutex_);
  switchedOn_ = connected;
  NoteChangeLocked();
}

void IntegrationHub::Recorded(const RecordedWeighing& weighing) {
  std::lock_guard lock(mutex_);
  PushLocked("weighing", WeighingJson(weighing), weighing);
}

ReadingReport IntegrationHub::ReadingLocked(int64_t now) const {
  ReadingReport reading;
  reading.text = PanelText(reading_);
  reading.source = panel_.SpeedButtonPRT;
  reading.stable = (status_ & StatusStable) != 0 || StableByItsOwnWord(reading_);
  reading.zero = (status_ & StatusZero) != 0;
  reading.net = (status_ & StatusNet) != 0;
  if (status_ & StatusTareText) reading.tareText = panel_.LabelNet;
  if (lastReadingMs_) reading.ageMs = now - *lastReadingMs_;
  // An age of exactly StaleAfterMs is still current. A reading that does not expire stays current
  // at any age.
  const bool current = (reading.ageMs && *reading.ageMs <= StaleAfterMs) || !Expires(reading_);
  reading.connected = switchedOn_ && FromScale(reading_) && current;
  if (!switchedOn_)
    reading.whyNotCurrent = "the display is not connected to a scale";
  else if (!FromScale(reading_))
    reading.whyNotCurrent = reading.text.empty() || reading_.State == ReadingState::Lost
                                ? "the scale does not answer"
                                : reading.text;
  else if (!current)
    reading.whyNotCurrent = reading.ageMs ? "no reading from the scale for " +
                                                std::to_string(*reading.ageMs / 1000) + " s"
                                          : "no reading from the scale yet";
  if (reading.connected)
    if (const auto weight = ReportedValue(reading_)) {
      reading.value = weight->value;
      reading.unit = weight->unit;
    }
  return reading;
}

void IntegrationHub::Refresh() {
  std::lock_guard lock(mutex_);
  NoteChangeLocked();
}

std::optional<int64_t> IntegrationHub::MillisecondsToStale() const {
  std::lock_guard lock(mutex_);
  const int64_t now = now_();
  // Turned stale since the last event: due now.
  if (ReportLocked(now) != lastReported_) return 0;
  if (!lastReadingMs_ || !ReadingLocked(now).connected || !Expires(reading_)) return std::nullopt;
  // One more than the lifetime, because a reading is stale only past it: with a reading at 1000
  // and the clock at 1200 this gives StaleAfterMs - 199, the moment the age becomes StaleAfterMs +
  // 1.
  return *lastReadingMs_ + StaleAfterMs + 1 - now;
}

void IntegrationHub::SetArrivalListener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  arrivalListener_ = std::move(listener);
}

ReadingReport IntegrationHub::Reading() const {
  std::lock_guard lock(mutex_);
  return ReadingLocked(now_());
}

ReadingReport IntegrationHub::ReportLocked(int64_t now) const {
  ReadingReport reading = ReadingLocked(now);
  // A running age would make each report differ from the last. Zero, not none, still tells a scale
  // that has given a reading from one that has not.
  if (reading.ageMs) reading.ageMs = 0;
  return reading;
}

void IntegrationHub::NoteChangeLocked() {
  // lastReported_ starts empty and equals no report, so the first call pushes an event.
  ReadingReport report = ReportLocked(now_());
  // Made into JSON only when it changed: a scale streaming one weight
  // costs a comparison, not a text.
  if (report == lastReported_) return;
  std::string json = ReadingJson(report);
  lastReported_ = std::move(report);
  PushLocked("weight", std::move(json));
}

void IntegrationHub::PushLocked(const char* name, std::string json, RecordedWeighing weighing) {
  // Numbers start at 1, so a reader passing 0 asks for everything kept.
  events_.push_back({++sequence_, name, std::move(json), std::move(weighing)});
  if (events_.size() > KeptEvents) events_.pop_front();
  arrived_.notify_all();
  if (arrivalListener_) arrivalListener_();
}

std::vector<IntegrationHub::Event> IntegrationHub::EventsAfter(
    uint64_t sequence, std::chrono::milliseconds wait, size_t most) const {
  std::unique_lock lock(mutex_);
  // The count at entry is compared, so a Wake from before this call does not end the wait. An
  // empty result can mean a timeout, a Wake or Close.
  const uint64_t wakes = wakes_;
  arrived_.wait_for(lock, wait, [&] { return closed_ || sequence_ > sequence || wakes_ != wakes; });
  // Sequence numbers run without gaps: the first newer one is found at once.
  std::vector<Event> newer;
  const uint64_t oldest = events_.empty() ? 0 : events_.front().sequence;
  // With 5 to 8 kept, a reader at 6 starts at index 2, event 7; one at 3 starts at index 0 and
  // misses event 4; one at 8 gets index 4, past the end.
  size_t at = sequence >= oldest ? static_cast<size_t>(sequence - oldest + 1) : 0;
  for (; at < events_.size() && newer.size() < most; ++at) newer.push_back(events_[at]);
  return newer;
}

uint64_t IntegrationHub::LastSequence() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

void IntegrationHub::Wake() {
  std::lock_guard lock(mutex_);
  ++wakes_;
  arrived_.notify_all();
}

void IntegrationHub::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  arrived_.notify_all();
}

}  // namespace scale

#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/PanelState.h"
#include "engine/Reading.h"

namespace scale {

// One record of the weighing log, as the integrations hand it on.
struct RecordedWeighing {
  std::string section;  // the source: a protocol's or a network scale's name
  int32_t number = 0;
  std::string line;
  std::optional<double> value;
  std::string unit;
  std::string time;  // ISO 8601 with the zone's offset; "" when not known
  std::string log;   // the identity of its log; "" for a log without one
  // Which version of the record: 1 when written, one more for each rewrite
  // of the same load; 0 for a record from before revisions.
  int32_t revision = 0;
};
// {"section", "number", "line", "value", "unit", "time", "source", "log",
// "revision"}.
std::string WeighingJson(const RecordedWeighing& weighing);

// A page of a log section's records.
struct WeighingsPage {
  std::vector<RecordedWeighing> weighings;  // rising numbers, each with its log's identity
  bool more = false;  // records follow the last one
  int32_t last = 0;   // the section's highest number
};

// The reading as the integrations report it: the text shown and its number,
// never a number that is no longer current.
struct ReadingReport {
  std::string text;
  std::optional<double> value;  // none while off, silent or without a number
  std::string unit;
  bool stable = false;
  bool zero = false;
  bool net = false;
  std::string tareText;
  std::string source;
  // Switched on, and the scale's reading is current: not the text of a
  // silent scale, not older than StaleAfterMs (unless it is a registration,
  // which stands until the next one).
  bool connected = false;
  std::string whyNotCurrent;  // while not connected: why, for a person to read
  std::optional<int64_t> ageMs;  // since the scale last gave a reading; none before the first

  bool operator==(const ReadingReport&) const = default;
};
std::string ReadingJson(const ReadingReport& reading);

// Gathers what the display shows and what it records for the local JSON
// interface and MQTT: the current reading, and a numbered stream of events
// (each change of the reading, each record written) that readers on any
// thread follow at their own pace. Writers never wait for readers.
class IntegrationHub {
 public:
  // A reading not renewed for this long is no longer current: the rule the
  // display's own panel follows, also for a display whose exchange is held up.
  static constexpr int64_t StaleAfterMs = ReadingLifetimeMs;
  static constexpr size_t KeptEvents = 1024;

  struct Event {
    uint64_t sequence;
    std::string name;  // "weight" or "weighing"
    std::string json;
    RecordedWeighing weighing;  // of a "weighing"
  };

  // Time in milliseconds.
  explicit IntegrationHub(std::function<int64_t()> now);

  // The display's effects, from any thread.
  void ShowReading(const scale::Reading& reading);
  // The scale gave the reading shown again.
  void ReadingRenewed();
  void SetCaption(Control control, const std::string& text);
  void ShowStatus(uint8_t status);
  void ShowConnection(bool connected);
  // A record the weighing log wrote.
  void Recorded(const RecordedWeighing& weighing);

  // The reading turns stale with time alone: this makes the event of that
  // change. Call it when MillisecondsToStale() has passed.
  void Refresh();
  // How long until time alone changes the reading (it turns stale); 0
  // when it has and Refresh is due; none when time changes nothing.
  std::optional<int64_t> MillisecondsToStale() const;

  ReadingReport Reading() const;
  // The events after `sequence`, oldest first, at most `most` of them;
  // waits up to `wait` while there are none. A reader that fell more than
  // KeptEvents behind goes on from the oldest kept.
  std::vector<Event> EventsAfter(uint64_t sequence, std::chrono::milliseconds wait,
                                 size_t most = KeptEvents) const;
  uint64_t LastSequence() const;
  // Ends the waits of EventsAfter now, as an event would, without one: a
  // reader waits for more than the hub's events.
  void Wake();
  // Told of every new event, under the hub's lock: it must not wait or call
  // the hub. Set it before any thread uses the hub.
  void SetArrivalListener(std::function<void()> listener);
  // Wakes every waiting reader; from then on EventsAfter never waits.
  void Close();

 private:
  ReadingReport ReadingLocked(int64_t now) const;
  // The reading as its events tell it: without its age.
  ReadingReport ReportLocked(int64_t now) const;
  void NoteChangeLocked();
  void PushLocked(const char* name, std::string json, RecordedWeighing weighing = {});

  std::function<int64_t()> now_;
  std::function<void()> arrivalListener_;
  // Taken inside the publication lock (the hub is fed as a front end).
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  PanelState panel_;
  uint8_t status_ = 0;
  bool switchedOn_ = false;
  scale::Reading reading_;
  std::optional<int64_t> lastReadingMs_;
  std::optional<ReadingReport> lastReported_;  // of the last reading event
  std::deque<Event> events_;
  uint64_t sequence_ = 0;
  uint64_t wakes_ = 0;
  bool closed_ = false;
};

}  // namespace scale

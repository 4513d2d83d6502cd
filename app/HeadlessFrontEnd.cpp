/*
 * Front-end calls become closures that hold copies of their arguments and wait in a queue under a
 * mutex. RunPending takes them out and runs them on its own thread, where they update panel_, and
 * PrintChanges turns its differences from printed_ into lines of output_. WriteOutput then hands
 * those to the descriptor in pieces. Messages go to stderr instead and bypass output_.
 */
#include "app/HeadlessFrontEnd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace scale {
namespace {

constexpr size_t MaxUnwrittenOutput = 1 << 20;

// What a label shows: its caption while visible, nothing while hidden.
std::string ShownLabel(const std::string& caption, bool visible) {
  return visible ? caption : std::string();
}

PanelState BlankPanel() {
  PanelState blank;
  blank.PanelScale.clear();
  blank.LabelZero.clear();
  blank.LabelNet.clear();
  return blank;
}

}  // namespace

HeadlessFrontEnd::HeadlessFrontEnd(int outFd)
    : outFd_(outFd),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      panel_(BlankPanel()),
      printed_(BlankPanel()) {}

// outFd_ stays open, since it came from the caller; only the eventfd was made here.
HeadlessFrontEnd::~HeadlessFrontEnd() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

void HeadlessFrontEnd::Queue(std::function<void()> effect) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(effect));
  }
  // Written after the effect is in the queue, so a thread woken by it finds the effect there.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

void HeadlessFrontEnd::RunPending() {
  uint64_t count = 0;
  // The counter is cleared before the queue is emptied. An effect queued after the last look
  // raises it again, whereas clearing it afterwards could swallow that wake-up and leave the
  // effect waiting.
  [[maybe_unused]] const ssize_t drained = read(wakeFd_, &count, sizeof count);
  for (;;) {
    std::function<void()> effect;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return;
      effect = std::move(pending_.front());
      pending_.pop_front();
    }
    // Run without the lock, so an effect may itself queue another and other threads can queue
    // meanwhile.
    effect();
  }
}

void HeadlessFrontEnd::ShowReading(const Reading& reading) {
  Queue([this, reading] {
    panel_.PanelScale = PanelText(reading);
    PrintChanges();
  });
}

void HeadlessFrontEnd::SetCaption(Control control, const std::string& text) {
  Queue([this, control, text] {
    panel_.Caption(control) = text;
    PrintChanges();
  });
}

void HeadlessFrontEnd::ShowStatus(uint8_t status) {
  Queue([this, status] {
    panel_.ApplyStatus(status);
    PrintChanges();
  });
}

void HeadlessFrontEnd::SetScaleList(const std::vector<std::string>& items) {
  Queue([this, items] {
    for (const std::string& item : items) PrintLine("ListBox_IP_Addr", item);
  });
}

void HeadlessFrontEnd::ShowMessage(const std::string& caption, const std::string& text,
                                   const std::string& detail) {
  Queue([caption, text, detail] {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
  });
}

void HeadlessFrontEnd::PrintChanges() {
  if (panel_.PanelScale != printed_.PanelScale) PrintLine("Panel_Scale", panel_.PanelScale);
  // Compared as shown, not as stored: a new caption on a hidden label prints nothing, and hiding a
  // label that showed a text prints its name with an empty text.
  const std::string zero = ShownLabel(panel_.LabelZero, panel_.LabelZeroVisible);
  if (zero != ShownLabel(printed_.LabelZero, printed_.LabelZeroVisible))
    PrintLine("Label_Zero", zero);
  const std::string net = ShownLabel(panel_.LabelNet, panel_.LabelNetVisible);
  if (net != ShownLabel(printed_.LabelNet, printed_.LabelNetVisible)) PrintLine("Label_Net", net);
  if (panel_.SpeedButtonPRT != printed_.SpeedButtonPRT)
    PrintLine("SpeedButton_PRT", panel_.SpeedButtonPRT);
  printed_ = panel_;
}

void HeadlessFrontEnd::PrintLine(const char* name, const std::string& text) {
  if (outFd_ < 0) return;
  output_ += std::string(name) + "\t" + text + "\n";
  if (output_.size() <= MaxUnwrittenOutput) return;
  // Nobody reads: keep the newest lines, from a line start.
  const size_t cut = output_.find('\n', output_.size() - MaxUnwrittenOutput);
  // With 1048600 bytes held, the search starts at offset 24 and everything up to and including the
  // first newline from there goes.
  output_.erase(0, cut == std::string::npos ? output_.size() : cut + 1);
}

void HeadlessFrontEnd::WriteOutput() {
  if (output_.empty() || outFd_ < 0) return;
  // At most one pipe buffer: a pipe that reports room takes it without waiting.
  const ssize_t written = write(outFd_, output_.data(), std::min<size_t>(output_.size(), 4096));
  if (written > 0) {
    // A short write is normal: only the bytes taken leave, and the rest waits for the next call.
    output_.erase(0, static_cast<size_t>(written));
  } else if (written < 0 && errno == EPIPE) {
    // The reader is gone: nothing more is printed.
    outFd_ = -1;
    output_.clear();
  }
}

}  // namespace scale

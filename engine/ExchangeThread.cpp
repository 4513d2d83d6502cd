#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>


#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/WeighingOutput.h"
#include "links/NetLink.h"
#include "links/SerialLink.h"

namespace scale {

std::atomic<bool> FirstPass{false};
std::atomic<TimerNumber> PollTimer{0};
std::atomic<TimerNumber> SilenceTimer{0};
std::atomic<TimerNumber> NetTimer{0};
std::atomic<TimerNumber> ProtocolTimer{0};

namespace {

// The lowest ordinary priority: the thread yields to everything else but is
// not starved as an idle-class thread is while other programs keep the
// processors busy.
void LowerThisThreadsPriority() {
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

}  // namespace

TExchangeThread::TExchangeThread() {
  std::future<void> ready = timersMade_.get_future();
  thread_ = std::thread([this] {
    LowerThisThreadsPriority();
    TimersReset();
    PollTimer = TimerNew(250);
    SilenceTimer = TimerNew(20000);
    NetTimer = TimerNew(500);
    ProtocolTimer = TimerNew(30000);
    ShowStatus(0);
    TimerTrigger(ProtocolTimer);
    TimerTrigger(SilenceTimer);
    LogFileName();
    FirstPass = true;
    timersMade_.set_value();
    Execute();
  });
  ready.wait();
}

TExchangeThread::~TExchangeThread() {
  Terminate();
  if (thread_.joinable()) thread_.join();
}

void TExchangeThread::Terminate() { terminated_ = true; }

bool TExchangeThread::Terminated() const { return terminated_.load(); }

void TExchangeThread::Execute() {
  MainWindowFields& window = SlaceDlg();
  while (!Terminated()) {
    if (!window.Connected) {
      ComClose();
      NetClose();
      TcpClose();
      TimerFree(PollTimer);
      TimerFree(SilenceTimer);
      TimerFree(NetTimer);
      TimerFree(ProtocolTimer);
      return;
    }
    if (window.PortNo == EthernetPortNo)
      NetExchange();
    else
      SerialExchange();
    FirstPass = false;
  }
}

}  // namespace scale

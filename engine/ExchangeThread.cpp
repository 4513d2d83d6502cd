#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/WeighingOutput.h"
#include "links/ExchangePause.h"
#include "links/NetLink.h"
#include "links/SerialLink.h"

namespace scale {

void MakeExchangeTimers() {
  TimersReset();
  PollTimer = TimerNew(250);
  SilenceTimer = TimerNew(20000);
  NetTimer = TimerNew(500);
  ProtocolTimer = TimerNew(30000);
  ReadingTimer = TimerNew(ReadingLifetimeMs);
}

TExchangeThread::TExchangeThread() {
  std::future<void> ready = timersMade_.get_future();
  thread_ = std::thread([this] { Run(); });
  ready.wait();
}

void TExchangeThread::Run() {
  bool prepared = false;
  try {
    MakeExchangeTimers();
    ShowStatus(0);
    TriggerProtocolChange();
    LogFileName();
    FirstPass = true;
    prepared = true;
    timersMade_.set_value();
    Execute();
  } catch (const std::exception& failure) {
    EndAfterFailure(failure.what());
  } catch (...) {
    EndAfterFailure("");
  }
  if (!prepared) timersMade_.set_value();
}

// Whatever escaped a pass ends this thread's run, never the process: the
// links are let go and the user is told once.
void TExchangeThread::EndAfterFailure(const std::string& what) {
  try {
    ComClose();
    TcpClose();
    NetClose();
    ShowMessage("Нет соединения", "Обмен с весами остановлен из-за внутренней ошибки",
                what.empty() ? std::string("неизвестная ошибка") : what);
  } catch (...) {
    // Nothing more can be done here; the thread ends all the same.
  }
}

TExchangeThread::~TExchangeThread() {
  Terminate();
  HurryExchange hurry;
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
      TimerFree(ReadingTimer);
      return;
    }
    if (window.PortNo == EthernetPortNo)
      NetExchange();
    else
      SerialExchange();
    LoseSilentReading();
    FirstPass = false;
  }
  // Switching off closes the links without waiting for this thread, so a
  // pass under way may have opened the stream again: what the thread
  // opened does not outlive it once the display is off.
  if (!window.Connected) TcpClose();
}

}  // namespace scale

#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/WeighingOutput.h"
#include "links/SerialLink.h"

namespace scale {

class TExchangeThread;

// The connection state that the main window owns and the exchange reads.
// Every field shared with the exchange thread is atomic; ExchangeThread is
// touched only by the user-interface thread.
struct MainWindowFields {
  MainWindowFields();
  ~MainWindowFields();
  MainWindowFields(const MainWindowFields&) = delete;
  MainWindowFields& operator=(const MainWindowFields&) = delete;

  std::unique_ptr<TExchangeThread> ExchangeThread;
  std::atomic<uint8_t> PortNo{0};
  std::atomic<bool> Connected{false};
  std::atomic<bool> UseSavedProtocol{false};
  std::atomic<bool> FullScreen{false};
  std::atomic<bool> LabelOff{false};
  std::atomic<uint8_t> Command{0};     // 14 zero, 13 tare, 0 none
  std::atomic<int32_t> EmulKey{0};
  std::atomic<int32_t> KeyPause{DefaultKeyPauseMs};  // Key_Pause, milliseconds
  std::atomic<int32_t> EDisplayOn{0};
  std::atomic<int32_t> EDisplayTop{0};
  std::atomic<int32_t> EDisplayLeft{0};

  // Visibility of the controls the exchange thread asks about. The
  // notification area follows the front end; the scale list follows
  // ShowNetControls at the moment it is called, before the front end has
  // carried it out, so that the exchange never sees an older state.
  std::atomic<bool> TrayIconVisible{false};
  std::atomic<bool> ScaleListVisible{false};
};

// The one main window's fields.
MainWindowFields& SlaceDlg();

// Stops the exchange thread (waiting for it), then puts every field back as
// at program start. Nothing else may use the fields meanwhile.
void ResetMainWindowFields();

// Whether ShowNetControls(show) puts the network controls, the scale list
// among them, on screen: only for the network link, never in full screen.
bool NetControlsVisible(bool show);

}  // namespace scale

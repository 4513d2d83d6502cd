#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/Commands.h"
#include "engine/Connection.h"
#include "engine/Publication.h"
#include "output/WeighingLog.h"
#include "output/integration/Integrations.h"

namespace scale {

// The display's working core, as every front end drives it: the window and
// the headless loop. It installs the front end and the weighing log, runs
// the start-up, connects and disconnects, takes the user's choices and
// settings, and stops everything in order. The front end starts the
// keyboard emulation that the log types through.
//
// Threads: every call runs on the front end's user-interface thread, the
// one that carries out the FrontEnd effects; the exchange thread reaches the
// front end only through those queued effects. No call waits for the
// exchange thread longer than the end of one of its passes.
class Station {
 public:
  explicit Station(FrontEnd& frontEnd);
  // Stop(), then the front end and the log are uninstalled.
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // The first showing: settings, probing of COM1-128 and the network link,
  // the port list and the saved port; arms the automatic connection of the
  // first tick. Runs once; later calls do nothing.
  void Start();
  const PortList& Ports() const { return ports_; }
  // At least one port was found (the port list is enabled).
  bool PortFound() const { return !ports_.Entries.empty(); }
  // At least one serial port was found.
  bool SerialPortFound() const;
  // What Panel_COM shows: the chosen port, or "Недоступно" without any.
  const std::string& PortText() const { return portText_; }
  // The chosen port is the network link.
  bool NetworkLinkChosen() const;
  // The protocol in use shows the scale's own state text in place of the
  // indicators, which then take a smaller font.
  bool TextIndicators() const;

  // One tick of the start-up timer, every 10 s: the automatic connection
  // once, then the protocol cycle or the search for the scale of the
  // earlier run. True when the window is now to go to the notification
  // area (Start_Tray, at the automatic connection).
  bool Tick();

  // The connect button: switches on when off, off when on.
  void ToggleConnection();
  bool Connected() const;
  // The choice of a port list entry; the port's text.
  const std::string& ChoosePort(int index);
  // The user acted before the first tick (opened the port list or the
  // settings panel): no automatic connection.
  void CancelAutomaticConnection();
  // The protocol button: the next serial protocol at once.
  void NextProtocol();
  // The zero and tare buttons, through the one command path of the window
  // and every interface: sent in place of the scale's next poll where its
  // protocol takes commands, else refused with the reason.
  CommandOutcome Zero();
  CommandOutcome Tare();

  // The network scale list, the search button and the port edit.
  void ChooseScale(int index);
  void SearchScales();
  void CommitNetPort(const std::string& text);
  // The UDP port the port edit shows.
  int32_t NetPortNumber() const;
  // The window's commit of its port edit, run by a search after its request.
  void SetPortEditCommit(std::function<void()> commit);

  // The settings the panels change; each is written to the settings file.
  void SetEmulKey(int32_t mode);
  int32_t EmulKey() const;
  void SetPopupWanted(bool wanted);
  bool PopupWanted() const;
  // Full-screen mode: a larger weight panel without the zero and tare
  // buttons and the network controls.
  void SetFullScreen(bool on);
  bool FullScreen() const;
  // The Label_Off setting: the maker's group box stays hidden.
  bool LabelOff() const;
  // Whether the network controls are on screen when the exchange asks to
  // show them (never in full screen).
  bool NetControlsVisible(bool show) const;
  // What the exchange asks of the window: whether it sits in the
  // notification area (the pop-up is shown only then).
  void SetInNotificationArea(bool inArea);

  // The local JSON interface and MQTT, when the settings switch them on
  // (started by Start); nullptr otherwise.
  Integrations* integrations() { return integrations_.get(); }

  // Switches the exchange off, waits for the exchange thread, closes the port
  // and the sockets, stops the integrations and writes the records still
  // pending. Later calls do nothing.
  void Stop();

 private:
  void StartIntegrations();

  FrontEnd& frontEnd_;
  WeighingLog log_;
  std::unique_ptr<Integrations> integrations_;
  PortList ports_;
  std::string portText_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace scale

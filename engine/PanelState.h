#pragma once
#include <cstdint>
#include <string>

namespace scale {

// Status bits of a reading, as ShowStatus takes them.
inline constexpr uint8_t StatusStable = 0x80;
inline constexpr uint8_t StatusZero = 0x40;
inline constexpr uint8_t StatusNet = 0x20;
inline constexpr uint8_t StatusTareText = 0x01;

// The controls whose captions the engine writes.
enum class Control { Panel_Scale, Label_Zero, Label_Net, SpeedButton_PRT };

// What the weight panel shows: the captions and the indicators' visibility.
// The engine keeps one as the copy of every text it gave; front ends use the
// same rules to show it.
struct PanelState {
  std::string PanelScale;
  std::string LabelZero;
  std::string LabelNet;
  std::string SpeedButtonPRT;
  bool LabelZeroVisible = true;
  bool LabelNetVisible = true;

  std::string& Caption(Control control);
  const std::string& Caption(Control control) const;
  // Sets the indicators from a status byte: captions are only ever written
  // here, never cleared.
  void ApplyStatus(uint8_t status);

  bool operator==(const PanelState&) const = default;
};

}  // namespace scale

/*
 * Maps controls to their caption texts and turns a reading's status byte into indicator texts and
 * visibility.
 */
#include "engine/PanelState.h"

namespace scale {

std::string& PanelState::Caption(Control control) {
  switch (control) {
    case Control::Label_Zero: return LabelZero;
    case Control::Label_Net: return LabelNet;
    case Control::SpeedButton_PRT: return SpeedButtonPRT;
    case Control::Panel_Scale: break;
  }
  return PanelScale;
}

const std::string& PanelState::Caption(Control control) const {
  return const_cast<PanelState*>(this)->Caption(control);
}

void PanelState::ApplyStatus(uint8_t status) {
  if (status & StatusStable) LabelZero = "STAB";
  // Tested after the stable bit so that zero wins: 0xC0 shows ">0<".
  if (status & StatusZero) LabelZero = ">0<";
  LabelZeroVisible = (status & (StatusStable | StatusZero)) != 0;
  // With StatusTareText set, the caption already there is kept.
  if (!(status & StatusTareText)) LabelNet = "NET";
  LabelNetVisible = (status & StatusNet) != 0;
}

}  // namespace scale

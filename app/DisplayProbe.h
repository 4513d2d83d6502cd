#pragma once
#include <string>

namespace scale {

// Why no window can be shown here ("" when one can): no display named in the
// environment, or an X display that does not answer. QT_QPA_PLATFORM, when
// set, is the user's own choice and is taken as it is.
std::string NoDisplayReason();

}  // namespace scale

#pragma once

namespace scale {

// Runs the display without a window until SIGINT or SIGTERM; the exit status.
int RunHeadless();

}  // namespace scale

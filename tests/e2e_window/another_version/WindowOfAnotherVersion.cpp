// A window module as another version of scale-display builds it: the
// program must refuse it before anything in it runs.
#include "app/WindowModule.h"

extern "C" const scale::WindowModule scale_display_window{"0.0.0", nullptr};

/*
 * Sets the display's locale and the settings path before fuzzing.
 */
#include "FuzzSetup.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/Format.h"
#include "base/Settings.h"

namespace scale::fuzz {

void PrepareEngine() {
  UseDisplayLocale("ru_RU.UTF-8");
  char folder[] = "/tmp/scale-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  // Only the name is needed: with its folder gone, the file cannot be created.
  rmdir(folder);
  SetSettingsFileName(std::string(folder) + "/scale-display.ini");
}

}  // namespace scale::fuzz

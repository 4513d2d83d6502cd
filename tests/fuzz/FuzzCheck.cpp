/*
 * Points the settings at a path inside a folder just removed.
 */
#include "FuzzCheck.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "base/Settings.h"

namespace scale::fuzz {

void UseNoSettingsFile() {
  char folder[] = "/tmp/scale-fuzz-XXXXXX";
  // mkdtemp writes the unique name into the array itself.
  if (mkdtemp(folder) == nullptr) std::abort();
  rmdir(folder);
  SetSettingsFileName(std::string(folder) + "/scale-display.ini");
}

}  // namespace scale::fuzz

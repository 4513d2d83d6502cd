#include "app/WindowModule.h"

#if SCALE_WINDOW
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "app/DisplayProbe.h"
#endif

namespace scale {

#if SCALE_WINDOW
namespace {

// The folder of the running executable; "" when it cannot be told.
std::string ExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || length == static_cast<ssize_t>(sizeof path)) return "";
  const std::string executable(path, static_cast<size_t>(length));
  return executable.substr(0, executable.rfind('/'));
}

// Loaded with every symbol bound at once, so that a module that does not
// fit this executable fails here, with its reason, not halfway through.
const WindowModule* Load(const std::string& path, std::string& whyNot) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    whyNot = std::string("cannot load the window: ") + dlerror();
    return nullptr;
  }
  const auto* module = static_cast<const WindowModule*>(dlsym(handle, WindowModuleSymbol));
  if (!module) {
    whyNot = path + " is no window module of scale-display";
  } else if (std::strcmp(module->version, SCALE_DISPLAY_VERSION) != 0) {
    whyNot = path + " is the window of scale-display " + module->version + ", not of " +
             SCALE_DISPLAY_VERSION;
  } else {
    return module;  // loaded for the rest of the run
  }
  dlclose(handle);
  return nullptr;
}

}  // namespace

// Looked for beside the executable (a build folder, or a folder the program
// was copied into with its module), then in the library folder of the
// installation the executable is in: found from the executable's own place,
// so that any prefix (cmake --install --prefix, the package's /usr) holds.
const WindowModule* OpenWindow(std::string& whyNot) {
  whyNot = ChooseWindowPlatform();
  if (!whyNot.empty()) return nullptr;
  const std::string folder = ExecutableFolder();
  const std::string installed =
      std::filesystem::path(folder + "/" SCALE_WINDOW_MODULE_INSTALLED).lexically_normal();
  for (const std::string& place : {folder, installed}) {
    const std::string path = place + "/" SCALE_WINDOW_MODULE;
    if (access(path.c_str(), F_OK) == 0) return Load(path, whyNot);
  }
  whyNot = "the window (" SCALE_WINDOW_MODULE ") is neither beside the program nor in " +
           installed;
  return nullptr;
}
#else
const WindowModule* OpenWindow(std::string& whyNot) {
  whyNot = "built without a window";
  return nullptr;
}
#endif

}  // namespace scale

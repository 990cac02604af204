// Linux: dlopen of libkovlyn.so, and `err` exported from the executable
// (linked with -rdynamic) for the driver to find.
#include <dlfcn.h>

#include <cstdarg>

#include <fmt/format.h>

#include "driver.h"
#include "messages.h"

// The host's logging function, found by the driver among the program's
// exported symbols.
extern "C" __attribute__((visibility("default"))) void err(int category, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    kovhost::HostMessage(category, format, args);
    va_end(args);
}

namespace kovhost {

const char *DriverFileName() { return "libkovlyn.so"; }

KovMainFunction LoadDriver(const std::string &path, std::string &error)
{
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char *why = dlerror();
        error = why ? why : "dlopen failed";
        return nullptr;
    }
    void *entry = dlsym(module, "KovMain");
    if (entry == nullptr) {
        error = fmt::format("{} has no KovMain", path);
        dlclose(module);
        return nullptr;
    }
    return reinterpret_cast<KovMainFunction>(entry);
}

} // namespace kovhost

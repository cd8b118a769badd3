// The leak report's object-lines hook and the environment reading behind the census switch.
#include "imos/imleak.h"
#include "imos/imleakobjects.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<ImLeak_ObjectReport> g_objectReport{nullptr};

}  // namespace

void ImLeak_SetObjectReport(ImLeak_ObjectReport report) {
    g_objectReport.store(report, std::memory_order_release);
}

void ImLeak_WriteObjectReport() {
    if (const ImLeak_ObjectReport report = g_objectReport.load(std::memory_order_acquire))
        report();
}

int ImOs_EnvFlag(const char* name) {
    const char* value = std::getenv(name);
    return value && *value && std::strcmp(value, "0") != 0 ? 1 : 0;
}

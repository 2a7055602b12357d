#include "platform/Platform.h"

namespace nv {
namespace {
Platform* g_platform = nullptr;
}
Platform& platform() { return *g_platform; }
Platform* platformPointer() { return g_platform; }
void setPlatform(Platform* p) { g_platform = p; }
}  // namespace nv

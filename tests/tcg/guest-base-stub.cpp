// The user-mode layer owns guest_base; a test binary that does not pull that
// layer in gets this weak stand-in (the real definition wins when present).
#include <cstdint>

extern "C" {
__attribute__((weak)) uintptr_t guest_base = 0;
}

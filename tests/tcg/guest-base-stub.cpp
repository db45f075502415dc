// The user-mode layer owns guest_base; a test binary that does not pull that
// layer in gets this weak stand-in (the real definition wins when present).
extern "C" {
__attribute__((weak)) unsigned long guest_base = 0;
}

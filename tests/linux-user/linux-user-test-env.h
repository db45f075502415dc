// The guest space of the user-mode layer's tests: one reservation of the
// default size, page sizes as start-up sets them, one CPU with a task state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "guest-m68k/cpu-state.h"
#include "linux-user/loader.h"
#include "linux-user/task-state.h"

M68kCpuState *test_cpu();
LoadedImageInfo *test_image();
ProgramLoadRequest *test_request();

// Map a fresh anonymous guest range with the given protection and return its
// guest address.
uint32_t map_guest(uint32_t length, int prot);

std::string fixture_path(const std::string &name);

// The .long values of a compiled fixture, in source order.
std::vector<long long> fixture_longs(const std::string &name);

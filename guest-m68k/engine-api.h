// The engine services the guest CPU front end calls.
#pragma once

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "engine/frontend-hooks.h"
#include "engine/log-disassembly.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"

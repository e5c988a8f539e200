// Process-wide memory settings.
#pragma once

namespace platform {

// Keeps the allocator to one arena for all threads. The agent's loops spend
// their time waiting on the network, so they gain nothing from per-thread
// arenas, and each arena would keep its own dirty pages for months. Call once
// at start-up, before any thread starts.
void useOneMallocArena();

}  // namespace platform

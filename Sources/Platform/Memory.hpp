#pragma once

namespace Platform {

// Hands the allocator's free pages back to the system, from every thread's arena: a long-running
// process's resident size then follows the memory it holds rather than its earlier peaks.
void returnFreeMemory();

} // namespace Platform

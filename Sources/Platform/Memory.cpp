#include "Platform/Memory.hpp"

#include <malloc.h>

namespace Platform {

void returnFreeMemory() { ::malloc_trim(0); }

} // namespace Platform

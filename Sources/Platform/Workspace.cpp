#include "Platform/Workspace.hpp"

namespace Platform {

Workspace::~Workspace() = default;

} // namespace Platform

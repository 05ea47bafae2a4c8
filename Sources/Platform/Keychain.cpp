#include "Platform/Keychain.hpp"

namespace Platform {

Keychain::~Keychain() = default;

} // namespace Platform

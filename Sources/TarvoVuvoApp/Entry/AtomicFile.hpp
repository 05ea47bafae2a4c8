#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace TarvoVuvoApp {

// Replaces `target` with `bytes` so that it holds either its former content or all of the new one:
// a staging file beside it is written and flushed, renamed over the target, and the folder flushed.
// Throws Platform::SystemError (the staging file removed, the target untouched) when any step fails,
// for instance when the folder does not exist. The new file is created with `mode` (less the umask)
// and keeps it: 0600 for a file only its owner may read.
void replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0666);

} // namespace TarvoVuvoApp

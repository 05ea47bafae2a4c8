#pragma once

#include <filesystem>
#include <map>
#include <string>

// Digests of every regular file under a folder. Symbolic links are never followed and folders
// add nothing of their own, so two folders with the same files digest alike however the system
// lists them.
namespace ObserverResilience::FileDigests {

// Relative path ("<name>" at the top, "<folder>/<name>" below it) → lower-case hex SHA-256 of the
// file's bytes. A folder that cannot be opened at all gives an empty map, and so does a subfolder
// for its own entries; a failed attribute query or read of a file throws Platform::SystemError.
std::map<std::string, std::string> of(const std::filesystem::path& directory);

// SHA-256 of the lines "<path>:<digest>" of `of(directory)`, in ascending path order, joined by
// single line feeds without a final one. A folder without files gives the digest of empty input.
std::string combined(const std::filesystem::path& directory);

} // namespace ObserverResilience::FileDigests

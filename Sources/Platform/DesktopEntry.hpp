#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Desktop entry files (.desktop), as far as naming a running application needs them: its
// desktop-file id, its display name and the program it runs. Pure text functions; the reading of
// files and of /proc is the workspace's.
namespace Platform::DesktopEntry {

struct Entry {
    std::optional<std::string> name; // the untranslated "Name" of the [Desktop Entry] group
    std::optional<std::string> exec;

    bool operator==(const Entry&) const = default;
};

// The [Desktop Entry] group of a file; none when the file has no such group.
std::optional<Entry> parse(std::string_view contents);

// The desktop-file id of the file at `path`: its path below "<data dir>/applications/" with '/'
// read as '-' and without ".desktop"; else its file name without ".desktop". None for a path
// that does not end in ".desktop".
std::optional<std::string> fileID(std::string_view path, const std::vector<std::string>& dataDirectories);

// The file name of the program an Exec line starts, past "env" and its VAR=value words.
std::optional<std::string> execProgram(std::string_view exec);

// $XDG_DATA_HOME (else ~/.local/share) followed by $XDG_DATA_DIRS (else /usr/local/share,
// /usr/share); relative entries are ignored.
std::vector<std::string> dataDirectories(const char* dataHome, const char* dataDirs, const char* home);

} // namespace Platform::DesktopEntry

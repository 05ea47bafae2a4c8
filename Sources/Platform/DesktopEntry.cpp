#include "Platform/DesktopEntry.hpp"

#include <algorithm>

namespace Platform::DesktopEntry {

namespace {

constexpr std::string_view extension = ".desktop";

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The escapes a desktop entry string value may hold.
std::string unescape(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (std::size_t index = 0; index < value.size(); ++index) {
        if (value[index] != '\\' || index + 1 == value.size()) {
            result.push_back(value[index]);
            continue;
        }
        switch (value[++index]) {
        case 's': result.push_back(' '); break;
        case 'n': result.push_back('\n'); break;
        case 't': result.push_back('\t'); break;
        case 'r': result.push_back('\r'); break;
        default: result.push_back(value[index]); break;
        }
    }
    return result;
}

std::string_view baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Splits an Exec line into words, honouring double quotes and backslashes inside them.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> result;
    std::string current;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t index = 0; index < line.size(); ++index) {
        const char c = line[index];
        if (quoted) {
            if (c == '\\' && index + 1 < line.size()) {
                current.push_back(line[++index]);
            } else if (c == '"') {
                quoted = false;
            } else {
                current.push_back(c);
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inWord) result.push_back(std::move(current));
            current.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '"') {
            quoted = true;
        } else {
            current.push_back(c);
        }
    }
    if (inWord) result.push_back(std::move(current));
    return result;
}

} // namespace

std::optional<Entry> parse(std::string_view contents) {
    Entry entry;
    bool inGroup = false;
    bool found = false;
    while (!contents.empty()) {
        const auto end = contents.find('\n');
        auto line = trim(contents.substr(0, end));
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            found = found || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = trim(line.substr(0, equals));
        const auto value = trim(line.substr(equals + 1));
        // The first occurrence wins, as readers of the format do.
        if (key == "Name" && !entry.name) entry.name = unescape(value);
        if (key == "Exec" && !entry.exec) entry.exec = unescape(value);
    }
    if (!found) return std::nullopt;
    return entry;
}

std::optional<std::string> fileID(std::string_view path, const std::vector<std::string>& dataDirectories) {
    if (!path.ends_with(extension) || path.size() == extension.size()) return std::nullopt;
    for (const auto& directory : dataDirectories) {
        std::string prefix = directory;
        while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        prefix += "/applications/";
        if (!path.starts_with(prefix)) continue;
        std::string relative(path.substr(prefix.size(), path.size() - prefix.size() - extension.size()));
        if (relative.empty()) continue;
        for (auto& c : relative)
            if (c == '/') c = '-';
        return relative;
    }
    const auto name = baseName(path);
    if (name.size() <= extension.size()) return std::nullopt;
    return std::string(name.substr(0, name.size() - extension.size()));
}

std::optional<std::string> execProgram(std::string_view exec) {
    const auto parts = words(exec);
    std::size_t index = 0;
    if (index < parts.size() && baseName(parts[index]) == "env") {
        ++index;
        while (index < parts.size() && (parts[index].find('=') != std::string::npos || parts[index].starts_with("-")))
            ++index;
    }
    if (index >= parts.size()) return std::nullopt;
    const auto program = baseName(parts[index]);
    if (program.empty()) return std::nullopt;
    return std::string(program);
}

std::vector<std::string> dataDirectories(const char* dataHome, const char* dataDirs, const char* home) {
    std::vector<std::string> directories;
    if (dataHome != nullptr && dataHome[0] == '/') {
        directories.emplace_back(dataHome);
    } else if (home != nullptr && home[0] == '/') {
        directories.push_back(std::string(home) + "/.local/share");
    }
    const std::string_view list = dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(':', start), list.size());
        const auto entry = list.substr(start, end - start);
        if (!entry.empty() && entry.front() == '/') directories.emplace_back(entry);
        start = end + 1;
    }
    return directories;
}

} // namespace Platform::DesktopEntry

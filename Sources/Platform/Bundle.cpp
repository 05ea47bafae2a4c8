#include "Platform/Bundle.hpp"

#include <system_error>

#include "Platform/FileIO.hpp"
#include "Platform/JSON.hpp"

namespace Platform {

namespace {

std::shared_ptr<const JSON::Value> objectOrEmpty(const JSON::Value& info) {
    return std::make_shared<const JSON::Value>(info.is_object() ? info : JSON::Value::object());
}

JSON::Value readInfo(const std::filesystem::path& file) {
    const auto bytes = FileIO::readRegularFile(file, Bundle::maximumInfoFileSize, FileIO::Links::follow);
    if (!bytes) return JSON::Value::object();
    try {
        return JSON::parse(*bytes);
    } catch (const JSON::DecodingError&) {
        return JSON::Value::object();
    }
}

std::filesystem::path executableFolder() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path(error);
    return executable.parent_path();
}

} // namespace

Bundle::Bundle(std::filesystem::path path, const JSON::Value& info)
    : path_(std::move(path)), info_(objectOrEmpty(info)) {}

const Bundle& Bundle::main() {
    static const Bundle bundle = load(executableFolder());
    return bundle;
}

Bundle Bundle::load(const std::filesystem::path& folder) {
    return Bundle(folder, readInfo(folder / infoFileName));
}

std::optional<JSON::Value> Bundle::value(std::string_view key) const {
    const auto found = info_->find(key);
    if (found == info_->end()) return std::nullopt;
    return *found;
}

std::optional<std::string> Bundle::string(std::string_view key) const {
    const auto found = info_->find(key);
    if (found == info_->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> Bundle::boolean(std::string_view key) const {
    const auto found = info_->find(key);
    if (found == info_->end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

} // namespace Platform

#include "Platform/UserDefaults.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Error.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"

namespace Platform {

namespace {

// A suite file is a handful of small settings; anything larger is not ours and is not loaded.
constexpr std::size_t maximumSuiteFileSize = 4 * 1024 * 1024;
constexpr mode_t fileMode = 0600;
constexpr std::string_view stagingPrefix = ".pending-";

const JSON::WriteOptions suiteWriteOptions{
    .keys = JSON::KeyOrder::sorted,
    .slashes = JSON::Slashes::raw,
    .layout = JSON::Layout::pretty,
};

[[noreturn]] void throwSystemError(std::string step, int code = errno) { throw SystemError(std::move(step), code); }

// The change callbacks of one suite. Shared with the Observations, which may outlive the suite.
class ObserverRegistry {
public:
    struct Entry {
        std::function<void()> callback;
        std::atomic<bool> active{true};
    };

    UserDefaults::Observation add(const std::shared_ptr<ObserverRegistry>& self, std::string_view key,
                                  std::function<void()> callback) {
        auto entry = std::make_shared<Entry>();
        entry->callback = std::move(callback);
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            id = nextID_++;
            entries_[std::string(key)].emplace(id, entry);
        }
        std::weak_ptr<ObserverRegistry> weak = self;
        return UserDefaults::Observation([weak, entry, key = std::string(key), id] {
            entry->active = false;
            if (auto registry = weak.lock()) registry->remove(key, id);
        });
    }

    // Runs the callbacks of `key` on the calling thread, outside the lock.
    void notify(std::string_view key) const {
        std::vector<std::shared_ptr<Entry>> due;
        {
            std::lock_guard lock(mutex_);
            const auto found = entries_.find(std::string(key));
            if (found == entries_.end()) return;
            for (const auto& [id, entry] : found->second) due.push_back(entry);
        }
        for (const auto& entry : due) {
            if (entry->active) entry->callback();
        }
    }

private:
    void remove(const std::string& key, std::uint64_t id) {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(key);
        if (found == entries_.end()) return;
        found->second.erase(id);
        if (found->second.empty()) entries_.erase(found);
    }

    mutable std::mutex mutex_;
    std::uint64_t nextID_ = 1;
    std::map<std::string, std::map<std::uint64_t, std::shared_ptr<Entry>>, std::less<>> entries_;
};

// Throws the writer's EncodingError for a key or value that no suite file could hold (invalid
// UTF-8, a non-finite number), before anything is stored: one such value would make every later
// write of the suite fail.
void requireEncodable(std::string_view key, const JSON::Value& value) {
    auto probe = JSON::Value::object();
    probe[std::string(key)] = value;
    (void)JSON::write(probe);
}

// Stores `value` under `key` in `object`; null removes it.
void assign(JSON::Value& object, std::string_view key, const JSON::Value& value) {
    const std::string name(key);
    if (value.is_null()) {
        object.erase(name);
    } else {
        object[name] = value;
    }
}

// The suite file's bytes, or absent when it is missing, unreadable, too large or not a regular
// file.
std::optional<std::string> readSuiteFile(const std::filesystem::path& file) {
    const FileIO::Descriptor descriptor(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor) return std::nullopt;
    struct stat info {};
    if (::fstat(descriptor.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > maximumSuiteFileSize) {
        return std::nullopt;
    }
    std::string bytes;
    if (FileIO::readAll(descriptor.get(), bytes, maximumSuiteFileSize).status != FileIO::ReadResult::Status::complete) {
        return std::nullopt;
    }
    return bytes;
}

// The suite's object, or an empty one when the file is missing, unreadable, too large or not a
// JSON object.
JSON::Value loadSuite(const std::filesystem::path& file) {
    auto empty = JSON::Value::object();
    const auto bytes = readSuiteFile(file);
    if (!bytes) return empty;
    try {
        auto value = JSON::parse(*bytes);
        if (value.is_object()) return value;
    } catch (const JSON::DecodingError&) {
    }
    return empty;
}

// Durability: the new bytes are flushed in a private staging file before the rename puts them
// under the suite's name, and the folder is flushed after it. A crash before the rename leaves the
// previous file intact (plus a staging leftover); after it, the new one.
void replaceSuiteFile(const std::filesystem::path& file, std::string_view bytes) {
    auto folder = file.parent_path();
    if (folder.empty()) folder = ".";
    if (const int code = FileIO::createFolders(folder); code != 0) {
        throwSystemError("user defaults folder creation", code);
    }
    const auto staging = folder / (std::string(stagingPrefix) + UUID::random().uuidString());
    const int descriptor =
        ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
    if (descriptor < 0) throwSystemError("user defaults staging creation");
    try {
        if (const int code = FileIO::writeAll(descriptor, bytes); code != 0) {
            throwSystemError("user defaults staging write", code);
        }
        if (::fsync(descriptor) != 0) throwSystemError("user defaults staging flush");
    } catch (...) {
        ::close(descriptor);
        ::unlink(staging.c_str());
        throw;
    }
    if (::close(descriptor) != 0) {
        const int code = errno;
        ::unlink(staging.c_str());
        throwSystemError("user defaults staging flush", code);
    }
    if (::rename(staging.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(staging.c_str());
        throwSystemError("user defaults file replacement", code);
    }
    if (const int code = FileIO::synchronizeFolder(folder); code != 0) {
        throwSystemError("user defaults folder synchronization", code);
    }
}

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    throw std::runtime_error("The home folder of the user is unknown.");
}

} // namespace

// ---- Observation ------------------------------------------------------------------------------

UserDefaults::Observation::Observation(std::function<void()> cancel) noexcept : cancel_(std::move(cancel)) {}

UserDefaults::Observation::Observation(Observation&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}

UserDefaults::Observation& UserDefaults::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        reset();
        cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
}

UserDefaults::Observation::~Observation() { reset(); }

void UserDefaults::Observation::reset() noexcept {
    if (auto cancel = std::exchange(cancel_, {})) cancel();
}

// ---- UserDefaults -----------------------------------------------------------------------------

UserDefaults::~UserDefaults() = default;

void UserDefaults::remove(std::string_view key) { setValue(key, JSON::Value(nullptr)); }

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_boolean()) return std::nullopt;
    return stored->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    const auto stored = value(key);
    if (!stored) return std::nullopt;
    if (stored->is_number_unsigned()) {
        const auto unsignedValue = stored->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (!stored->is_number_integer()) return std::nullopt;
    return stored->get<std::int64_t>();
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_number()) return std::nullopt;
    return stored->get<double>();
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(stored->size());
    for (const auto& element : *stored) {
        if (!element.is_string()) return std::nullopt;
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

void UserDefaults::setString(std::string_view key, std::string_view value) { setValue(key, JSON::Value(std::string(value))); }

void UserDefaults::setBoolean(std::string_view key, bool value) { setValue(key, JSON::Value(value)); }

void UserDefaults::setInteger(std::string_view key, std::int64_t value) { setValue(key, JSON::Value(value)); }

void UserDefaults::setNumber(std::string_view key, double value) { setValue(key, JSON::Value(value)); }

void UserDefaults::setStringArray(std::string_view key, const std::vector<std::string>& value) {
    auto array = JSON::Value::array();
    for (const auto& text : value) array.push_back(text);
    setValue(key, array);
}

// ---- InMemoryUserDefaults ---------------------------------------------------------------------

struct InMemoryUserDefaults::State {
    mutable std::mutex mutex;
    JSON::Value values = JSON::Value::object();
    std::shared_ptr<ObserverRegistry> observers = std::make_shared<ObserverRegistry>();
};

InMemoryUserDefaults::InMemoryUserDefaults() : state_(std::make_shared<State>()) {}

InMemoryUserDefaults::~InMemoryUserDefaults() = default;

std::optional<JSON::Value> InMemoryUserDefaults::value(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->values.find(std::string(key));
    if (found == state_->values.end()) return std::nullopt;
    return *found;
}

void InMemoryUserDefaults::setValue(std::string_view key, const JSON::Value& value) {
    requireEncodable(key, value);
    {
        std::lock_guard lock(state_->mutex);
        assign(state_->values, key, value);
    }
    state_->observers->notify(key);
}

UserDefaults::Observation InMemoryUserDefaults::observe(std::string_view key, std::function<void()> callback) {
    return state_->observers->add(state_->observers, key, std::move(callback));
}

// ---- FileUserDefaults -------------------------------------------------------------------------

struct FileUserDefaults::State {
    std::filesystem::path file;
    // Held across the file replacement, so that writes reach the disk in the order they were made.
    mutable std::mutex mutex;
    JSON::Value values;
    std::shared_ptr<ObserverRegistry> observers = std::make_shared<ObserverRegistry>();
};

std::filesystem::path FileUserDefaults::suitePath(std::string_view suiteName) {
    if (suiteName.empty() || suiteName == "." || suiteName == ".." ||
        suiteName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        throw std::invalid_argument("A user defaults suite name must be one file name.");
    }
    std::filesystem::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        base = config;
    } else {
        base = homeFolder() / ".config";
    }
    return base / "tarvo" / (std::string(suiteName) + ".json");
}

FileUserDefaults::FileUserDefaults(std::filesystem::path file) : state_(std::make_shared<State>()) {
    state_->file = std::move(file);
    state_->values = loadSuite(state_->file);
}

FileUserDefaults::~FileUserDefaults() = default;

std::optional<JSON::Value> FileUserDefaults::value(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->values.find(std::string(key));
    if (found == state_->values.end()) return std::nullopt;
    return *found;
}

void FileUserDefaults::setValue(std::string_view key, const JSON::Value& value) {
    requireEncodable(key, value);
    std::exception_ptr failure;
    {
        std::lock_guard lock(state_->mutex);
        assign(state_->values, key, value);
        try {
            replaceSuiteFile(state_->file, JSON::write(state_->values, suiteWriteOptions));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The value changed in memory whatever the file's fate, so observers hear of it.
    state_->observers->notify(key);
    if (failure) std::rethrow_exception(failure);
}

UserDefaults::Observation FileUserDefaults::observe(std::string_view key, std::function<void()> callback) {
    return state_->observers->add(state_->observers, key, std::move(callback));
}

} // namespace Platform

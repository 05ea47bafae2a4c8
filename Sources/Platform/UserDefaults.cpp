#include "Platform/UserDefaults.hpp"

#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/Error.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Paths.hpp"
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

// `step` is a literal, so nothing allocates (and touches errno) before `code` is read.
[[noreturn]] void throwSystemError(const char* step, int code = errno) { throw SystemError(step, code); }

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

// What both stores keep: the suite's values and the callbacks of its keys.
struct Suite {
    std::optional<JSON::Value> value(std::string_view key) const {
        std::lock_guard lock(mutex);
        const auto found = values.find(std::string(key));
        if (found == values.end()) return std::nullopt;
        return *found;
    }

    UserDefaults::Observation observe(std::string_view key, std::function<void()> callback) {
        return observers->add(observers, key, std::move(callback));
    }

    mutable std::mutex mutex;
    JSON::Value values = JSON::Value::object();
    std::shared_ptr<ObserverRegistry> observers = std::make_shared<ObserverRegistry>();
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

// The suite's object, or an empty one when the file is missing, unreadable, too large, not a
// regular file or not a JSON object.
JSON::Value loadSuite(const std::filesystem::path& file) {
    auto empty = JSON::Value::object();
    const auto bytes = FileIO::readRegularFile(file, maximumSuiteFileSize, FileIO::Links::refuse);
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
    FileIO::Descriptor descriptor(
        ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode));
    if (!descriptor) throwSystemError("user defaults staging creation");
    try {
        if (const int code = FileIO::writeAll(descriptor.get(), bytes); code != 0) {
            throwSystemError("user defaults staging write", code);
        }
        if (::fsync(descriptor.get()) != 0) throwSystemError("user defaults staging flush");
        // Closed here rather than by the descriptor: a failed close may mean lost bytes.
        if (::close(descriptor.release()) != 0) throwSystemError("user defaults staging flush");
        if (::rename(staging.c_str(), file.c_str()) != 0) throwSystemError("user defaults file replacement");
    } catch (...) {
        ::unlink(staging.c_str());
        throw;
    }
    if (const int code = FileIO::synchronizeFolder(folder); code != 0) {
        throwSystemError("user defaults folder synchronization", code);
    }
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

struct InMemoryUserDefaults::State : Suite {};

InMemoryUserDefaults::InMemoryUserDefaults() : state_(std::make_shared<State>()) {}

InMemoryUserDefaults::~InMemoryUserDefaults() = default;

std::optional<JSON::Value> InMemoryUserDefaults::value(std::string_view key) const { return state_->value(key); }

void InMemoryUserDefaults::setValue(std::string_view key, const JSON::Value& value) {
    requireEncodable(key, value);
    {
        std::lock_guard lock(state_->mutex);
        assign(state_->values, key, value);
    }
    state_->observers->notify(key);
}

UserDefaults::Observation InMemoryUserDefaults::observe(std::string_view key, std::function<void()> callback) {
    return state_->observe(key, std::move(callback));
}

// ---- FileUserDefaults -------------------------------------------------------------------------

struct FileUserDefaults::State : Suite {
    std::filesystem::path file;
};

std::filesystem::path FileUserDefaults::suitePath(std::string_view suiteName) {
    if (suiteName.empty() || suiteName == "." || suiteName == ".." ||
        suiteName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        throw std::invalid_argument("A user defaults suite name must be one file name.");
    }
    return Paths::configuration(Paths::environmentVariable) / "tarvo" / (std::string(suiteName) + ".json");
}

FileUserDefaults::FileUserDefaults(std::filesystem::path file) : state_(std::make_shared<State>()) {
    state_->file = std::move(file);
    state_->values = loadSuite(state_->file);
}

FileUserDefaults::~FileUserDefaults() = default;

std::optional<JSON::Value> FileUserDefaults::value(std::string_view key) const { return state_->value(key); }

void FileUserDefaults::setValue(std::string_view key, const JSON::Value& value) {
    requireEncodable(key, value);
    std::exception_ptr failure;
    {
        // Held across the file replacement, so that writes reach the disk in the order they were made.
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
    return state_->observe(key, std::move(callback));
}

} // namespace Platform

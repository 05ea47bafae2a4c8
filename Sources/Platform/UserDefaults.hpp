#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/JSONValue.hpp"

namespace Platform {

// One suite of user defaults: JSON values under text keys.
//
// Thread-safe. A write is visible to every later read in the process at once; the change
// callbacks of the key run after the write, on the writer's thread, outside any lock. Typed
// reads answer absent when the key is missing or holds a value of another type.
class UserDefaults {
public:
    // Keeps one change callback registered: destroying or resetting it unregisters the callback,
    // after which it is not called again (a call already running may finish). Move-only.
    class [[nodiscard]] Observation {
    public:
        Observation() noexcept = default;
        explicit Observation(std::function<void()> cancel) noexcept;
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        ~Observation();
        void reset() noexcept;

    private:
        std::function<void()> cancel_;
    };

    virtual ~UserDefaults();

    virtual std::optional<JSON::Value> value(std::string_view key) const = 0;
    // Stores `value` under `key`; a null value removes the key. Throws JSON::EncodingError, storing
    // nothing, for a key or value that is not valid UTF-8 or holds a non-finite number.
    virtual void setValue(std::string_view key, const JSON::Value& value) = 0;
    void remove(std::string_view key);

    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    // A JSON array of texts; absent when any element is not a text.
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;

    void setString(std::string_view key, std::string_view value);
    void setBoolean(std::string_view key, bool value);
    void setInteger(std::string_view key, std::int64_t value);
    void setNumber(std::string_view key, double value);
    void setStringArray(std::string_view key, const std::vector<std::string>& value);

    // Calls `callback` after each write of `key`, until the subscription ends.
    virtual Observation observe(std::string_view key, std::function<void()> callback) = 0;
};

// In memory, for tests and for processes without a defaults file.
class InMemoryUserDefaults final : public UserDefaults {
public:
    InMemoryUserDefaults();
    ~InMemoryUserDefaults() override;

    std::optional<JSON::Value> value(std::string_view key) const override;
    void setValue(std::string_view key, const JSON::Value& value) override;
    Observation observe(std::string_view key, std::function<void()> callback) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One JSON object per suite in a file of its own, replaced atomically and durably (staging file,
// flush, rename, flush of the folder) at each write. A missing or unreadable file reads as an
// empty suite; an unreadable one is left in place until the first write replaces it.
class FileUserDefaults final : public UserDefaults {
public:
    // The file of a suite: `$XDG_CONFIG_HOME/tarvo/<suite>.json` (else `~/.config/tarvo/...`).
    // Throws std::invalid_argument for a suite name that is not a single file name.
    static std::filesystem::path suitePath(std::string_view suiteName);

    explicit FileUserDefaults(std::filesystem::path file);
    ~FileUserDefaults() override;

    std::optional<JSON::Value> value(std::string_view key) const override;
    // Throws Platform::SystemError when the file cannot be written; memory keeps the new value.
    void setValue(std::string_view key, const JSON::Value& value) override;
    Observation observe(std::string_view key, std::function<void()> callback) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace Platform

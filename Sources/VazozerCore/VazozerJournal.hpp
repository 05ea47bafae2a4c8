#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Error.hpp"
#include "Platform/UUID.hpp"
#include "VazozerCore/VazozerRecord.hpp"

namespace VazozerCore {

// The durable store of observations: one folder, one `<ID>.json` file per record, created once
// and never changed until clear(). No index, no state in memory, no lock: the folder is the
// journal, operations block on the caller's thread, and one process writes at a time.
//
// Durability: a record name appears only through a no-replace rename of a staging file
// (`.pending-<UUID>`) whose bytes were already flushed, and the folder is flushed after the
// rename, so a reader never sees a half-written record and a stored record survives power loss.
// A crash before the rename leaves only a staging file, which clear() removes.
//
// Failures other than JournalError are passed on as Platform::SystemError (the step and its
// errno) or as the JSON layer's EncodingError / DecodingError.
class VazozerJournal {
public:
    // Carries no message of its own; wording belongs to the callers.
    class JournalError : public Platform::Error {
    public:
        enum class Case { unsafeLocation, alreadyExists, writeFailed };

        explicit JournalError(Case kind);
        Case kind() const noexcept { return kind_; }
        std::string typeName() const override;

        friend bool operator==(const JournalError& a, const JournalError& b) { return a.kind_ == b.kind_; }

    private:
        Case kind_;
    };

    // Checks the folder (refusing a non-directory or a symbolic link), creates it and its
    // missing parents when absent, and sets it to mode 0700.
    explicit VazozerJournal(std::filesystem::path directory);

    const std::filesystem::path& directory() const noexcept { return directory_; }

    // The journal's bytes for a record: compact, keys sorted, "/" escaped, dates as
    // milliseconds since 1970. Touches no file.
    static std::string encode(const VazozerRecord& record);
    // A record from the journal's bytes; throws the JSON layer's DecodingError. Touches no file.
    static VazozerRecord decode(std::string_view bytes);
    // The id that a record file name (`<ID>.json`, either case) spells, or absent for any other name.
    static std::optional<Platform::UUID> recordID(std::string_view fileName);

    void append(const VazozerRecord& record) const;
    // Creates `<id>.json` holding exactly `bytes`, which are neither decoded nor checked against
    // the id. Throws alreadyExists when any entry has that name, writeFailed when the staging
    // file cannot be created. A SystemError for the step "journal folder synchronization" means
    // the record file is in place but its durability is not confirmed.
    void appendEncoded(std::string_view bytes, const Platform::UUID& id) const;
    // Reads and decodes `<id>.json`; the decoded id is not compared with the name.
    VazozerRecord read(const Platform::UUID& id) const;
    // Deletes record files, staging leftovers and the derived folders `.understanding-analyses`
    // and `.local-activity`; keeps every other entry and the folder itself. The first failed
    // deletion stops the clear; a later clear() completes it.
    void clear() const;

private:
    std::filesystem::path directory_;
};

} // namespace VazozerCore

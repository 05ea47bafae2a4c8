#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Error.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerRecord.hpp"

namespace UnderstandingCore {

struct VazozerJournalReadResult {
    std::vector<VazozerCore::VazozerRecord> records;          // by timestamp, then by upper-case id text
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics;  // one per kind of refused file, by code
};

// Reads a whole capture journal folder in one pass on the caller's thread, keeping no state and
// changing nothing on disk. A bad folder throws ReadError; a bad file inside it is skipped and
// counted under one "journal." diagnostic (the first check it fails), never thrown.
//
// Every open goes through descriptors and never follows a link in the last path component: the
// folder is resolved once and each record file is opened relative to it, non-blocking (a named
// pipe under a record name is refused, not waited on) and checked to be a regular file before any
// byte is read. Record files above maximumRecordBytes are refused unread, so one oversized or
// hostile file cannot exhaust memory.
class VazozerJournalReader {
public:
    // Carries no message of its own; callers word it.
    class ReadError : public Platform::Error {
    public:
        enum class Case { unsafeDirectory, directoryUnavailable, directoryListingFailed };

        explicit ReadError(Case kind);
        Case kind() const noexcept { return kind_; }
        std::string typeName() const override;

        friend bool operator==(const ReadError& a, const ReadError& b) { return a.kind_ == b.kind_; }

    private:
        Case kind_;
    };

    // A record of a few dozen blocks takes tens of kilobytes; this leaves room for very large
    // windows while bounding what one file can cost.
    static constexpr std::size_t maximumRecordBytes = std::size_t(64) * 1024 * 1024;

    VazozerJournalReader() = default;

    // Symbolic links in earlier components of the path are followed; a link or a non-directory in
    // the last one throws unsafeDirectory.
    VazozerJournalReadResult read(const std::filesystem::path& directory) const;
};

} // namespace UnderstandingCore

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionRecord.hpp"

namespace TarvoVuvoApp {

// "history.json" in the questions folder: read at launch, replaced as a whole and durably on save.
namespace LocalQuestionHistoryFile {

inline constexpr const char* folderName = ".local-questions";
inline constexpr const char* fileName = "history.json";
inline constexpr const char* auditFileName = "audit.jsonl";

struct Loaded {
    std::vector<LocalQuestionRecord> questions;
    std::int64_t omittedHistoryCount = 0;
    // The message for the user when the file was there and could not be used.
    std::optional<std::string> error;
};

// Nothing at the path (a dangling link included) gives an empty list. A file that cannot be used
// (not a regular file, over 262,144 bytes, undecodable, another version, over 20 records) gives an
// empty list and an error; a regular file is first moved aside as "history-unreadable-<time>.json"
// (0600) so that the next save does not destroy it.
Loaded load(const std::filesystem::path& folder, Platform::Date now);

// Keeps at most 20 records and 262,144 bytes, dropping the oldest ones from `questions` and
// counting them in `omittedHistoryCount`, then replaces the file atomically and durably.
// Throws QuestionFailure(historyLimit) when one record alone does not fit (nothing written),
// QuestionFailure(auditUnavailable) when the folder path is not a folder, or the file-system error.
void save(const std::filesystem::path& folder, std::vector<LocalQuestionRecord>& questions,
          std::int64_t& omittedHistoryCount);

} // namespace LocalQuestionHistoryFile

} // namespace TarvoVuvoApp

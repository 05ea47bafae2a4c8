#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <stdlib.h>

#include "ObserverResilience/DatedAdmissionError.hpp"
#include "ObserverResilience/DatedAdmissionJournal.hpp"
#include "ObserverResilience/PrivateAtomicFileError.hpp"

namespace DatedJournalTesting {

using namespace ObserverResilience;
using Case = DatedAdmissionError::Case;
using Mode = DatedAdmissionJournal::Mode;

inline Platform::Date iso(const char* text) { return Platform::Date::parseISO8601(text).value(); }
inline Platform::UUID uuid(const char* text) { return Platform::UUID::parse(text).value(); }

inline DatedBudgetPolicy parisPolicy(double daily = 5, double monthly = 60) {
    return DatedBudgetPolicy::make("Europe/Paris", daily, monthly);
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << bytes;
}

// Runs `body` and expects it to throw this dated-budget error.
template <class Body>
void expectDatedError(Body&& body, Case kind) {
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const DatedAdmissionError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
    }
}

// A temporary folder holding the journal folder "dated-budget".
class JournalFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "dated-journal-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        directory_ = root_ / "dated-budget";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::unique_ptr<DatedAdmissionJournal> open(Mode mode = Mode::readWriteCreating,
                                                const DatedBudgetPolicy& policy = parisPolicy(),
                                                std::optional<Platform::UUID> expected = std::nullopt,
                                                DatedAdmissionJournal::WriteHook hook = {}) {
        return std::make_unique<DatedAdmissionJournal>(directory_, policy, mode, expected, std::move(hook));
    }
    std::filesystem::path journalFile() const { return directory_ / "dated-admissions.json"; }
    std::filesystem::path lockFile() const { return directory_ / ".dated-admissions.lock"; }

    std::filesystem::path root_;
    std::filesystem::path directory_;
};

} // namespace DatedJournalTesting

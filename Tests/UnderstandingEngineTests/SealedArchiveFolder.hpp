#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"

namespace UnderstandingEngineTests {

// A fresh temporary folder for a store that keeps one sealed "memory.json" (a base64 payload and
// its sha256), with the reads and rewrites the corruption tests make of that file.
class SealedArchiveFolder : public ::testing::Test {
protected:
    // The store lives in `root`/`folderName`; `root` is named after `rootPrefix`.
    SealedArchiveFolder(std::string rootPrefix, std::string folderName)
        : rootPrefix_(std::move(rootPrefix)), folderName_(std::move(folderName)) {}

    void SetUp() override {
        root = std::filesystem::temp_directory_path() / (rootPrefix_ + Platform::UUID::random().uuidString());
        std::filesystem::create_directories(root);
        folder = root / folderName_;
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::string readArchive() const {
        std::ifstream stream(folder / "memory.json");
        std::stringstream buffer;
        buffer << stream.rdbuf();
        return buffer.str();
    }
    void writeArchive(const std::string& bytes) const { std::ofstream(folder / "memory.json", std::ios::trunc) << bytes; }
    // Rewrites the stored payload through `edit` and seals it with a correct digest.
    void editPayload(const std::function<void(Platform::JSON::Value&)>& edit) const {
        auto envelope = Platform::JSON::parse(readArchive());
        auto payload = Platform::JSON::parse(*Platform::base64Decode(envelope["payload"].get<std::string>()));
        edit(payload);
        const auto bytes = Platform::JSON::write(payload);
        envelope["payload"] = Platform::base64Encode(bytes);
        envelope["sha256"] = Platform::sha256Hex(bytes);
        writeArchive(Platform::JSON::write(envelope));
    }

    std::filesystem::path root;
    std::filesystem::path folder;

private:
    std::string rootPrefix_;
    std::string folderName_;
};

} // namespace UnderstandingEngineTests

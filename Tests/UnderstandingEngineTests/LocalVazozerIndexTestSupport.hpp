#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"

// A temporary index and small contexts of observed windows for the capture index tests.
namespace LocalVazozerIndexTesting {

using UnderstandingCore::ContextEvidence;
using UnderstandingCore::ContextEvidenceReference;
using UnderstandingCore::ContextObservation;
using UnderstandingCore::SessionContext;
using VazozerCore::VazozerStatus;

inline Platform::UUID id(int n) {
    Platform::UUID::Bytes bytes{};
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    bytes[0] = 0x5E;
    return Platform::UUID(bytes);
}

// One observed window: the texts it showed become its blocks, in order.
struct Seen {
    int event = 0;
    double time = 0;
    std::string app = "Editor";
    std::vector<std::string> texts;
    std::optional<std::string> title = std::nullopt;
    std::optional<std::string> url = std::nullopt;
    VazozerStatus status = VazozerStatus::captured;
    bool withSource = true;
};

// Each distinct text gets one pool entry, so equal windows give equal payloads.
inline SessionContext contextOf(const std::vector<Seen>& seen) {
    SessionContext context;
    context.id = id(9999);
    std::vector<std::string> pool;
    for (const auto& window : seen) {
        ContextObservation observation;
        observation.id = id(window.event);
        observation.timestamp = Platform::Date{window.time};
        observation.status = window.status;
        if (window.withSource) {
            observation.source = VazozerCore::VazozerSource{.processID = 7,
                                                            .appName = window.app,
                                                            .windowID = "w-" + window.app,
                                                            .windowTitle = window.title,
                                                            .documentURL = window.url};
            observation.snapshotRecordID = id(window.event);
            observation.snapshotTimestamp = Platform::Date{window.time};
            observation.isComplete = true;
        }
        for (const auto& text : window.texts) {
            auto found = std::find(pool.begin(), pool.end(), text);
            if (found == pool.end()) {
                pool.push_back(text);
                found = pool.end() - 1;
            }
            const auto evidenceID = "e" + std::to_string(found - pool.begin() + 1);
            observation.evidence.push_back(ContextEvidenceReference{
                .evidenceID = evidenceID, .blockIDs = {"b-" + text},
                .visibility = VazozerCore::TextVisibility::intersectsViewport});
        }
        context.observations.push_back(std::move(observation));
    }
    for (std::size_t i = 0; i < pool.size(); ++i) {
        context.evidence.push_back(ContextEvidence{.id = "e" + std::to_string(i + 1), .text = pool[i],
                                                   .role = "AXStaticText", .attribute = "AXValue"});
    }
    return context;
}

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("tarvo-index-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << bytes;
}

} // namespace LocalVazozerIndexTesting

// Costs of storing one observation: the journal's durable append against the bare sequence of
// system calls it cannot avoid, and the JSON encode/decode of a typical captured record.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Platform/UUID.hpp"
#include "VazozerCore/VazozerJournal.hpp"

namespace {

using namespace VazozerCore;

class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vazozer-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A captured record of a mail window: 40 blocks of 100-300 characters, mostly ASCII with some
// accented text and paths, as a reader typically returns them.
VazozerRecord typicalRecord() {
    static const std::vector<std::string> sentences = {
        "Thanks for sending the revised quarterly figures; the summary on page two still lists the old totals. ",
        "Could we move Thursday's review to 3 pm? The design team needs the morning for the prototype demo. ",
        "Le rendez-vous de vendredi est confirmé à 10 h, salle Éole, avec l'équipe de Lyon et le prestataire. ",
        "See https://intranet.example.org/projects/atlas/docs/roadmap for the current milestones and owners. ",
        "Reminder: expense reports for March are due by the 5th; attach receipts as PDF, not photos. ",
        "The build on main failed at step 'integration tests' after 14 minutes; the flaky test was retried twice. ",
    };
    VazozerSnapshot snapshot{
        .startedAt = Platform::Date::fromSecondsSince1970(1'718'000'000.125),
        .finishedAt = Platform::Date::fromSecondsSince1970(1'718'000'000.3125),
        .source = {.processID = 48'211, .bundleID = "org.example.Mail", .appName = "Mail", .windowID = "48211-0x3a00007",
                   .windowTitle = "Inbox — work@example.org (1,204 messages)",
                   .documentURL = "https://mail.example.org/u/0/#inbox/FMfcgzGxSbmnR",
                   .documentTitle = "Re: Q2 figures and Thursday review"},
        .diagnostics = {{.code = "limit.depth", .message = "Skipped subtrees deeper than the depth budget.", .count = 3}},
        .nodesVisited = 1'874,
        .isComplete = false,
    };
    for (int index = 0; index < 40; ++index) {
        std::string text;
        std::size_t length = 100 + static_cast<std::size_t>(index * 37 % 200);
        for (std::size_t part = index; text.size() < length; ++part) text += sentences[part % sentences.size()];
        while ((static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length; // keep whole characters
        text.resize(length);
        snapshot.blocks.push_back(TextBlock{
            .id = "0/2/" + std::to_string(index) + "/AXValue@0",
            .text = text,
            .kind = index % 7 == 0 ? TextKind::label : TextKind::reading,
            .role = index % 7 == 0 ? "AXHeading" : "AXStaticText",
            .attribute = "AXValue",
            .parentPath = "0/2/" + std::to_string(index),
            .visibility = index < 25 ? TextVisibility::intersectsViewport : TextVisibility::offscreen,
            .isFocused = false,
        });
    }
    return VazozerRecord{
        .id = Platform::UUID::random(),
        .timestamp = Platform::Date::fromSecondsSince1970(1'718'000'000.3130),
        .status = VazozerStatus::captured,
        .snapshot = snapshot,
        .diagnostics = snapshot.diagnostics,
    };
}

void journalAppendEncoded(benchmark::State& state) {
    const ScratchFolder scratch;
    const VazozerJournal journal(scratch.path() / "observations");
    const std::string bytes = VazozerJournal::encode(typicalRecord());
    for (auto _ : state) journal.appendEncoded(bytes, Platform::UUID::random());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(journalAppendEncoded)->UseRealTime();

// The floor: exclusive staging file, write, fsync, close, rename, folder fsync, with the folder
// held open and no checks.
void bareDurableWriteBaseline(benchmark::State& state) {
    const ScratchFolder scratch;
    const std::string bytes = VazozerJournal::encode(typicalRecord());
    const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        state.SkipWithError("cannot open the scratch folder");
        return;
    }
    for (auto _ : state) {
        const std::string staging = ".pending-" + Platform::UUID::random().uuidString();
        const std::string final = Platform::UUID::random().uuidString() + ".json";
        const int file = ::openat(folder, staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const bool ok = file >= 0 && ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                        ::fsync(file) == 0 && ::close(file) == 0 &&
                        ::renameat(folder, staging.c_str(), folder, final.c_str()) == 0 && ::fsync(folder) == 0;
        if (!ok) {
            state.SkipWithError("a system call failed");
            break;
        }
    }
    ::close(folder);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(bareDurableWriteBaseline)->UseRealTime();

void journalEncode(benchmark::State& state) {
    const auto record = typicalRecord();
    std::size_t size = 0;
    for (auto _ : state) {
        const auto bytes = VazozerJournal::encode(record);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(journalEncode);

void journalDecode(benchmark::State& state) {
    const std::string bytes = VazozerJournal::encode(typicalRecord());
    for (auto _ : state) {
        auto record = VazozerJournal::decode(bytes);
        benchmark::DoNotOptimize(record.snapshot);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(journalDecode);

} // namespace

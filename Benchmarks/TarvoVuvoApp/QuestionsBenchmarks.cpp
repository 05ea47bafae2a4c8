// The disk work of one question: one cost audit append beside a bare write and fsync, and the
// history save (20 records, about 256 KiB) beside a bare durable replacement of the same bytes.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionHistoryFile.hpp"
#include "TarvoVuvoApp/Questions/QuestionAuditSink.hpp"

namespace {

using namespace TarvoVuvoApp;
namespace fs = std::filesystem;

struct Folder {
    fs::path root = fs::temp_directory_path() / ("question-bench-" + Platform::UUID::random().lowercased());
    fs::path folder = root / LocalQuestionHistoryFile::folderName;
    Folder() { QuestionAuditSink::prepareDirectory(folder); }
    ~Folder() { fs::remove_all(root); }
};

std::vector<LocalQuestionAdmission> twoAdmissions() {
    return {{Platform::UUID::random(), 1, 25'000, LocalQuestionAdmission::State::admitted, 12'300},
            {Platform::UUID::random(), 2, 20'000, LocalQuestionAdmission::State::refusedByGate, std::nullopt}};
}

void BM_AuditAppend(benchmark::State& state) {
    Folder folder;
    QuestionAuditSink sink(folder.folder / LocalQuestionHistoryFile::auditFileName, Platform::UUID::random(),
                           Platform::Date::fromSecondsSince1970(1'773'144'000));
    const auto admissions = twoAdmissions();
    for (auto _ : state) sink.recordAdmissions(admissions);
    if (sink.unavailable()) state.SkipWithError("audit unavailable");
}
BENCHMARK(BM_AuditAppend)->Unit(benchmark::kMicrosecond);

void BM_BareWriteAndSync(benchmark::State& state) {
    Folder folder;
    const auto path = folder.folder / "bare.jsonl";
    const std::string line(260, 'x');
    for (auto _ : state) {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(::write(descriptor, line.data(), line.size()));
        ::fsync(descriptor);
        ::close(descriptor);
    }
}
BENCHMARK(BM_BareWriteAndSync)->Unit(benchmark::kMicrosecond);

std::vector<LocalQuestionRecord> twentyRecords() {
    std::vector<LocalQuestionRecord> records;
    for (int index = 0; index < 20; ++index) {
        LocalQuestionRecord record;
        record.id = Platform::UUID::random();
        record.question = "What did I read about the delivery " + std::to_string(index) + "?";
        record.statements.push_back({std::string(12'000, 's'), {"a1"}});
        record.admissions = twoAdmissions();
        record.gateConsulted = true;
        records.push_back(std::move(record));
    }
    return records;
}

void BM_HistorySave(benchmark::State& state) {
    Folder folder;
    auto records = twentyRecords();
    std::int64_t omitted = 0;
    for (auto _ : state) LocalQuestionHistoryFile::save(folder.folder, records, omitted);
    state.counters["records"] = static_cast<double>(records.size());
}
BENCHMARK(BM_HistorySave)->Unit(benchmark::kMicrosecond);

void BM_BareDurableWrite(benchmark::State& state) {
    Folder folder;
    LocalQuestionHistoryArchive archive;
    archive.questions = twentyRecords();
    const auto bytes = archive.encoded();
    ObserverResilience::PrivateAtomicDirectory directory(folder.folder, false, false);
    for (auto _ : state) directory.write(bytes, "bare.json");
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_BareDurableWrite)->Unit(benchmark::kMicrosecond);

} // namespace

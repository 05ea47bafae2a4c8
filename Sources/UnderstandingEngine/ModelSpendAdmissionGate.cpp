#include "UnderstandingEngine/ModelSpendAdmissionGate.hpp"

#include <cerrno>

#include <sys/stat.h>

namespace UnderstandingEngine {

ModelSpendAdmissionGate::~ModelSpendAdmissionGate() = default;

namespace ModelSpendDatedBudget {

namespace {

std::filesystem::path ledgerFolder(const std::filesystem::path& ledger) {
    return ledger.lexically_normal().parent_path();
}

// True unless the entry is certainly absent.
bool entryMayExist(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return true;
    return errno != ENOENT;
}

} // namespace

std::filesystem::path journalDirectory(const std::filesystem::path& ledger) {
    return ledgerFolder(ledger) / directoryName;
}

std::filesystem::path activationAnchor(const std::filesystem::path& ledger) {
    return ledgerFolder(ledger) / anchorFileName;
}

bool mirrorExists(const std::filesystem::path& ledger) {
    if (entryMayExist(activationAnchor(ledger))) return true;
    return entryMayExist(journalDirectory(ledger));
}

} // namespace ModelSpendDatedBudget

} // namespace UnderstandingEngine

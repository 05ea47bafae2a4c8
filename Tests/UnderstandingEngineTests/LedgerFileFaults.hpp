#pragma once

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "UnderstandingEngine/ModelSpendLedger.hpp"

namespace UnderstandingEngineTests {

// File operations under which syncing a folder fails with EIO; files still sync.
inline UnderstandingEngine::ModelSpendLedger::FileOperations failingFolderSync() {
    UnderstandingEngine::ModelSpendLedger::FileOperations operations;
    operations.synchronize = [](int descriptor) {
        struct stat status {};
        ::fstat(descriptor, &status);
        if (S_ISDIR(status.st_mode)) {
            errno = EIO;
            return -1;
        }
        return ::fsync(descriptor);
    };
    return operations;
}

} // namespace UnderstandingEngineTests

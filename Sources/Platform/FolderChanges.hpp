#pragma once

#include <optional>
#include <string>
#include <unordered_set>

namespace Platform {

// The names in one folder whose entries were created, written, renamed, removed or had their
// status changed since the last look, from the kernel's file notifications (reading a file is no
// change). A look answers none when it cannot vouch for every change: no notifications from the
// system, a full notification queue, the folder itself moved or removed. Changes made through a
// hard link in another folder are not seen; callers that rely on the answer keep that in mind.
class FolderChanges {
public:
    // Watches the folder open at `folderDescriptor` (which must outlive nothing here: the watch
    // holds the folder itself, not the descriptor).
    explicit FolderChanges(int folderDescriptor);
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // The names touched since the previous look, or since construction for the first.
    std::optional<std::unordered_set<std::string>> take();

private:
    int notifications_ = -1;
    bool watching_ = false;
};

} // namespace Platform

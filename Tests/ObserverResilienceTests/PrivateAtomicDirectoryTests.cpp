#include "ObserverResilience/PrivateAtomicDirectory.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ObserverOwnerTestSupport.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/UUID.hpp"

namespace ObserverResilience {
void PrintTo(const PrivateAtomicFileError& error, std::ostream* out) { *out << error.message(); }
} // namespace ObserverResilience

namespace {

namespace fs = std::filesystem;
using ObserverOwnerTesting::contentOf;
using ObserverOwnerTesting::writeFile;
using ObserverResilience::PrivateAtomicDirectory;
using ObserverResilience::PrivateAtomicFileError;

constexpr uid_t foreignUID = 65534;

template <class Operation>
std::optional<PrivateAtomicFileError> errorOf(Operation&& operation) {
    return ObserverOwnerTesting::errorOf<PrivateAtomicFileError>(std::forward<Operation>(operation));
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

bool hasStagingLeftover(const fs::path& folder) {
    for (const auto& name : entriesOf(folder)) {
        if (name.starts_with(".pending-")) return true;
    }
    return false;
}

// Works only with the privilege to give files away (the test runs as root in CI).
bool giveAway(const fs::path& path) { return ::lchown(path.c_str(), foreignUID, foreignUID) == 0; }

// A forked child running `work`, talking to the test through two pipes. The child never returns
// into the test runner: it exits as soon as `work` ends, reporting an escaped exception as text.
class ChildProcess {
public:
    class Channel {
    public:
        Channel(int toParent, int fromParent) : toParent_(toParent), fromParent_(fromParent) {}
        void send(std::string_view text) const { (void)Platform::FileIO::writeAll(toParent_, text); }
        // Waits for the parent's go-ahead (one byte, or the pipe closing).
        void await() const {
            char byte = 0;
            while (::read(fromParent_, &byte, 1) < 0 && errno == EINTR) {
            }
        }

    private:
        int toParent_;
        int fromParent_;
    };

    explicit ChildProcess(const std::function<void(const Channel&)>& work) {
        int toParent[2];
        int toChild[2];
        if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(toParent[0]);
            ::close(toChild[1]);
            const Channel channel(toParent[1], toChild[0]);
            try {
                work(channel);
            } catch (const std::exception& error) {
                channel.send(std::string("child failed: ") + error.what());
            } catch (...) {
                channel.send("child failed");
            }
            ::_exit(0);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        fromChild_ = toParent[0];
        toChild_ = toChild[1];
    }
    ~ChildProcess() { finish(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads up to `count` bytes, waiting for them (less only when the child is gone).
    std::string receive(std::size_t count) {
        std::string text;
        char buffer[256];
        while (text.size() < count) {
            const ssize_t got = ::read(fromChild_, buffer, std::min(sizeof buffer, count - text.size()));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

    // What the child has sent so far, without waiting.
    std::string receiveAvailable() {
        std::string text;
        pollfd ready{fromChild_, POLLIN, 0};
        char buffer[256];
        while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
            const ssize_t got = ::read(fromChild_, buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

    void tell() {
        const char byte = 'g';
        ASSERT_EQ(::write(toChild_, &byte, 1), 1);
    }

    // Lets the child go, waits for it and returns everything it sent that was not yet read.
    std::string finish() {
        if (pid_ <= 0) return {};
        ::close(toChild_);
        std::string rest = receive(SIZE_MAX);
        ::close(fromChild_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return rest;
    }

private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
};

// Whether some process waits in flock for the file with inode `inode` (the kernel lists waiters
// with "->" in /proc/locks).
bool someoneWaitsForLock(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string suffix = ":" + std::to_string(inode);
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") == std::string::npos) continue;
        std::istringstream fields(line);
        for (std::string field; fields >> field;) {
            if (field.size() > suffix.size() && field.ends_with(suffix)) return true;
        }
    }
    return false;
}

class PrivateAtomicDirectoryTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::canonical(fs::temp_directory_path()) / "private-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ASSERT_EQ(modeOf(root_), 0700u);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// ---- Errors -------------------------------------------------------------------------------------

TEST(PrivateAtomicFileErrorTest, MessagesAndEquality) {
    const struct {
        PrivateAtomicFileError error;
        const char* message;
    } cases[] = {
        {PrivateAtomicFileError::io("staging creation", 28),
         "The private file failed during staging creation (errno 28)."},
        {PrivateAtomicFileError::durabilityUncertain(5),
         "The file was replaced but its synchronization failed (errno 5)."},
        {PrivateAtomicFileError::unsafeLocation(),
         "The bench folder or one of its files was replaced or is not a safe local file."},
        {PrivateAtomicFileError::sizeLimit(), "The private file or directory exceeds its read limit."},
        {PrivateAtomicFileError::alreadyOwned(), "This folder is already owned by another writer."},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(entry.error.message(), entry.message);
        EXPECT_STREQ(entry.error.what(), entry.message);
        EXPECT_EQ(entry.error.typeName(), "PrivateAtomicFileError");
    }
    EXPECT_EQ(PrivateAtomicFileError::io("read", 5), PrivateAtomicFileError::io("read", 5));
    EXPECT_FALSE(PrivateAtomicFileError::io("read", 5) == PrivateAtomicFileError::io("read", 4));
    EXPECT_FALSE(PrivateAtomicFileError::io("read", 5) == PrivateAtomicFileError::io("write", 5));
    EXPECT_FALSE(PrivateAtomicFileError::io("read", 5) == PrivateAtomicFileError::durabilityUncertain(5));
    EXPECT_FALSE(PrivateAtomicFileError::sizeLimit() == PrivateAtomicFileError::alreadyOwned());
}

// ---- Opening ------------------------------------------------------------------------------------

TEST_F(PrivateAtomicDirectoryTest, CreatesOnlyTheLastFolderOfThePath) {
    const PrivateAtomicDirectory created(root() / "store", true, false);
    EXPECT_EQ(created.url(), root() / "store");
    EXPECT_TRUE(fs::is_directory(root() / "store"));
    EXPECT_EQ(modeOf(root() / "store"), 0700u);

    // An existing folder is opened as it is.
    EXPECT_NO_THROW(PrivateAtomicDirectory(root() / "store", true, false));

    EXPECT_EQ(errorOf([&] { PrivateAtomicDirectory(root() / "missing" / "store", true, false); }),
              PrivateAtomicFileError::unsafeLocation());
    EXPECT_FALSE(fs::exists(root() / "missing"));

    EXPECT_EQ(errorOf([&] { PrivateAtomicDirectory(root() / "absent", false, false); }),
              PrivateAtomicFileError::unsafeLocation());
    EXPECT_FALSE(fs::exists(root() / "absent"));
}

TEST_F(PrivateAtomicDirectoryTest, StandardisesItsURL) {
    fs::create_directory(root() / "store");
    ::chmod((root() / "store").c_str(), 0700);
    // Relative to the working folder, with "." and ".." (even through a missing folder) and a
    // trailing separator, all resolved lexically.
    const fs::path relative = fs::relative(root(), fs::current_path()) / "ghost" / ".." / "." / "store" / "";
    const PrivateAtomicDirectory directory(relative, false, false);
    EXPECT_EQ(directory.url(), root() / "store");
    EXPECT_NO_THROW(directory.validateLocation());

    EXPECT_EQ(errorOf([] { PrivateAtomicDirectory(fs::path(), true, true); }),
              PrivateAtomicFileError::unsafeLocation());
}

TEST_F(PrivateAtomicDirectoryTest, RefusesAPathThroughAnySymbolicLink) {
    fs::create_directory(root() / "real");
    fs::create_directory(root() / "real" / "store");
    ::chmod((root() / "real" / "store").c_str(), 0700);
    fs::create_directory_symlink("real", root() / "inner-link");
    fs::create_directory_symlink(root() / "real" / "store", root() / "last-link");
    fs::create_directory_symlink(fs::temp_directory_path(), root() / "tmp-link");
    writeFile(root() / "plain-file", "x");

    const struct {
        const char* label;
        fs::path url;
        bool create;
    } cases[] = {
        {"link in the middle", root() / "inner-link" / "store", false},
        {"link in the middle, creating", root() / "inner-link" / "fresh", true},
        {"link as the last component", root() / "last-link", false},
        {"link as the last component, creating", root() / "last-link", true},
        {"link to the temporary folder", root() / "tmp-link" / "store", true},
        {"a file, not a folder", root() / "plain-file", true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        EXPECT_EQ(errorOf([&] { PrivateAtomicDirectory(entry.url, entry.create, true); }),
                  PrivateAtomicFileError::unsafeLocation());
    }
    EXPECT_FALSE(fs::exists(root() / "real" / "fresh"));
    EXPECT_EQ(entriesOf(root() / "real"), std::vector<std::string>{"store"});
}

TEST_F(PrivateAtomicDirectoryTest, ChecksOrRepairsFolderPermissions) {
    const fs::path folder = root() / "shared";
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);

    EXPECT_EQ(errorOf([&] { PrivateAtomicDirectory(folder, false, false); }), PrivateAtomicFileError::unsafeLocation());
    EXPECT_EQ(modeOf(folder), 0750u);

    EXPECT_NO_THROW(PrivateAtomicDirectory(folder, false, true));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_NO_THROW(PrivateAtomicDirectory(folder, false, false));
}

TEST_F(PrivateAtomicDirectoryTest, RefusesAFolderOfAnotherUser) {
    const fs::path folder = root() / "foreign";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    if (!giveAway(folder)) GTEST_SKIP() << "needs the privilege to change a file's owner";

    for (const bool repair : {false, true}) {
        EXPECT_EQ(errorOf([&] { PrivateAtomicDirectory(folder, false, repair); }),
                  PrivateAtomicFileError::unsafeLocation());
    }
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(PrivateAtomicDirectoryTest, NoticesAMovedOrReplacedFolderAndKeepsWorkingOnItsOwn) {
    PrivateAtomicDirectory directory(root() / "store", true, false);
    EXPECT_NO_THROW(directory.validateLocation());

    fs::rename(root() / "store", root() / "moved");
    EXPECT_EQ(errorOf([&] { directory.validateLocation(); }), PrivateAtomicFileError::unsafeLocation());
    directory.write("still here", "note");
    EXPECT_EQ(contentOf(root() / "moved" / "note"), "still here");

    fs::create_directory(root() / "store");
    ::chmod((root() / "store").c_str(), 0700);
    EXPECT_EQ(errorOf([&] { directory.validateLocation(); }), PrivateAtomicFileError::unsafeLocation());
    EXPECT_EQ(directory.read("note", 100, true), "still here");
    EXPECT_TRUE(fs::is_empty(root() / "store"));
}

// ---- Reading ------------------------------------------------------------------------------------

TEST_F(PrivateAtomicDirectoryTest, ReadsWithinTheByteLimit) {
    PrivateAtomicDirectory directory(root(), false, false);
    writeFile(root() / "empty", "");
    writeFile(root() / "ten", "0123456789");
    // Larger than one read chunk, so the loop has to stitch several reads together.
    std::string large(200'000, '\0');
    for (std::size_t index = 0; index < large.size(); ++index) large[index] = static_cast<char>('a' + index % 26);
    writeFile(root() / "large", large);

    EXPECT_EQ(directory.read("missing", 10, true), std::nullopt);
    EXPECT_EQ(directory.read("empty", 0, true), std::string());
    EXPECT_EQ(directory.read("ten", 10, true), "0123456789");
    EXPECT_EQ(directory.read("large", 200'000, true), large);

    EXPECT_EQ(errorOf([&] { directory.read("ten", 9, true); }), PrivateAtomicFileError::sizeLimit());
    EXPECT_EQ(errorOf([&] { directory.read("large", 199'999, true); }), PrivateAtomicFileError::sizeLimit());
    EXPECT_EQ(errorOf([&] { directory.read("empty", -1, true); }), PrivateAtomicFileError::sizeLimit());
}

TEST_F(PrivateAtomicDirectoryTest, RefusesFilesThatAreNotPlainPrivateFilesOfOurs) {
    PrivateAtomicDirectory directory(root(), false, false);
    writeFile(root() / "target", "secret");
    fs::create_symlink("target", root() / "link");
    writeFile(root() / "linked", "twice");
    fs::create_hard_link(root() / "linked", root() / "linked-too");
    fs::create_directory(root() / "folder");
    ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
    writeFile(root() / "foreign", "theirs");
    const bool foreign = giveAway(root() / "foreign");

    EXPECT_EQ(errorOf([&] { directory.read("link", 100, false); }), PrivateAtomicFileError::io("open", ELOOP));
    for (const char* name : {"linked", "folder", "fifo", "foreign"}) {
        if (std::string_view(name) == "foreign" && !foreign) continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf([&] { directory.read(name, 100, false); }), PrivateAtomicFileError::unsafeLocation());
    }
}

TEST_F(PrivateAtomicDirectoryTest, PrivateModeIsRequiredOnlyWhenAsked) {
    PrivateAtomicDirectory directory(root(), false, false);
    writeFile(root() / "shared", "readable", 0644);
    EXPECT_EQ(errorOf([&] { directory.read("shared", 100, true); }), PrivateAtomicFileError::unsafeLocation());
    EXPECT_EQ(directory.read("shared", 100, false), "readable");
}

TEST_F(PrivateAtomicDirectoryTest, SnapshotReadLeavesTheDescriptorToTheCaller) {
    writeFile(root() / "state", "snapshot");
    const int descriptor = ::open((root() / "state").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(PrivateAtomicDirectory::readSnapshot(descriptor, 8, true), "snapshot");
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), FD_CLOEXEC);
    ASSERT_EQ(::lseek(descriptor, 0, SEEK_SET), 0);
    EXPECT_EQ(errorOf([&] { PrivateAtomicDirectory::readSnapshot(descriptor, 7, true); }),
              PrivateAtomicFileError::sizeLimit());
    ::close(descriptor);
}

// ---- Writing ------------------------------------------------------------------------------------

TEST_F(PrivateAtomicDirectoryTest, WriteReplacesTheWholeFileAndLeavesNoStagingFile) {
    PrivateAtomicDirectory directory(root(), false, false);
    writeFile(root() / "state.json", "an older and much longer content", 0644);

    directory.write("new", "state.json");
    EXPECT_EQ(contentOf(root() / "state.json"), "new");
    EXPECT_EQ(modeOf(root() / "state.json"), 0600u);
    directory.write("", "empty.json");
    EXPECT_EQ(directory.read("empty.json", 0, true), std::string());
    EXPECT_EQ(entriesOf(root()), (std::vector<std::string>{"empty.json", "state.json"}));
}

TEST_F(PrivateAtomicDirectoryTest, FailedRenameRemovesTheStagingFile) {
    PrivateAtomicDirectory directory(root(), false, false);
    fs::create_directory(root() / "occupied");
    writeFile(root() / "occupied" / "inside", "kept");

    EXPECT_EQ(errorOf([&] { directory.write("new", "occupied"); }),
              PrivateAtomicFileError::io("atomic replacement", EISDIR));
    EXPECT_EQ(entriesOf(root()), std::vector<std::string>{"occupied"});
    EXPECT_EQ(contentOf(root() / "occupied" / "inside"), "kept");
}

// The file-size limit holds for root too: with SIGXFSZ ignored, the staging write fails with EFBIG.
TEST_F(PrivateAtomicDirectoryTest, FailedStagingWriteLeavesTargetAndNoStagingFile) {
    writeFile(root() / "state.json", "old");
    ChildProcess child([&](const ChildProcess::Channel& channel) {
        PrivateAtomicDirectory directory(root(), false, false);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return channel.send("setrlimit failed");
        try {
            directory.write(std::string(4096, 'n'), "state.json");
            channel.send("no error");
        } catch (const PrivateAtomicFileError& error) {
            channel.send(error.message());
        }
    });
    EXPECT_EQ(child.finish(), PrivateAtomicFileError::io("write", EFBIG).message());
    EXPECT_EQ(contentOf(root() / "state.json"), "old");
    EXPECT_EQ(entriesOf(root()), std::vector<std::string>{"state.json"});
}

// The descriptor limit holds for root too: with no descriptor left, the staging file cannot be made.
TEST_F(PrivateAtomicDirectoryTest, FailedStagingCreationLeavesNothingBehind) {
    writeFile(root() / "state.json", "old");
    ChildProcess child([&](const ChildProcess::Channel& channel) {
        PrivateAtomicDirectory directory(root(), false, false);
        // Random source and the sanitizer's first type check of the error both want a descriptor
        // of their own the first time: get them done before descriptors run out.
        (void)Platform::UUID::random();
        (void)PrivateAtomicFileError::io("staging creation", 0).message();
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(lowestFree);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return channel.send("setrlimit failed");
        try {
            directory.write("new", "state.json");
            channel.send("no error");
        } catch (const PrivateAtomicFileError& error) {
            channel.send(error.message());
        }
    });
    EXPECT_EQ(child.finish(), PrivateAtomicFileError::io("staging creation", EMFILE).message());
    EXPECT_EQ(contentOf(root() / "state.json"), "old");
    EXPECT_EQ(entriesOf(root()), std::vector<std::string>{"state.json"});
}

// Readers see one complete version or the other, never a mix, while two handles race on one name.
TEST_F(PrivateAtomicDirectoryTest, ConcurrentWritersThroughTwoHandlesNeverExposeAPartialFile) {
    const std::string shortContent(100, 's');
    const std::string longContent(100'000, 'l');
    PrivateAtomicDirectory first(root(), false, false);
    PrivateAtomicDirectory second(root(), false, false);
    PrivateAtomicDirectory reader(root(), false, false);
    first.write(shortContent, "state");

    std::atomic<bool> writing = true;
    std::atomic<int> failedWrites = 0;
    const auto writeRounds = [&](PrivateAtomicDirectory& handle, const std::string& content) {
        for (int round = 0; round < 25; ++round) {
            try {
                handle.write(content, "state");
            } catch (const PrivateAtomicFileError&) {
                ++failedWrites;
            }
        }
    };
    std::thread one([&] { writeRounds(first, shortContent); });
    std::thread two([&] { writeRounds(second, longContent); });
    std::thread stopper([&] {
        one.join();
        two.join();
        writing = false;
    });
    int reads = 0;
    int torn = 0;
    while (writing || reads == 0) {
        const auto bytes = reader.read("state", 200'000, true);
        ++reads;
        if (bytes != shortContent && bytes != longContent) ++torn;
    }
    stopper.join();
    EXPECT_EQ(failedWrites.load(), 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_FALSE(hasStagingLeftover(root()));
}

// ---- Listing ------------------------------------------------------------------------------------

TEST_F(PrivateAtomicDirectoryTest, ListCountsEveryEntryAgainstTheFolderLimit) {
    PrivateAtomicDirectory directory(root(), false, false);
    writeFile(root() / ".pending-0", "");
    writeFile(root() / "notes.txt", "");
    fs::create_directory(root() / "folder");

    EXPECT_EQ(directory.list(".json", 10, 3), std::vector<std::string>{});
    writeFile(root() / ".hidden", "");
    EXPECT_EQ(errorOf([&] { directory.list(".json", 10, 3); }), PrivateAtomicFileError::sizeLimit());
    EXPECT_EQ(directory.list(".json", 10, 4), std::vector<std::string>{});
}

TEST_F(PrivateAtomicDirectoryTest, ListReturnsMatchingNamesSortedAndNeverDotNames) {
    PrivateAtomicDirectory directory(root(), false, false);
    for (const char* name : {"b.json", "a.json", "C.json", ".pending-1.json", ".hidden.json", "c.txt", "10.json"}) {
        writeFile(root() / name, "");
    }
    fs::create_directory(root() / "d.json"); // names are not filtered by type

    const std::vector<std::string> expected{"10.json", "C.json", "a.json", "b.json", "d.json"};
    EXPECT_EQ(directory.list(".json", 5, 100), expected);
    EXPECT_EQ(errorOf([&] { directory.list(".json", 4, 100); }), PrivateAtomicFileError::sizeLimit());
    EXPECT_EQ(directory.list("", 6, 100),
              (std::vector<std::string>{"10.json", "C.json", "a.json", "b.json", "c.txt", "d.json"}));
}

// ---- Removing -----------------------------------------------------------------------------------

TEST_F(PrivateAtomicDirectoryTest, RemoveIsDurableAndRefusesUnsafeNames) {
    PrivateAtomicDirectory directory(root() / "store", true, false);
    const fs::path folder = root() / "store";
    writeFile(folder / "gone.json", "x");
    fs::create_directory(folder / "a");
    writeFile(folder / "a" / "b", "kept");
    writeFile(root() / "outside", "kept");

    directory.remove("gone.json");
    EXPECT_FALSE(fs::exists(folder / "gone.json"));
    EXPECT_NO_THROW(directory.remove("never-existed.json"));

    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("../outside"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf([&] { directory.remove(name); }), PrivateAtomicFileError::unsafeLocation());
    }
    EXPECT_EQ(contentOf(folder / "a" / "b"), "kept");
    EXPECT_EQ(contentOf(root() / "outside"), "kept");

    EXPECT_EQ(errorOf([&] { directory.remove("a"); }), PrivateAtomicFileError::io("removal", EISDIR));
}

// ---- Leases and file locks ----------------------------------------------------------------------

TEST_F(PrivateAtomicDirectoryTest, LeaseIsHeldUntilTheHandleIsDestroyed) {
    EXPECT_FALSE(PrivateAtomicDirectory::leaseIsHeld(root(), "owner.lock"));

    auto first = std::make_unique<PrivateAtomicDirectory>(root(), false, false);
    first->acquireLease("owner.lock", "first owner, long identity");
    EXPECT_TRUE(PrivateAtomicDirectory::leaseIsHeld(root(), "owner.lock"));
    EXPECT_EQ(errorOf([&] { first->acquireLease("owner.lock", "again"); }), PrivateAtomicFileError::alreadyOwned());
    EXPECT_EQ(errorOf([&] { first->acquireLease("other.lock", "again"); }), PrivateAtomicFileError::alreadyOwned());
    EXPECT_FALSE(fs::exists(root() / "other.lock"));

    PrivateAtomicDirectory second(root(), false, false);
    EXPECT_EQ(errorOf([&] { second.acquireLease("owner.lock", "second"); }), PrivateAtomicFileError::alreadyOwned());
    EXPECT_EQ(contentOf(root() / "owner.lock"), "first owner, long identity");

    first.reset();
    EXPECT_FALSE(PrivateAtomicDirectory::leaseIsHeld(root(), "owner.lock"));
    EXPECT_TRUE(fs::exists(root() / "owner.lock"));
    second.acquireLease("owner.lock", "second");
    EXPECT_EQ(contentOf(root() / "owner.lock"), "second");
    EXPECT_TRUE(PrivateAtomicDirectory::leaseIsHeld(root(), "owner.lock"));
}

TEST_F(PrivateAtomicDirectoryTest, LeaseForcesAPrivateModeOnAnExistingFile) {
    writeFile(root() / "owner.lock", "stale identity", 0644);
    PrivateAtomicDirectory directory(root(), false, false);
    directory.acquireLease("owner.lock", "me");
    EXPECT_EQ(modeOf(root() / "owner.lock"), 0600u);
    EXPECT_EQ(contentOf(root() / "owner.lock"), "me");
}

TEST_F(PrivateAtomicDirectoryTest, LeaseAndLockRefuseFilesThatAreNotPlainFilesOfOurs) {
    writeFile(root() / "target", "untouched");
    fs::create_symlink("target", root() / "link");
    fs::create_symlink("nowhere", root() / "dangling");
    writeFile(root() / "linked", "untouched");
    fs::create_hard_link(root() / "linked", root() / "linked-too");
    fs::create_directory(root() / "folder");
    ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
    writeFile(root() / "foreign", "untouched");
    const bool foreign = giveAway(root() / "foreign");

    PrivateAtomicDirectory directory(root(), false, false);
    for (const char* name : {"link", "dangling", "linked", "folder", "fifo", "foreign"}) {
        if (std::string_view(name) == "foreign" && !foreign) continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf([&] { directory.acquireLease(name, "me"); }), PrivateAtomicFileError::unsafeLocation());
        bool ran = false;
        EXPECT_EQ(errorOf([&] { directory.withExclusiveFileLock(name, [&] { ran = true; }); }),
                  PrivateAtomicFileError::unsafeLocation());
        EXPECT_FALSE(ran);
    }
    EXPECT_FALSE(fs::exists(root() / "nowhere"));
    EXPECT_EQ(contentOf(root() / "target"), "untouched");
    EXPECT_EQ(contentOf(root() / "linked"), "untouched");
    // Every refusal left the handle free to take a lease.
    EXPECT_NO_THROW(directory.acquireLease("owner.lock", "me"));
}

TEST_F(PrivateAtomicDirectoryTest, LeaseHeldByAnotherProcess) {
    ChildProcess child([&](const ChildProcess::Channel& channel) {
        PrivateAtomicDirectory directory(root(), false, false);
        directory.acquireLease("owner.lock", "child identity");
        channel.send("L");
        channel.await();
    });
    ASSERT_EQ(child.receive(1), "L");

    PrivateAtomicDirectory directory(root(), false, false);
    EXPECT_EQ(errorOf([&] { directory.acquireLease("owner.lock", "parent"); }), PrivateAtomicFileError::alreadyOwned());
    EXPECT_TRUE(PrivateAtomicDirectory::leaseIsHeld(root(), "owner.lock"));
    EXPECT_EQ(contentOf(root() / "owner.lock"), "child identity");

    EXPECT_EQ(child.finish(), "");
    EXPECT_FALSE(PrivateAtomicDirectory::leaseIsHeld(root(), "owner.lock"));
    directory.acquireLease("owner.lock", "parent");
    EXPECT_EQ(contentOf(root() / "owner.lock"), "parent");
}

TEST_F(PrivateAtomicDirectoryTest, FileLockRunsTheBodyAndAlwaysReleases) {
    PrivateAtomicDirectory directory(root(), false, false);
    writeFile(root() / "init.lock", "content of the lock file", 0644);

    // The handle's mutex is not held: the body may use the handle.
    const auto value = directory.withExclusiveFileLock("init.lock", [&] {
        EXPECT_TRUE(PrivateAtomicDirectory::leaseIsHeld(root(), "init.lock"));
        directory.write("inside", "state");
        return directory.read("state", 100, true);
    });
    EXPECT_EQ(value, "inside");
    EXPECT_FALSE(PrivateAtomicDirectory::leaseIsHeld(root(), "init.lock"));
    EXPECT_EQ(contentOf(root() / "init.lock"), "content of the lock file");

    struct BodyError {
        int code;
    };
    try {
        directory.withExclusiveFileLock("init.lock", [] { throw BodyError{42}; });
        ADD_FAILURE() << "the body's error was swallowed";
    } catch (const BodyError& error) {
        EXPECT_EQ(error.code, 42);
    }
    EXPECT_FALSE(PrivateAtomicDirectory::leaseIsHeld(root(), "init.lock"));

    directory.withExclusiveFileLock("fresh.lock", [] {});
    EXPECT_EQ(modeOf(root() / "fresh.lock"), 0600u);
    EXPECT_EQ(contentOf(root() / "fresh.lock"), "");
}

TEST_F(PrivateAtomicDirectoryTest, FileLockWaitsForAnotherProcessToRelease) {
    // The child sends "R" just before it unlocks, so a body that finds no "R" waiting in the pipe
    // ran while the child still held the lock.
    ChildProcess child([&](const ChildProcess::Channel& channel) {
        PrivateAtomicDirectory directory(root(), false, false);
        directory.withExclusiveFileLock("init.lock", [&] {
            channel.send("L");
            channel.await();
            channel.send("R");
        });
    });
    ASSERT_EQ(child.receive(1), "L");
    struct stat lockFile {};
    ASSERT_EQ(::stat((root() / "init.lock").c_str(), &lockFile), 0);

    PrivateAtomicDirectory directory(root(), false, false);
    std::atomic<int> runs = 0;
    std::string sentBeforeBody;
    std::thread waiter([&] {
        directory.withExclusiveFileLock("init.lock", [&] {
            ++runs;
            sentBeforeBody = child.receiveAvailable();
        });
    });
    // Let the child go only once the waiter is queued on the lock (bounded, so a waiter that never
    // blocks still ends the test, and the check below reports it).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!someoneWaitsForLock(lockFile.st_ino) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(runs.load(), 0);
    child.tell();
    waiter.join();

    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(sentBeforeBody, "R");
    EXPECT_EQ(child.finish(), "");
    EXPECT_FALSE(PrivateAtomicDirectory::leaseIsHeld(root(), "init.lock"));
}

} // namespace

// Settings files on disk, in a scratch folder of the test's own: what a write replaces and what
// it refuses to touch (every refused target is checked afterwards, byte for byte or by kind),
// that it never leaves a file of its own behind, and the size limit of a read.

#include "settings/settings_file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace {

using testing::HasSubstr;

const char kNewText[] = "{\"format\": \"varnel-settings\"}\n";
// Differs from kNewText in length and content, so an untouched target cannot pass for a replaced
// one.
const char kOldText[] = "the old file, kept\n";

// A file that cannot be opened gives an empty string, just as an empty file does; whether a file
// exists is checked through names() or lstat.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test a new folder. The tests that loop over a table also call TearDown and SetUp
// themselves between cases, so both must work more than once on the same object. The members are
// public because the tables' lambdas reach them through a reference to the fixture.
class SettingsFileIoTest : public testing::Test {
public:
    void SetUp() override {
        // mkdtemp writes the real name over the X's in place, so it needs a buffer it may change.
        std::string pattern = testing::TempDir() + "settings-file-io-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Only what the test made is here; a directory victim holds nothing.
        for (const std::string& name : names()) {
            const std::string path = at(name);
            struct stat status;
            // lstat looks at the link itself, so a link to a directory is unlinked and not handed
            // to rmdir, which would fail on it.
            if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                ::rmdir(path.c_str());
            } else {
                ::unlink(path.c_str());
            }
        }
        ::rmdir(dir_.c_str());
    }

    std::string at(const std::string& name) const { return dir_ + "/" + name; }

    // Makes a file with exactly this mode. The chmod is needed because the umask would take bits
    // from a mode given at creation, and it comes after the writing so that a 0444 file can still
    // be filled.
    void make(const std::string& name, const std::string& text, mode_t mode) const {
        const std::string path = at(name);
        // The unnamed stream is destroyed at the end of this statement, so the text is on file
        // before the mode changes.
        std::ofstream(path, std::ios::binary) << text;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    // A sorted set, so comparing two snapshots does not depend on the order readdir gives. Hidden
    // names count too, which is how a leftover temporary file would be noticed.
    std::set<std::string> names() const {
        std::set<std::string> found;
        DIR* folder = ::opendir(dir_.c_str());
        if (folder == nullptr) return found;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") found.insert(name);
        }
        ::closedir(folder);
        return found;
    }

    // Follows links, so for a link it gives the mode of the file behind it. The type bits are
    // included, and callers mask with 07777 for the permissions. A missing file gives 0.
    mode_t modeOf(const std::string& name) const {
        struct stat status {};
        ::stat(at(name).c_str(), &status);
        return status.st_mode;
    }

    std::string dir_;
};

// The umask can be read only by setting it, so it is put back at once. It belongs to the whole
// process: do not call this while another thread creates files.
mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST_F(SettingsFileIoTest, RegularFilesAreReplacedWholeKeepingTheirMode) {
    const struct {
        const char* what;
        std::function<void(SettingsFileIoTest&)> setUp;
        bool force;
        const char* written;  // the file that gets the new text
        // A new file gets 0666 without the umask's bits, for example 0644 under a umask of 022; an
        // existing file keeps what it had.
        mode_t mode;          // its mode afterwards
    } cases[] = {
        {"a new file", [](SettingsFileIoTest&) {}, false, "out.json",
         static_cast<mode_t>(0666 & ~currentUmask())},
        {"an owner-only file", [](SettingsFileIoTest& t) { t.make("out.json", kOldText, 0600); },
         false, "out.json", 0600},
        {"a read-only file with --force",
         [](SettingsFileIoTest& t) { t.make("out.json", kOldText, 0444); }, true, "out.json", 0444},
        {"a link to a file",
         [](SettingsFileIoTest& t) {
             t.make("real.json", kOldText, 0640);
             // The link's text is relative and so is looked up in the link's own folder, wherever
             // the test is started from.
             ASSERT_EQ(::symlink("real.json", t.at("out.json").c_str()), 0);
         },
         false, "real.json", 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp(*this);
        // Taken after the case's setup. "out.json" is added because the new-file case does not
        // have it yet; in the other cases it is already there and the insert changes nothing.
        const std::set<std::string> before = [&] {
            std::set<std::string> all = names();
            all.insert("out.json");
            return all;
        }();
        SettingsWriteOptions options;
        options.force = c.force;
        writeSettingsOutput(at("out.json"), kNewText, options);
        EXPECT_EQ(contentOf(at(c.written)), kNewText);
        EXPECT_EQ(modeOf(c.written) & 07777, c.mode);
        EXPECT_TRUE(S_ISREG(modeOf(c.written)));
        // A link stays a link, and nothing else is left in the folder.
        struct stat link {};
        ASSERT_EQ(::lstat(at("out.json").c_str(), &link), 0);
        // Only the link case writes to a name other than out.json, so this expects a link there
        // and a plain file in the others.
        EXPECT_EQ(S_ISLNK(link.st_mode), std::string(c.written) != "out.json");
        EXPECT_EQ(names(), before);
        // Clears the folder and makes another, so the next case starts empty; gtest's own TearDown
        // then removes the last one.
        TearDown();
        SetUp();
    }
}

// Root replacing a user's file: it stays theirs, as root's write into it would leave it.
TEST_F(SettingsFileIoTest, AnotherUsersFileStaysTheirsWhenRootReplacesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can write another user's file";
    make("out.json", kOldText, 0644);
    // Plain numbers, so no such user or group has to exist. They differ from each other, so
    // swapping owner and group would be caught.
    ASSERT_EQ(::chown(at("out.json").c_str(), 12345, 23456), 0);
    writeSettingsOutput(at("out.json"), kNewText);
    struct stat status {};
    ASSERT_EQ(::stat(at("out.json").c_str(), &status), 0);
    EXPECT_EQ(contentOf(at("out.json")), kNewText);
    EXPECT_EQ(status.st_uid, 12345u);
    EXPECT_EQ(status.st_gid, 23456u);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST_F(SettingsFileIoTest, AnythingButARegularFileIsRefusedUntouched) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        std::function<void(SettingsFileIoTest&)> setUp;
        // Part of the expected text. It starts at the file's name, since the folder before it
        // changes with every run and is checked separately.
        const char* message;
        // Making a device node takes root's rights, while a FIFO can be made by anyone.
        bool needsRoot;
    } cases[] = {
        // Opening a FIFO to write would wait for a reader: the refusal must come without it.
        {"a FIFO", [](SettingsFileIoTest& t) { ASSERT_EQ(::mkfifo(t.at("out").c_str(), 0666), 0); },
         "out is a FIFO, not a regular file; nothing was written", false},
        {"a character device",
         [](SettingsFileIoTest& t) {
             ASSERT_EQ(::mknod(t.at("out").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         },
         "out is a character device", true},
        {"a link to a character device",
         [](SettingsFileIoTest& t) {
             ASSERT_EQ(::mknod(t.at("node").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
             ASSERT_EQ(::symlink("node", t.at("out").c_str()), 0);
         },
         "out leads to a character device", true},
        {"a link to a FIFO",
         [](SettingsFileIoTest& t) {
             ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0666), 0);
             // For a link the message says "leads to" instead of "is", so the user can tell that
             // the link's target is the trouble.
             ASSERT_EQ(::symlink("fifo", t.at("out").c_str()), 0);
         },
         "out leads to a FIFO", false},
        {"a directory",
         [](SettingsFileIoTest& t) { ASSERT_EQ(::mkdir(t.at("out").c_str(), 0755), 0); },
         "out is a directory", false},
        {"a link that leads nowhere",
         [](SettingsFileIoTest& t) { ASSERT_EQ(::symlink("missing", t.at("out").c_str()), 0); },
         "out is a symbolic link that leads to no file", false},
        {"a read-only file", [](SettingsFileIoTest& t) { t.make("out", kOldText, 0444); },
         "out is read-only; nothing was written (--force replaces it)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the device cases are left out. The read-only case runs for root too, whom the
        // system would let write to a 0444 file, so the refusal has to come from looking at the
        // mode and not from a failed open.
        if (c.needsRoot && !root) continue;
        c.setUp(*this);
        const std::set<std::string> before = names();
        struct stat was {};
        // lstat again, so that for the link cases the link itself is compared before and after.
        ASSERT_EQ(::lstat(at("out").c_str(), &was), 0);
        try {
            writeSettingsOutput(at("out"), kNewText);
            ADD_FAILURE() << "written";
        } catch (const SettingsFileIoError& error) {
            // Marks a target turned down by rule, as opposed to an error from the system, for
            // which the full-disk test expects false.
            EXPECT_TRUE(error.refused);
            EXPECT_THAT(error.what(), HasSubstr(c.message));
            EXPECT_THAT(error.what(), HasSubstr(dir_));
        }
        struct stat now {};
        ASSERT_EQ(::lstat(at("out").c_str(), &now), 0);
        // The same inode shows that the entry was not swapped for a new one that merely looks
        // alike.
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_mode, was.st_mode);
        EXPECT_EQ(now.st_rdev, was.st_rdev);
        // Only a regular file is read back: opening a FIFO that nobody writes to would block the
        // test.
        if (S_ISREG(now.st_mode)) {
            EXPECT_EQ(contentOf(at("out")), kOldText);
        }
        EXPECT_EQ(names(), before);
        TearDown();
        SetUp();
    }
}

// Another user's link where a fixed temporary name would go must not take the write anywhere.
TEST_F(SettingsFileIoTest, APlantedLinkBesideTheTargetIsLeftAlone) {
    make("victim", kOldText, 0600);
    make("out.json", kOldText, 0644);
    ASSERT_EQ(::symlink("victim", at("out.json.partial").c_str()), 0);
    writeSettingsOutput(at("out.json"), kNewText);
    EXPECT_EQ(contentOf(at("out.json")), kNewText);
    // A write that went through the planted link would have put the new text here.
    EXPECT_EQ(contentOf(at("victim")), kOldText);
    struct stat link {};
    ASSERT_EQ(::lstat(at("out.json.partial").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(names(), (std::set<std::string>{"out.json", "out.json.partial", "victim"}));
}

// A disk that fills up: a copy of the full device's node in the scratch folder (root), or a
// write that reports it; the reason is the system's, and the target is as it was.
TEST_F(SettingsFileIoTest, AFailedWriteGivesTheReasonAndLeavesTheTargetAsItWas) {
    // Stays -1 when the node cannot be made, and the write function below then reports the full
    // disk itself.
    int full = -1;
    if (::geteuid() == 0 && ::mknod(at("full-node").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
        full = ::open(at("full-node").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
    }
    make("out.json", kOldText, 0600);
    // Taken after the node is made, so "full-node" counts as one of the names that belong here.
    const std::set<std::string> before = names();
    SettingsWriteOptions options;
    // Stands in for the system's write and ignores the descriptor it is given, so the new text
    // reaches no file. Like the real call it reports failure with -1 and errno, from which the
    // message's reason is taken.
    options.write = [full](int, const void* data, size_t size) -> ssize_t {
        if (full >= 0) return ::write(full, data, size);
        errno = ENOSPC;
        return -1;
    };
    try {
        writeSettingsOutput(at("out.json"), kNewText, options);
        ADD_FAILURE() << "written";
    } catch (const SettingsFileIoError& error) {
        EXPECT_FALSE(error.refused);
        EXPECT_THAT(error.what(), HasSubstr("out.json: No space left on device"));
    }
    if (full >= 0) ::close(full);
    EXPECT_EQ(contentOf(at("out.json")), kOldText);
    EXPECT_EQ(modeOf("out.json") & 07777, 0600u);
    EXPECT_EQ(names(), before);
}

TEST_F(SettingsFileIoTest, ReadsUpToTheLimitAndRefusesMoreWithItsSize) {
    // Exactly the limit is still accepted. Spaces will do, because this reader returns the bytes
    // without looking for JSON.
    const std::string exact(kMaxSettingsFileBytes, ' ');
    make("exact.json", exact, 0644);
    EXPECT_EQ(readSettingsInput(at("exact.json")), exact);

    const struct {
        const char* what;
        std::function<void(SettingsFileIoTest&)> setUp;
        bool refused;
        const char* message;
    } cases[] = {
        {"one byte over",
         [](SettingsFileIoTest& t) {
             t.make("in", std::string(kMaxSettingsFileBytes + 1, ' '), 0644);
         },
         true, "in: 1048577 bytes; a settings file holds at most 1048576 bytes (1 MiB)"},
        // Sparse: its size is known without its blocks, and only the limit's worth is read.
        {"300 MB",
         [](SettingsFileIoTest& t) {
             t.make("in", "", 0644);
             // Growing the file by truncate sets its size without writing 300 MB to disk.
             ASSERT_EQ(::truncate(t.at("in").c_str(), 300000000), 0);
         },
         true, "in: 300000000 bytes"},
        {"a missing file", [](SettingsFileIoTest&) {}, false, "in: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp(*this);
        try {
            readSettingsInput(at("in"));
            ADD_FAILURE() << "read";
        } catch (const SettingsFileIoError& error) {
            // Too large is a refusal by rule; a missing file is the system's error and must not be
            // marked as refused.
            EXPECT_EQ(error.refused, c.refused);
            EXPECT_THAT(error.what(), HasSubstr(c.message));
            EXPECT_THAT(error.what(), HasSubstr(dir_));
        }
        TearDown();
        SetUp();
    }
}

// Standard input from a stream that does not end: read up to the limit and no further.
TEST_F(SettingsFileIoTest, StandardInputIsReadOnlyUpToTheLimit) {
    // ends[0] takes the place of standard input and ends[1] belongs to the writer thread. With
    // sockets the thread can be stopped by a shutdown, and its failed send returns an error
    // instead of raising SIGPIPE.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    std::atomic<bool> stop{false};
    // Sends 64 KiB at a time, so 16 chunks make up the limit of 1048576 bytes. It blocks once the
    // socket's buffer is full and nobody reads.
    std::thread writer([&] {
        const std::string chunk(64 * 1024, ' ');
        while (!stop && ::send(ends[1], chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    const int savedInput = ::dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ::dup2(ends[0], STDIN_FILENO);
    // Kept until the end, so standard input is restored and the thread joined before anything is
    // checked.
    std::string message;
    try {
        readSettingsInput("-");
    } catch (const SettingsFileIoError& error) {
        message = error.what();
    }
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    // The flag alone would not wake a thread blocked in send, so the shutdown follows it; joining
    // without that could wait forever.
    stop = true;
    ::shutdown(ends[0], SHUT_RDWR);  // the writer's next send fails
    // Must come before ends[1] is closed and before the flag goes out of scope, as the thread uses
    // both.
    writer.join();
    ::close(ends[0]);
    ::close(ends[1]);
    // A stream has no known size, so the message says "more than" where a file's gives the exact
    // count.
    EXPECT_EQ(message,
              "standard input: more than 1048576 bytes; a settings file holds at most 1048576 "
              "bytes (1 MiB)");
}

TEST_F(SettingsFileIoTest, ADirectoryIsNamedWithTheSystemsReason) {
    ASSERT_EQ(::mkdir(at("in").c_str(), 0755), 0);
    try {
        readSettingsInput(at("in"));
        ADD_FAILURE() << "read";
    } catch (const SettingsFileIoError& error) {
        // A directory can be opened for reading and fails at the read itself, so this covers an
        // error that comes after a successful open. The whole message is compared, path included.
        EXPECT_EQ(std::string(error.what()), "Unable to read " + at("in") + ": Is a directory");
    }
}

}  // namespace

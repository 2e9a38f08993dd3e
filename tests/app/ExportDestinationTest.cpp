// Where an export may write, through the built program run headless
// (`Tavimbo --export IN OUT`, as root also as an unprivileged user, whose
// rights are those the checks are about), and through the window's export:
// what is refused and what is written, and the hidden temporary file that
// neither a signal nor a crash leaves for good.

#include "app/WaveExport.h"
#include "midi/PerformanceFile.h"
#include "tests/support/CaseName.h"
#include "tests/support/RecordingPrompts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavimbo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kUnprivileged = 65534;  // nobody
// Differs from both root and kUnprivileged, so a file given to it is foreign to whichever user the
// program runs as.
constexpr uid_t kAnotherUser = 1;       // daemon

bool isRoot()
{
    return ::geteuid() == 0;
}

// A file that can't be opened gives an empty string, not a failure.
std::string readText(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& p, const std::string& text)
{
    // The stream is a temporary, closed at the end of this statement, so the text is on file
    // before a caller goes on to change the mode.
    std::ofstream(p, std::ios::binary) << text;
}

// A performance file of a note held for holdMs after the first entry.
void writeTake(const fs::path& p, std::int32_t holdMs)
{
    InstrumentModel m;
    // The slot has to exist before handXForNote is asked for positions in slot 0.
    m.createSlot(0, kDefaultRange);
    // With holdMs 300 the two entries lie at times 0 and 300, and the second one ends the take.
    const PerformanceRecord entries[] = {
        {static_cast<double>(m.handXForNote(0, 81, 0.0)), canvas::kNoteLineY, 0, 0, canvas::kVolumeHandLoudest},
        {static_cast<double>(m.handXForNote(0, 84, 0.0)), canvas::kNoteLineY, holdMs, 0, -1.0},
    };
    std::ofstream f(p, std::ios::binary);
    const std::int32_t n = 2;
    // The count goes out as the four raw bytes of an int32; the entries pass through encodeEntry,
    // so their layout stays the program's own.
    f.write(reinterpret_cast<const char*>(&n), 4);
    for (const PerformanceRecord& e : entries) {
        std::uint8_t bytes[performancefile::kEntryBytes];
        encodeEntry(e, bytes);
        f.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
}

bool isWave(const fs::path& p)
{
    const std::string s = readText(p);
    // The size is checked first because compare throws when its start lies past the end. A plain
    // WAVE header takes 44 bytes, so a file has to hold something beyond it. Bytes 4 to 7 are the
    // RIFF size and are not looked at.
    return s.size() > 44 && s.compare(0, 4, "RIFF") == 0 && s.compare(8, 4, "WAVE") == 0;
}

// What a folder holds, everything below it: type, mode, owner, bytes, link.
struct Node {
    fs::file_type type;
    mode_t mode;
    uid_t uid;
    std::string content;
    std::string link;
    // Being defaulted, the comparison takes in each member, so a field added here becomes part of
    // what the folder checks demand. Times are not held.
    bool operator==(const Node&) const = default;
};

// The folder itself is not among the nodes, only what lies below it. Links to folders are recorded
// but not entered.
std::map<std::string, Node> snapshot(const fs::path& dir)
{
    std::map<std::string, Node> nodes;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // lstat describes a link itself, where stat would report the mode and owner of its target.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        // The mask keeps the permission bits together with setuid, setgid and sticky, and drops
        // the file type, which has its own field.
        Node n{e.symlink_status().type(), st.st_mode & 07777, st.st_uid, {}, {}};
        // Only regular files are read: opening a FIFO without a writer would block the test.
        if (n.type == fs::file_type::regular)
            n.content = readText(e.path());
        if (n.type == fs::file_type::symlink)
            n.link = fs::read_symlink(e.path()).string();
        // Keys are relative to dir, such as "sub/take.wav", which is the form
        // DestinationCase::waveAt uses to erase a node.
        nodes[fs::relative(e.path(), dir).string()] = n;
    }
    return nodes;
}

// The hidden files below dir: temporary files an export left.
std::vector<std::string> hiddenFiles(const fs::path& dir)
{
    std::vector<std::string> hidden;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().front() == '.')
            hidden.push_back(e.path().string());
    return hidden;
}

std::string programPath()
{
    // The child changes folder before it executes this, so a relative path would be looked up
    // below dir and not below the test's own folder.
    return TAVIMBO_PROGRAM;
}

// The built program started in dir, headless, with its own settings
// folder; as uid (and its group) when one is given.
class Program {
public:
    // The error output goes beside dir, not into it: for root/case it is root/case.stderr. Inside,
    // it would appear in the snapshots and count as a change. The constructor returns as soon as
    // the child is forked; wait() or exitCode() collects it.
    Program(const fs::path& dir, const std::vector<std::string>& args, std::optional<uid_t> uid = std::nullopt)
        : stderrPath_(dir.parent_path() / (dir.filename().string() + ".stderr"))
    {
        // Arguments and environment are built completely before the fork, so the child has only
        // system calls left to make. The char pointers refer into these strings, so neither vector
        // may change once they are taken.
        std::vector<std::string> argv{programPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        // This is the whole environment, nothing of the test's own is passed on. Home and settings
        // lie beside dir, again to keep them out of the snapshots.
        std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "HOME=" + dir.parent_path().string(),
                                     "XDG_CONFIG_HOME=" + (dir.parent_path() / "config").string(),
                                     "PATH=/usr/bin:/bin"};
        std::vector<char*> cargv, cenv;
        for (std::string& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (std::string& e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        // Opened before the child gives up its rights, so an unprivileged program can still write
        // its messages. O_CLOEXEC closes this descriptor on exec, while the copy that dup2 makes
        // as descriptor 2 stays open.
        const int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(err, 2);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(null, 1);
            // As a terminal's program starts, whatever this process ignores.
            for (const int s : {SIGINT, SIGTERM, SIGHUP})
                ::signal(s, SIG_DFL);
            // _exit leaves without running the exit handlers or flushing the buffers copied from
            // the test process. 126 and 127 differ from the codes 0 and 2 that the cases expect of
            // the program.
            if (::chdir(dir.c_str()) != 0)
                ::_exit(126);
            // The order matters: groups first, then the group id, the user id last, because after
            // setuid the process no longer has the right to change its groups.
            if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0))
                ::_exit(126);
            ::execve(cargv[0], cargv.data(), cenv.data());
            ::_exit(127);
        }
        ::close(err);
    }
    ~Program()
    {
        // Once status_ is set the process has been reaped and its number may belong to another, so
        // it must not be signalled. The pid has to be positive since kill takes -1 as every
        // process it may reach. The waitpid makes sure the program is gone before the folder is
        // removed.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int s) const { ::kill(pid_, s); }
    // The wait status once the program ended within the time; nothing
    // (and the program is killed) otherwise.
    std::optional<int> wait(std::chrono::seconds limit = 60s)
    {
        // Polls with WNOHANG every 10 ms, which keeps the time limit in the test's hands. A
        // timeout leaves the program running, so a later call can still collect it; the kill is
        // the destructor's.
        const auto end = std::chrono::steady_clock::now() + limit;
        // A status already collected is returned at once, so wait() can be called again without
        // waiting for a reaped pid.
        while (!status_ && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
            else
                std::this_thread::sleep_for(10ms);
        }
        return status_;
    }
    // Gives nothing both for a timeout and for a program that a signal ended; wait() tells the two
    // apart.
    std::optional<int> exitCode(std::chrono::seconds limit = 60s)
    {
        const std::optional<int> s = wait(limit);
        if (s && WIFEXITED(*s))
            return WEXITSTATUS(*s);
        return std::nullopt;
    }
    // May be read while the program still runs, and then gives what it has written so far.
    std::string standardError() const { return readText(stderrPath_); }

private:
    fs::path stderrPath_;
    pid_t pid_ = -1;
    // Empty until waitpid has reaped the program; the destructor relies on this to know whether
    // there is still something to kill.
    std::optional<int> status_;
};

// A folder of the test's own, open to the unprivileged user, holding the
// performance in.qnl and a folder sub/.
class ExportFolder : public ::testing::Test {
protected:
    ExportFolder()
    {
        // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/tavimbo-export-dest.XXXXXX";
        root_ = ::mkdtemp(name);
        // The case folder lies one level down so that the error output and the settings have a
        // place beside it.
        dir_ = root_ / "case";
        fs::create_directories(dir_ / "sub");
        // mkdtemp makes a folder only its owner may enter, and the umask narrows the others.
        // Setting the permissions explicitly opens all three to the unprivileged user whatever the
        // umask.
        for (const fs::path& p : {root_, dir_, dir_ / "sub"})
            fs::permissions(p, fs::perms::all);
        input_ = dir_ / "in.qnl";
        writeTake(input_, 300);
    }
    ~ExportFolder() override
    {
        // Errors go into ec because nothing may throw out of a destructor.
        std::error_code ec;
        // A case may leave a folder without write permission, such as locked/ with mode 0555,
        // whose entries a user other than root could not delete. Each folder is opened when it is
        // visited, before the iteration descends into it. Links are passed over, as permissions()
        // would change their target.
        for (const auto& e : fs::recursive_directory_iterator(root_, ec))
            if (e.is_directory(ec) && !e.is_symlink(ec))
                fs::permissions(e.path(), fs::perms::all, ec);
        fs::remove_all(root_, ec);
    }

    fs::path root_;
    fs::path dir_;
    fs::path input_;
};

// Who an unprivileged case runs as: root's rights reach every file, so as
// root the program runs as nobody, owning what the case says the user owns.
std::optional<uid_t> unprivilegedUser()
{
    // Nothing is returned when the test is not root: the program then runs as the test's own user,
    // whose rights are limited already.
    return isRoot() ? std::optional<uid_t>(kUnprivileged) : std::nullopt;
}

// Whether uid may run the built program: a build in a folder closed to
// other users (as `mktemp -d` makes them) is out of the unprivileged user's
// reach, and its cases can say nothing there.
bool mayRunTheProgram(uid_t uid)
{
    // The rights are dropped in a child, since a process that has given up root this way can't
    // take it back. access() goes by the real user id, which setuid called by root changes too,
    // and it also needs search permission on the folders along the path.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        ::_exit(::access(programPath().c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    // Whatever is not a clean exit with 0 counts as no: a failed fork, a failed change of user (2)
    // or a refused access (1).
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns void because the ASSERT macros need that. A failure only leaves this helper, so the test
// asks HasFatalFailure() after arranging. Without root it does nothing, as the user already owns
// what the test made.
void ownAsUnprivileged(const fs::path& p)
{
    if (isRoot()) {
        ASSERT_EQ(::lchown(p.c_str(), kUnprivileged, kUnprivileged), 0);
    }
}

struct DestinationCase {
    const char* name;
    bool needsRoot;
    bool unprivileged;  // as root, runs as nobody
    // Makes what the destination names and returns the destination argument.
    std::string (*arrange)(const fs::path& dir);
    // When set, the program must exit with 2, name the destination in its message and leave the
    // folder as it was. Mode and link are then not looked at.
    bool refused;
    // Never null, even in a refused case, since its first character is read before the outcome is
    // judged.
    const char* waveAt;  // written: the file that holds the wave, relative to dir
    mode_t mode;         // written: its mode (0: what the umask gives a new file)
    const char* linkAt;  // written: a link that must stay a link ("" none)
};

mode_t newFileMode()
{
    // The umask can only be read by setting it, so it is set and put back at once. The program
    // inherits it through fork and exec. With a umask of 022 a new file gets 0666 & ~022 = 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

class DestinationTest : public ExportFolder, public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(DestinationTest, TheProgramRefusesWhatItMustNotReplaceAndWritesTheRest)
{
    const DestinationCase& c = GetParam();
    // The skips come before arrange, which would otherwise try to make devices or change owners
    // without the right to.
    if (c.needsRoot && !isRoot())
        GTEST_SKIP() << "making it needs root";
    if (c.unprivileged && unprivilegedUser() && !mayRunTheProgram(*unprivilegedUser()))
        GTEST_SKIP() << "the unprivileged user may not run " << programPath()
                     << ": a folder on its path is closed to other users";
    const std::string destination = c.arrange(dir_);
    if (::testing::Test::HasFatalFailure())
        return;
    // Taken after arrange, so what the case itself made belongs to the expected state.
    const auto before = snapshot(dir_);
    struct stat old {};
    // True only if the wave's file exists before the run; for ANewName it is false, and there is
    // no owner to compare.
    const bool replaces = *c.waveAt && ::stat((dir_ / c.waveAt).c_str(), &old) == 0;
    // The input is given as a full path while the destination may be relative to dir_, where the
    // program starts. For "sub/../in.qnl" the two arguments therefore differ as text although they
    // name the same file.
    Program run(dir_, {"--export", input_.string(), destination},
                c.unprivileged ? unprivilegedUser() : std::nullopt);
    const std::optional<int> code = run.exitCode(60s);
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    const std::string err = run.standardError();
    EXPECT_TRUE(hiddenFiles(dir_).empty()) << "a temporary file was left";
    if (c.refused) {
        EXPECT_EQ(*code, 2) << err;
        // The path is looked for as it was given on the command line, not in a resolved form.
        EXPECT_NE(err.find(destination), std::string::npos) << "the message names the destination: " << err;
        // A refused destination must not be answered with the usage text.
        EXPECT_EQ(err.find("使い方"), std::string::npos) << err;
        EXPECT_TRUE(snapshot(dir_) == before) << "the folder changed";
        return;
    }
    EXPECT_EQ(*code, 0) << err;
    const fs::path wave = dir_ / c.waveAt;
    // symlink_status does not follow links, so the wave has to be a regular file itself, not a
    // link to one.
    EXPECT_EQ(fs::symlink_status(wave).type(), fs::file_type::regular);
    EXPECT_TRUE(isWave(wave));
    struct stat st {};
    ASSERT_EQ(::stat(wave.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode ? c.mode : newFileMode());
    if (replaces) {
        EXPECT_EQ(st.st_uid, old.st_uid) << "a replaced file keeps its owner";
    }
    if (*c.linkAt) {
        EXPECT_TRUE(fs::is_symlink(dir_ / c.linkAt)) << "the link became a file";
    }
    // Nothing else changed.
    auto after = snapshot(dir_);
    // The wave's node is taken out of both maps, since its content is meant to differ, and the
    // rest must be equal. For ANewName the first erase finds nothing and the second removes
    // sub/new.wav; a link changed into a file would still show here.
    auto expected = before;
    expected.erase(c.waveAt);
    after.erase(c.waveAt);
    EXPECT_TRUE(after == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, DestinationTest,
    ::testing::Values(
        DestinationCase{"TheInputItself", false, false, [](const fs::path& d) { return (d / "in.qnl").string(); },
                        true, "", 0, ""},
        DestinationCase{"AHardLinkToTheInput", false, false,
                        [](const fs::path& d) {
                            // A hard link has its own name and no link to resolve; only the file's
                            // identity shows that it is the input.
                            fs::create_hard_link(d / "in.qnl", d / "hard.wav");
                            return (d / "hard.wav").string();
                        },
                        true, "", 0, ""},
        DestinationCase{"ASymbolicLinkToTheInput", false, false,
                        [](const fs::path& d) {
                            // The target is relative to the folder the link lies in, so it leads
                            // to in.qnl whatever the current folder.
                            fs::create_symlink("in.qnl", d / "link.wav");
                            return (d / "link.wav").string();
                        },
                        true, "", 0, ""},
        DestinationCase{"AnotherPathToTheInput", false, false,
                        [](const fs::path&) { return std::string("sub/../in.qnl"); }, true, "", 0, ""},
        DestinationCase{"AReadOnlyFile", false, true,
                        [](const fs::path& d) {
                            // The folder is open to all, so renaming a new file over this one
                            // would succeed; the refusal has to come from the file's own mode.
                            writeText(d / "old.wav", "an older take");
                            ::chmod((d / "old.wav").c_str(), 0444);
                            ownAsUnprivileged(d / "old.wav");
                            return (d / "old.wav").string();
                        },
                        true, "", 0, ""},
        DestinationCase{"AFileOfAnotherUser", true, true,
                        [](const fs::path& d) {
                            // As with the read-only file, the folder would allow a replacement;
                            // here it is the owner and mode 0644 that leave the user no right to
                            // write.
                            writeText(d / "theirs.wav", "their take");
                            ::chmod((d / "theirs.wav").c_str(), 0644);
                            // EXPECT and not ASSERT, because the lambda returns a string and
                            // ASSERT can only return from a void function.
                            EXPECT_EQ(::chown((d / "theirs.wav").c_str(), kAnotherUser, kAnotherUser), 0);
                            return (d / "theirs.wav").string();
                        },
                        true, "", 0, ""},
        DestinationCase{"ANewNameInAFolderTheUserMayNotWrite", false, true,
                        [](const fs::path& d) {
                            // Mode 0555 forbids new entries but still lets the snapshot list the
                            // folder.
                            fs::create_directories(d / "locked");
                            ownAsUnprivileged(d / "locked");
                            ::chmod((d / "locked").c_str(), 0555);
                            return (d / "locked" / "new.wav").string();
                        },
                        true, "", 0, ""},
        DestinationCase{"AFifo", false, false,
                        [](const fs::path& d) {
                            ::mkfifo((d / "pipe.wav").c_str(), 0666);
                            // Opening a FIFO for writing blocks until there is a reader, and here
                            // there is none, so a program that merely tried it would run into the
                            // time limit.
                            return (d / "pipe.wav").string();
                        },
                        true, "", 0, ""},
        DestinationCase{"ACharacterDevice", true, false,
                        [](const fs::path& d) {
                            // The null device's numbers, made in the test's folder.
                            EXPECT_EQ(::mknod((d / "null.wav").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
                            return (d / "null.wav").string();
                        },
                        true, "", 0, ""},
        DestinationCase{"AFolder", false, false, [](const fs::path& d) { return (d / "sub").string(); }, true, "",
                        0, ""},
        DestinationCase{"ASymbolicLinkToARegularFile", false, false,
                        [](const fs::path& d) {
                            // The wave is expected at the link's target, and the link must stay.
                            // Mode 0640 differs from the 0644 that a umask of 022 gives, so a
                            // target replaced without keeping its mode is noticed.
                            writeText(d / "sub" / "take.wav", "an older take");
                            ::chmod((d / "sub" / "take.wav").c_str(), 0640);
                            fs::create_symlink("sub/take.wav", d / "link.wav");
                            return (d / "link.wav").string();
                        },
                        false, "sub/take.wav", 0640, "link.wav"},
        DestinationCase{"AFileTheUserMayWrite", false, false,
                        [](const fs::path& d) {
                            writeText(d / "old.wav", "an older take");
                            ::chmod((d / "old.wav").c_str(), 0640);
                            return (d / "old.wav").string();
                        },
                        false, "old.wav", 0640, ""},
        DestinationCase{"AReadOnlyFileOfAnotherUserThatRootReplaces", true, false,
                        [](const fs::path& d) {
                            // The counterpart of AReadOnlyFile: root may write whatever the mode
                            // says, so the export goes through, but mode 0444 and the other user's
                            // ownership have to survive it.
                            writeText(d / "theirs.wav", "their take");
                            ::chmod((d / "theirs.wav").c_str(), 0444);
                            EXPECT_EQ(::chown((d / "theirs.wav").c_str(), kAnotherUser, kAnotherUser), 0);
                            return (d / "theirs.wav").string();
                        },
                        false, "theirs.wav", 0444, ""},
        DestinationCase{"ANewName", false, false, [](const fs::path&) { return std::string("sub/new.wav"); },
                        false, "sub/new.wav", 0, ""}),
    test::CaseName());

// Waits until a hidden temporary file with data lies in dir.
bool temporaryFileAppears(const fs::path& dir)
{
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string& p : hiddenFiles(dir)) {
            std::error_code ec;
            // More than 64 KiB shows that the export is well into writing, so a signal sent now
            // arrives in the middle of it.
            if (fs::file_size(p, ec) > 65536)
                return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A take whose export lasts long: a note held for an hour.
constexpr std::int32_t kHourMs = 60 * 60 * 1000;

struct SignalCase {
    const char* name;
    int signal;
};

class SignalTest : public ExportFolder, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, EndsTheExportAndRemovesItsTemporaryFile)
{
    // Replaces the fixture's 300 ms take by one of 3,600,000 ms, so that the export is still
    // running when the signal comes. This has to precede the snapshot, which includes the input.
    writeTake(input_, kHourMs);
    writeText(dir_ / "take.wav", "an older take");
    const auto before = snapshot(dir_);
    Program run(dir_, {"--export", "in.qnl", "take.wav"});
    // Without this wait the signal could arrive before there is a temporary file, and the case
    // would show nothing about its removal.
    ASSERT_TRUE(temporaryFileAppears(dir_)) << run.standardError();
    run.signal(GetParam().signal);
    const std::optional<int> status = run.wait(30s);
    ASSERT_TRUE(status.has_value()) << "the program did not end on the signal";
    // Catching the signal, cleaning up and exiting with a code is not enough: the wait status must
    // show death by that same signal, as a shell or another parent expects.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam().signal)
        << "the program ends as the signal ends it (status " << *status << ")";
    EXPECT_TRUE(hiddenFiles(dir_).empty()) << "the temporary file was left";
    // The older take.wav is part of the snapshot, so this also shows that it was neither replaced
    // nor cut short.
    EXPECT_TRUE(snapshot(dir_) == before);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT}, SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"HangUp", SIGHUP}),
                         test::CaseName());

TEST_F(ExportFolder, TheNextExportRemovesTheFileAKilledOneLeft)
{
    writeTake(dir_ / "long.qnl", kHourMs);
    {
        Program killed(dir_, {"--export", "long.qnl", "sub/take.wav"});
        ASSERT_TRUE(temporaryFileAppears(dir_ / "sub")) << killed.standardError();
        killed.signal(SIGKILL);
        // Waiting also reaps the process; until then its pid would still exist, though the program
        // is dead.
        ASSERT_TRUE(killed.wait(30s).has_value());
    }
    // SIGKILL can't be caught, so exactly the one temporary file is left for the next export to
    // find.
    ASSERT_EQ(hiddenFiles(dir_).size(), 1u) << "nothing can remove it at once";
    // Same folder but another file name, so the removal can't depend on exporting to the same
    // destination again.
    Program next(dir_, {"--export", "in.qnl", "sub/other.wav"});
    EXPECT_EQ(next.exitCode(), 0) << next.standardError();
    EXPECT_TRUE(hiddenFiles(dir_).empty()) << "the writer is gone, its file with it";
    EXPECT_TRUE(isWave(dir_ / "sub" / "other.wav"));
    EXPECT_FALSE(fs::exists(dir_ / "sub" / "take.wav"));
}

TEST_F(ExportFolder, TheWindowProgramStillEndsOnTerminate)
{
    // Started without arguments the program opens its window, and no export is under way.
    Program window(dir_, {});
    std::this_thread::sleep_for(1500ms);  // the main window is up
    ASSERT_FALSE(window.wait(0s).has_value()) << window.standardError();
    window.signal(SIGTERM);
    const std::optional<int> status = window.wait(30s);
    ASSERT_TRUE(status.has_value());
    // The signal itself has to end the window program too, not a normal exit in answer to it.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

// The window's export: the same rules, the window's own message.
struct WindowCase {
    const char* name;
    std::string (*arrange)(const fs::path& dir);
    bool refused;
};

class WindowDestinationTest : public ExportFolder, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowDestinationTest, RefusesWithTheWindowsMessage)
{
    const std::string destination = GetParam().arrange(dir_);
    const auto before = snapshot(dir_);
    // Stands before the load and the export, so a message from either would be in the list that is
    // compared below.
    test::MessageRecorder messages;
    RecordBuffer take;
    ASSERT_TRUE(loadPerformance(input_.string(), take));
    // Runs in the test's own process and with its user, so these cases use only refusals that hold
    // for root as well.
    const ExportResult result = exportPerformance(take, ExportSettings{}, destination);
    EXPECT_TRUE(hiddenFiles(dir_).empty());
    if (GetParam().refused) {
        EXPECT_EQ(result, ExportResult::Failed);
        EXPECT_EQ(messages.texts(), std::vector<std::string>{"音声ファイルに書き出せませんでした。"});
        EXPECT_TRUE(snapshot(dir_) == before);
    } else {
        EXPECT_EQ(result, ExportResult::Written);
        EXPECT_TRUE(messages.texts().empty());
        // The one written case goes through a link, and this branch relies on it: a case added
        // with a plain file as its destination would fail here.
        EXPECT_TRUE(fs::is_symlink(destination));
        EXPECT_TRUE(isWave(destination));
    }
}

INSTANTIATE_TEST_SUITE_P(Destinations, WindowDestinationTest,
                         ::testing::Values(WindowCase{"AFifo",
                                                      [](const fs::path& d) {
                                                          ::mkfifo((d / "pipe.wav").c_str(), 0666);
                                                          return (d / "pipe.wav").string();
                                                      },
                                                      true},
                                           WindowCase{"AFolder", [](const fs::path& d) { return (d / "sub").string(); },
                                                      true},
                                           WindowCase{"ASymbolicLinkToARegularFile",
                                                      [](const fs::path& d) {
                                                          writeText(d / "sub" / "take.wav", "an older take");
                                                          fs::create_symlink("sub/take.wav", d / "link.wav");
                                                          return (d / "link.wav").string();
                                                      },
                                                      false}),
                         test::CaseName());

// The cases instantiated for SignalTest above apply to this test too; googletest pairs them when
// it starts, whatever their order in the source.
TEST_P(SignalTest, TheWindowsExportRemovesItsTemporaryFileToo)
{
    // The window's export runs in the program's process: a death test's
    // child process (forked, so that it writes into this test's folder)
    // stands in for it, its progress report receiving the signal while the
    // file is half written.
    const fs::path target = dir_ / "take.wav";
    writeText(target, "an older take");
    RecordBuffer take;
    {
        // The recorder covers only the load and is gone before the death test starts.
        test::MessageRecorder quiet;
        ASSERT_TRUE(loadPerformance(input_.string(), take));
    }
    const int signal = GetParam().signal;
    EXPECT_EXIT(
        {
            exportPerformance(take, ExportSettings{}, target.string(), [signal](std::int64_t done, std::int64_t) {
                // The raise ends the child at the first report beyond 4096. If no report got that
                // far, the export would return normally and EXPECT_EXIT would fail, so the test
                // can't pass without the signal.
                if (done > 4096)
                    ::raise(signal);
                return true;
            });
        },
        ::testing::KilledBySignal(signal), "");
    // Checked in the parent, which sees the child's work only through the shared folder.
    EXPECT_TRUE(hiddenFiles(dir_).empty());
    EXPECT_EQ(readText(target), "an older take");
}

}  // namespace
}  // namespace tavimbo

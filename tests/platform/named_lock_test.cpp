// The named lock: one holder at a time across threads and processes, freed when a holder dies.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/failure_texts.h"
#include "platform/file_access.h"
#include "platform/named_lock.h"

namespace mirava::platform {
namespace {

// A folder of this test's own, so no test ever shares a lock with the program or another test.
class TempFolder {
 public:
  // mkdtemp fills the XXXXXX of the pattern in place and creates the folder under that unique
  // name, which is why the pattern is a writable string.
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "named-lock-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
  }
  // Removes the folder with every lock file left in it.
  ~TempFolder() { std::filesystem::remove_all(path_); }
  // An empty name gives the folder with a trailing slash.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// True when nobody holds the lock file right now; never waits.
bool IsFree(const std::string& path) {
  // Opens without O_CREAT, so a missing file counts as not free.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  // A fresh open file description, so a flock held through any other description, even in this
  // process, makes the try fail; closing releases a lock taken here.
  const bool taken = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return taken;
}

struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close(read_end);
    close(write_end);
  }
  // The cast with ! discards the write result without a warning; a lost byte shows up as a Receive
  // timeout.
  void Send(char c) const { (void)!write(write_end, &c, 1); }
  // Waits at most 10 s, so a child that went wrong cannot hang the test.
  std::optional<char> Receive() const {
    pollfd ready{read_end, POLLIN, 0};
    char c = 0;
    // Up to 10000 ms for the byte; a timeout or a failed read gives nullopt.
    if (poll(&ready, 1, 10000) == 1 && read(read_end, &c, 1) == 1) {
      return c;
    }
    return std::nullopt;
  }
  int read_end = -1;
  int write_end = -1;
};

// A forked child running `body`; killed and reaped by the destructor if the test did not.
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<void()>& body) {
    // The child runs the body and ends with _exit, so it never returns into the test framework or
    // runs exit handlers; 0 means the body returned, 2 that it threw. A failed fork leaves pid_ at
    // -1 and Started false.
    pid_ = fork();
    if (pid_ == 0) {
      try {
        body();
        _exit(0);
      } catch (...) {
        _exit(2);
      }
    }
  }
  ~ChildProcess() {
    // A child not yet reaped is killed and waited for here; Wait resets pid_, so this happens at
    // most once.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  bool Started() const { return pid_ > 0; }
  void Kill() const { kill(pid_, SIGKILL); }
  // The raw wait status.
  int Wait() {
    int status = 0;
    // Retried while a signal interrupts the wait.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

class EnvironmentVariable {
 public:
  // Keeps the value on entry for the destructor; a variable absent on entry is unset again.
  explicit EnvironmentVariable(const char* name) : name_(name) {
    if (const char* value = getenv(name)) {
      saved_ = value;
    }
  }
  ~EnvironmentVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  void Set(const char* value) const {
    // nullptr unsets the variable, while an empty string sets it empty; the path test expects both
    // to give the same path.
    if (value == nullptr) {
      unsetenv(name_);
    } else {
      setenv(name_, value, 1);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(NamedLockTest, LivesInTheRuntimeFolderElseInTmpPerUser) {
  const std::string per_user = "/tmp/MiravaParserMutex-" + std::to_string(getuid()) + ".lock";
  struct Row {
    const char* runtime_dir;
    std::string expected;
  };
  // A trailing slash on the runtime folder is not doubled, and an empty or unset variable falls
  // back to the per-user file in /tmp.
  const Row rows[] = {
      {"/run/user/1000", "/run/user/1000/MiravaParserMutex.lock"},
      {"/run/user/1000/", "/run/user/1000/MiravaParserMutex.lock"},
      {"", per_user},
      {nullptr, per_user},
  };
  EnvironmentVariable runtime_dir("XDG_RUNTIME_DIR");
  for (const Row& row : rows) {
    runtime_dir.Set(row.runtime_dir);
    EXPECT_EQ(NamedLockPath("MiravaParserMutex"), row.expected)
        << (row.runtime_dir ? row.runtime_dir : "(unset)");
  }
}

TEST(NamedLockTest, ConstructionCreatesTheLockFileOrReportsTheSystemsReason) {
  TempFolder folder;
  {
    EnvironmentVariable runtime_dir("XDG_RUNTIME_DIR");
    // The folder with its trailing slash stands as the runtime folder, so the lock file is the
    // name plus .lock inside it.
    runtime_dir.Set(folder.File("").c_str());
    const NamedLock lock("TestMutex");
    EXPECT_EQ(lock.Path(), folder.File("TestMutex.lock"));
    EXPECT_TRUE(std::filesystem::is_regular_file(lock.Path()));
  }

  // Refused at set-up and at a later turn alike: the lock file's path and the reason.
  std::filesystem::create_directory(folder.File("gone"));
  // Created while its folder exists, then the folder is removed, so the later Holding meets
  // ENOENT.
  const NamedLock gone = NamedLock::AtPath(folder.File("gone/test.lock"));
  std::filesystem::remove_all(folder.File("gone"));
  struct Row {
    const char* what;
    std::string path;
    std::function<void()> action;
  };
  const std::string missing = folder.File("no-such-folder/test.lock");
  const Row rows[] = {
      {"construction in a missing folder", missing, [&] { NamedLock::AtPath(missing); }},
      {"a turn after the folder went", gone.Path(), [&] { NamedLock::Holding holding(gone); }},
  };
  for (const Row& row : rows) {
    try {
      row.action();
      ADD_FAILURE() << row.what << ": no error";
    } catch (const FileError& error) {
      EXPECT_EQ(error.Path(), row.path) << row.what;
      EXPECT_EQ(error.Reason(), SystemErrorText(ENOENT)) << row.what;
      // The message is the path, a colon and the reason, nothing else.
      EXPECT_EQ(std::string(error.what()), row.path + ": " + SystemErrorText(ENOENT)) << row.what;
    }
  }
}

// What the operator reads when the runtime folder takes no lock file: the file and the Russian
// reason, nothing of the system's English text.
TEST(NamedLockTest, AFolderThatTakesNoLockFileIsReportedInRussianNamingTheFile) {
  TempFolder folder;
  std::filesystem::create_directory(folder.File("read-only"));
  std::filesystem::permissions(folder.File("read-only"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec);
  std::vector<std::string> folders = {"/sys"};  // takes no new file, not even from root
  if (geteuid() != 0) {                         // root writes anywhere else
    folders.push_back(folder.File("read-only"));
  }
  // Either reason is accepted for each refusing folder.
  const std::string refusals[] = {std::string(FailureText(Failure::NoPermission)),
                                  std::string(FailureText(Failure::ReadOnlyFolder))};
  EnvironmentVariable runtime_dir("XDG_RUNTIME_DIR");
  for (const std::string& refusing : folders) {
    runtime_dir.Set(refusing.c_str());
    const std::string path = refusing + "/TestMutex.lock";
    try {
      const NamedLock lock("TestMutex");
      ADD_FAILURE() << refusing << ": no error";
    } catch (const FileError& error) {
      EXPECT_EQ(error.Path(), path);
      EXPECT_TRUE(error.Reason() == refusals[0] || error.Reason() == refusals[1]) << error.Reason();
      EXPECT_EQ(std::string(error.what()), path + ": " + error.Reason());
    }
  }
}

TEST(NamedLockTest, TheSharedRecordPassesFromHolderToHolderAcrossProcesses) {
  TempFolder folder;
  const NamedLock lock = NamedLock::AtPath(folder.File("test.lock"));
  {
    NamedLock::Holding holding(lock);
    EXPECT_FALSE(holding.ReadRecord()) << "a new lock file holds no record";
  }
  ChildProcess child([&] {
    NamedLock::Holding holding(lock);
    // Exit status 1 reports a failed write; the parent asserts on status 0.
    if (!holding.WriteRecord({0xFFFFFFF0u, 0x0123456789ABCDEFull})) {
      _exit(1);
    }
  });
  ASSERT_TRUE(child.Started());
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  {
    NamedLock::Holding holding(lock);
    const std::optional<SharedRequestRecord> record = holding.ReadRecord();
    ASSERT_TRUE(record);
    // The tick near the top of its range and the writer whose eight bytes all differ must come
    // back unchanged through the file.
    EXPECT_EQ(record->LastRequestTick, 0xFFFFFFF0u);
    EXPECT_EQ(record->Writer, 0x0123456789ABCDEFull);
  }

  // A lock file with other contents (an older version's empty file, a stray write) holds none.
  std::ofstream(lock.Path(), std::ios::binary | std::ios::trunc) << "something else entirely";
  NamedLock::Holding holding(lock);
  EXPECT_FALSE(holding.ReadRecord());
}

TEST(NamedLockTest, ThreadsOfOneProcessNeverHoldItTogether) {
  TempFolder folder;
  const NamedLock lock = NamedLock::AtPath(folder.File("test.lock"));
  std::atomic<int> holders{0};
  std::atomic<int> most_holders{0};
  std::atomic<int> holdings{0};
  std::vector<std::thread> threads;
  // Four threads of 100 turns each must make 400 holdings.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        NamedLock::Holding holding(lock);
        const int now = ++holders;
        int most = most_holders.load();
        // Raises most_holders to now unless another thread already raised it as high; it must end
        // at 1.
        while (now > most && !most_holders.compare_exchange_weak(most, now)) {
        }
        // Holds the lock a moment, so an overlapping holder would be counted.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        --holders;
        ++holdings;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(holdings, 400);
  EXPECT_EQ(most_holders, 1);
  // After the last turn no holder remains.
  EXPECT_TRUE(IsFree(lock.Path()));
}

TEST(NamedLockTest, AnotherProcessWaitsUntilTheHolderReleases) {
  TempFolder folder;
  const NamedLock lock = NamedLock::AtPath(folder.File("test.lock"));
  Pipe to_parent;
  Pipe to_child;
  ChildProcess child([&] {
    NamedLock::Holding holding(lock);
    to_parent.Send('H');
    // Holds until the parent's byte comes, or until Receive gives up after 10 s.
    to_child.Receive();  // hold until the parent says so
  });
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(to_parent.Receive(), 'H');
  EXPECT_FALSE(IsFree(lock.Path()));

  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    NamedLock::Holding holding(lock);
    acquired = true;
  });
  // 100 ms in which the waiter must stay blocked behind the child.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired) << "took the lock while another process held it";

  to_child.Send('R');
  waiter.join();
  EXPECT_TRUE(acquired);
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(NamedLockTest, AKilledHolderLeavesTheLockFree) {
  TempFolder folder;
  const NamedLock lock = NamedLock::AtPath(folder.File("test.lock"));
  Pipe to_parent;
  ChildProcess child([&] {
    NamedLock::Holding holding(lock);
    to_parent.Send('H');
    // Sleeps until a signal; only the kill ends the child while it holds.
    for (;;) {
      pause();
    }
  });
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(to_parent.Receive(), 'H');
  EXPECT_FALSE(IsFree(lock.Path()));

  child.Kill();
  child.Wait();
  // The holder's death freed the lock with no release of its own.
  ASSERT_TRUE(IsFree(lock.Path()));
  NamedLock::Holding holding(lock);  // the next waiter takes it over
  EXPECT_FALSE(IsFree(lock.Path()));
}

}  // namespace
}  // namespace mirava::platform

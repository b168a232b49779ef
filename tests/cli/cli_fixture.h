/*
 * Starts the command-line program as a separate process through posix_spawn, with its arguments,
 * its outputs redirected, and an environment merged from the test's own, and gives each test a new
 * temporary folder that goes away with it. CliProcess owns the child: Wait polls for its end and
 * keeps the exit status, and the destructor kills and reaps a child that was never waited for.
 * CliTest writes the city and category list files the program reads into that folder, and Files
 * finds what a run left there by name prefix and extension.
 */
#pragma once
// mirava-cli started as other tools start it, and a test folder of its own for each test.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_directory.h"
#include "tests/support/fake_site.h"

// The test's own environment, copied into the child's below.
extern char** environ;

namespace mirava::testing {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
inline std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// mirava-cli started with its standard output and error going to files, or its standard output
// to `stdout_fd` when one is given.
class CliProcess {
 public:
  // `environment`: "NAME=value" entries that replace or add to this process's own.
  CliProcess(const std::vector<std::string>& arguments, const fs::path& folder, int stdout_fd = -1,
             const std::vector<std::string>& environment = {})
      : out_(folder / "cli-stdout.txt"), err_(folder / "cli-stderr.txt") {
    // argv[0] is the compiled-in program path; posix_spawn uses it as a path, with no search of
    // PATH.
    std::vector<std::string> all{MIRAVA_CLI_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv and envp point into strings in `all` and `variables`, which live until posix_spawn
    // returns; data() must not be const, hence the non-const loops.
    for (std::string& argument : all) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) {
      // The caller's descriptor becomes the child's standard output; the caller keeps its own
      // copy.
      posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    } else {
      // Truncated on every start, so a later CliProcess in the same folder overwrites an earlier
      // one's output files.
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Given entries come first, then each inherited one whose name, compared with its '=', matches
    // none of them: a given "HOME=x" drops the inherited HOME but keeps HOMEPATH.
    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string entry = *variable;
      bool replaced = false;
      for (const std::string& own : environment) {
        replaced =
            replaced || entry.substr(0, entry.find('=') + 1) == own.substr(0, own.find('=') + 1);
      }
      if (!replaced) {
        variables.push_back(entry);
      }
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno; on failure pid_ becomes -1 and
    // Started is false.
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      pid_ = -1;
    }
  }
  ~CliProcess() {
    // Only a child not yet reaped by Wait is killed and reaped, so none outlives the test.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool Started() const { return pid_ > 0; }
  void Signal(int signal) { ::kill(pid_, signal); }

  // The exit status, or -1 when the program did not end within `timeout` (0: has it ended?).
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int status = 0;
      // WNOHANG returns 0 while the child runs, so the loop polls every 10 ms until the deadline;
      // a zero timeout polls about once.
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        // A death by signal maps to 128 plus its number, as shells report it: SIGKILL (9) gives
        // 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() > deadline) {
        return -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // Once the status is kept, later calls return it without calling waitpid again.
    return *status_;
  }

  std::string Out() const { return ReadAll(out_); }
  std::string Err() const { return ReadAll(err_); }

 private:
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    // Process id plus counter keep folder names apart across the tests of one process and across
    // processes.
    static int counter = 0;
    folder_ = fs::temp_directory_path() /
              ("mirava-cli-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(folder_);
  }
  ~CliTest() override {
    std::error_code ignored;
    // Write permission comes back first, because a test may leave the folder read-only, and
    // remove_all could not delete inside it then.
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }

  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Lists whose cities point at `origin`.
  void WriteLists(const std::string& origin) const {
    // Lines are "name=value" with CRLF endings after the leading bytes; cities take full URLs
    // under `origin`, categories relative paths.
    WriteFile("cities.txt",
              "\xEF\xBB\xBFБарнаул=" + origin + "/barnaul/\r\nОмск=" + origin + "/omsk/\r\n");
    WriteFile("categories.txt", "\xEF\xBB\xBFКафе=kafe/\r\nБары=bary/\r\nСуши=sushi/\r\n");
  }
  // Lists of the invented directory's cities and categories.
  void WriteListsOf(const FakeDirectory& directory, const FakeSite& site) const {
    std::string cities = "\xEF\xBB\xBF";
    for (std::size_t city = 0; city < directory.Cities().size(); ++city) {
      cities +=
          directory.Cities()[city].Name + "=" + directory.CityValue(site.Origin(), city) + "\r\n";
    }
    std::string categories = "\xEF\xBB\xBF";
    for (const DirectoryCategory& category : directory.Categories()) {
      categories += category.Name + "=" + category.Path + "\r\n";
    }
    WriteFile("cities.txt", cities);
    WriteFile("categories.txt", categories);
  }
  std::string Folder() const { return folder_.string(); }
  // Looks only at the folder's own entries, not subfolders, in no set order.
  std::vector<fs::path> Files(const std::string& prefix, const std::string& extension) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix) && entry.path().extension() == extension) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

  fs::path folder_;
};

}  // namespace mirava::testing

/*
 * Runs another program with its three standard streams on pipes, feeds it the given input, and
 * collects its output and error text until both close or the time limit passes. RunProgram makes
 * the pipes and spawns the program with posix_spawnp. It closes the child's ends here, then polls
 * the three remaining ends with non-blocking writes and reads. SigpipeHeld wraps that loop so that
 * a write to a closed input returns EPIPE. After the loop the child is reaped, and killed first if
 * time ran out; its exit code is kept only for a normal exit.
 */
#include "platform/child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "platform/failure_texts.h"
#include "platform/posix_io.h"
#include "platform/system_error.h"

extern char** environ;

namespace mirava::platform {

namespace {

struct Pipe {
  posix::UniqueFd Read;
  posix::UniqueFd Write;
};

// Both ends carry O_CLOEXEC, so no program started later inherits them. The spawn's dup2 onto 0, 1
// and 2 makes new descriptors without that flag, so the child keeps its three streams.
Pipe MakePipe(const std::string& program) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    const int error = errno;
    throw SystemError(error,
                      "Не удалось запустить программу " + program + ": " + SystemErrorText(error));
  }
  return Pipe{posix::UniqueFd(ends[0]), posix::UniqueFd(ends[1])};
}

// Keeps the other status flags and adds O_NONBLOCK, so a read or write that cannot proceed returns
// EAGAIN instead of holding up the poll loop.
void SetNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A write to a program that has closed its input must fail with EPIPE, not end this process:
// SIGPIPE is held back on this thread while writing, and one it raised is taken back.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~SigpipeHeld() {
    const timespec none{0, 0};
    // Draws off, without waiting, any SIGPIPE raised while it was blocked, so that restoring the
    // old mask does not deliver it.
    while (sigtimedwait(&pipe_, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t before_;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, std::chrono::milliseconds limit) {
  Pipe to_input = MakePipe(program);
  Pipe from_output = MakePipe(program);
  Pipe from_errors = MakePipe(program);
  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.Get(), to_input.Read.Get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), from_output.Write.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), from_errors.Write.Get(), STDERR_FILENO);

  // argv[0] is the program name as given. The pointers point into words, which is left untouched
  // until the spawn, so they stay valid.
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  pid_t child = 0;
  const int spawned =
      posix_spawnp(&child, program.c_str(), actions.Get(), nullptr, argv.data(), environ);
  if (spawned != 0) {
    throw SystemError(
        spawned, "Не удалось запустить программу " + program + ": " + SystemErrorText(spawned));
  }
  // The child's ends must close here: while this process holds a write end, that output never
  // reaches end-of-file and the loop would run to the deadline.
  to_input.Read.Reset();
  from_output.Write.Reset();
  from_errors.Write.Reset();
  SetNonBlocking(to_input.Write.Get());
  SetNonBlocking(from_output.Read.Get());
  SetNonBlocking(from_errors.Read.Get());
  // With nothing to write, the input closes at once, so the program sees end-of-file immediately.
  if (input.empty()) {
    to_input.Write.Reset();
  }

  ProgramResult result;
  std::size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    SigpipeHeld held;
    // Ends when both outputs have reached end-of-file or failed. Each poll waits at most the time
    // still left.
    while (from_output.Read.Valid() || from_errors.Read.Valid()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.TimedOut = true;
        break;
      }
      std::array<pollfd, 3> watched{{{to_input.Write.Get(), POLLOUT, 0},
                                     {from_output.Read.Get(), POLLIN, 0},
                                     {from_errors.Read.Get(), POLLIN, 0}}};
      // Any poll failure other than an interrupted call ends the gathering with what has arrived,
      // without setting TimedOut.
      if (::poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0) {
        if (errno == EINTR) {
          continue;
        }
        break;
      }
      if (watched[0].revents != 0) {
        const ssize_t sent =
            ::write(to_input.Write.Get(), input.data() + written, input.size() - written);
        if (sent > 0) {
          written += static_cast<std::size_t>(sent);
        }
        // Example: for 10000 bytes, a first write taking 8192 leaves written at 8192; a second
        // taking 1808 reaches 10000 and closes the end, giving the program end-of-file.
        if ((sent < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          to_input.Write.Reset();  // done, or the program no longer reads
        }
      }
      const std::array<std::pair<posix::UniqueFd*, std::string*>, 2> outputs{
          {{&from_output.Read, &result.Output}, {&from_errors.Read, &result.Errors}}};
      for (std::size_t i = 0; i < outputs.size(); ++i) {
        // watched[1] and watched[2] pair with the two outputs in order. revents also reports
        // POLLHUP, so a closed end is read, and the 0 it returns resets it.
        if (watched[i + 1].revents == 0) {
          continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(outputs[i].first->Get(), buffer, sizeof buffer);
        if (got > 0) {
          outputs[i].second->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          outputs[i].first->Reset();
        }
      }
    }
    // Closed while SIGPIPE is still held, in case input was left unwritten when the loop broke
    // off.
    to_input.Write.Reset();
  }
  // Its outputs closed, the program may still run: the wait for its end is bounded too.
  int status = 0;
  // Checks with WNOHANG every 10 ms until the child ends or the same deadline passes. A timeout
  // goes round once more to kill the child and reap it with a blocking wait.
  for (;;) {
    if (result.TimedOut) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR)) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.TimedOut = true;
      continue;
    }
    const timespec slice{0, 10 * 1000 * 1000};
    ::nanosleep(&slice, nullptr);
  }
  // A child ended by a signal, or killed here, leaves ExitCode at -1.
  if (!result.TimedOut && WIFEXITED(status)) {
    result.ExitCode = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace mirava::platform

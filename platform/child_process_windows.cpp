/*
 * Windows counterpart of RunProgram. It builds a quoted command line and starts the program with
 * its standard handles on three inheritable pipes. It writes the whole input in one call, then
 * polls the outputs until the program has ended and both pipes are closed, or the deadline passes.
 * Handle owns one handle and closes it once. MakePipe keeps this process's ends out of the child.
 * Drain takes only what is already waiting.
 */
#include <windows.h>

#include <string>

#include "platform/child_process.h"
#include "platform/system_error.h"
#include "platform/windows_text.h"

namespace mirava::platform {

namespace {

// Valid treats both null and INVALID_HANDLE_VALUE as empty, since system calls return either. Out
// lets a call such as CreatePipe fill the owned handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }
  HANDLE* Out() { return &handle_; }
  bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void Reset() {
    if (Valid()) {
      CloseHandle(handle_);
    }
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

[[noreturn]] void ThrowStartFailure(const std::string& program, DWORD error) {
  throw SystemError(static_cast<int>(error), "Не удалось запустить программу " + program + ": " +
                                                 windows::SystemMessage(error));
}

// One argument as the C runtime of the started program splits its command line back.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  // An argument is left bare only when it is non-empty and has no whitespace or quote. An empty
  // one becomes "" so that it still counts as an argument.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes matter only before a quote: there they are doubled, and one more escapes the
    // quote. a\"b becomes "a\\\"b".
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Our end not inherited, the program's end inherited; the buffer holds `size` bytes at least.
void MakePipe(const std::string& program, Handle& read_end, Handle& write_end, bool ours_reads,
              DWORD size) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(read_end.Out(), write_end.Out(), &inherited, size)) {
    ThrowStartFailure(program, GetLastError());
  }
  // Clears inheritance on this process's end only; the child's end keeps the TRUE given in the
  // attributes.
  SetHandleInformation((ours_reads ? read_end : write_end).Get(), HANDLE_FLAG_INHERIT, 0);
}

// Whatever has arrived in the pipe, without waiting; false once the program's end is closed and
// nothing is left.
bool Drain(Handle& pipe, std::string& into) {
  if (!pipe.Valid()) {
    return false;
  }
  for (;;) {
    DWORD available = 0;
    // A failed peek, as when the pipe is broken after the writer closed, counts as closed and
    // releases the handle.
    if (!PeekNamedPipe(pipe.Get(), nullptr, 0, nullptr, &available, nullptr)) {
      pipe.Reset();
      return false;
    }
    if (available == 0) {
      return true;
    }
    char buffer[4096];
    DWORD got = 0;
    // Reads no more than the peek reported, so ReadFile never waits for more data.
    if (!ReadFile(pipe.Get(), buffer, available < sizeof buffer ? available : sizeof buffer, &got,
                  nullptr) ||
        got == 0) {
      pipe.Reset();
      return false;
    }
    into.append(buffer, got);
  }
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, std::chrono::milliseconds limit) {
  constexpr DWORD kOutputBuffer = 64 * 1024;
  Handle input_read, input_write, output_read, output_write, errors_read, errors_write;
  // The input fits the pipe whole, so writing it never waits for the program to read.
  MakePipe(program, input_read, input_write, false, static_cast<DWORD>(input.size() + 4096));
  MakePipe(program, output_read, output_write, true, kOutputBuffer);
  MakePipe(program, errors_read, errors_write, true, kOutputBuffer);

  std::wstring line;
  AppendQuoted(line, windows::Wide(program));
  for (const std::string& argument : arguments) {
    line += L' ';
    AppendQuoted(line, windows::Wide(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input_read.Get();
  startup.hStdOutput = output_write.Get();
  startup.hStdError = errors_write.Get();
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &started)) {
    ThrowStartFailure(program, GetLastError());
  }
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  // Closing the child's ends here lets the output pipes break once the program closes its own
  // ends, which is how Drain sees them close.
  input_read.Reset();
  output_write.Reset();
  errors_write.Reset();

  DWORD written = 0;
  if (!input.empty()) {
    WriteFile(input_write.Get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  }
  // Closing the input after the single write gives the program end-of-file.
  input_write.Reset();

  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  // Each pass drains first, then waits up to 10 ms for the process to end. After it has ended,
  // draining continues every 10 ms until both pipes close, so output written just before exit is
  // still collected.
  for (;;) {
    const bool output_open = Drain(output_read, result.Output);
    const bool errors_open = Drain(errors_read, result.Errors);
    if (ended && !output_open && !errors_open) {
      break;
    }
    if (!ended) {
      ended = WaitForSingleObject(process.Get(), 10) == WAIT_OBJECT_0;
    } else {
      Sleep(10);
    }
    // At the deadline, a process that has already ended only stops the draining. One still running
    // is terminated and marked TimedOut.
    if (std::chrono::steady_clock::now() >= deadline) {
      // A program gone whose outputs a child of its own still holds: what came is enough.
      if (!ended) {
        TerminateProcess(process.Get(), 1);
        WaitForSingleObject(process.Get(), 5000);  // ending takes the system a moment
        result.TimedOut = true;
      }
      break;
    }
  }
  DWORD code = 0;
  // Read only when the process was not terminated here; otherwise ExitCode stays -1.
  if (!result.TimedOut && GetExitCodeProcess(process.Get(), &code)) {
    result.ExitCode = static_cast<int>(code);
  }
  return result;
}

}  // namespace mirava::platform

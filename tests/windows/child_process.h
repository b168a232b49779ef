/*
 * Starts a program as a separate Windows process and waits for it; OwnProgram gives this test
 * executable's own path. CommandLine quotes the program and each argument. ChildProcess's
 * constructor starts the process, optionally with standard output and error sent to a file, and
 * keeps only the process handle. Wait and the destructor each wait up to 120 s, and the destructor
 * terminates a process still running then. RunChild starts a child without captured output and
 * returns its exit code.
 */
#pragma once
// Starting this test program again as a helper process (Windows only).
#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/windows_text.h"

namespace mirava::testing {

inline std::filesystem::path OwnProgram() {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  return std::filesystem::path(std::wstring(own, length));
}

// Quoted for the C runtime's parser; the test's arguments hold no quotes or trailing backslashes.
inline std::wstring CommandLine(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments) {
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const std::string& argument : arguments) {
    // Each UTF-8 argument is converted to UTF-16 and wrapped in quotes, so "weekly пн,чт 09:30"
    // stays a single argument.
    line += L" \"" + platform::windows::Wide(argument) + L"\"";
  }
  return line;
}

class ChildProcess {
 public:
  // With `output`, its standard output and error both go to that file.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& output = {}) {
    std::wstring line = CommandLine(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE output_file = INVALID_HANDLE_VALUE;
    if (!output.empty()) {
      // The file handle is made inheritable, and handle inheritance is turned on only in this
      // case, so the child can write through it.
      SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      output_file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (output_file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("CreateFileW: " +
                                 platform::windows::SystemMessage(GetLastError()));
      }
      startup.dwFlags = STARTF_USESTDHANDLES;
      // With STARTF_USESTDHANDLES all three handles come from startup, so input is passed on from
      // this process's own.
      startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = output_file;
      startup.hStdError = output_file;
    }
    const BOOL started =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr,
                       output.empty() ? FALSE : TRUE, 0, nullptr, nullptr, &startup, &info_);
    // Read straight after CreateProcessW, before CloseHandle can overwrite it.
    const DWORD error = GetLastError();
    // The parent's copy is closed whether or not the start succeeded; the child holds its own
    // inherited copy.
    if (output_file != INVALID_HANDLE_VALUE) {
      CloseHandle(output_file);
    }
    if (!started) {
      throw std::runtime_error("CreateProcessW: " + platform::windows::SystemMessage(error));
    }
    // Once the thread handle is closed, info_.hProcess is the only handle this object owns.
    CloseHandle(info_.hThread);
  }
  ~ChildProcess() {
    if (info_.hProcess != nullptr) {
      // A child still running after 120000 ms is terminated with exit code 1 before its handle is
      // closed.
      if (WaitForSingleObject(info_.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(info_.hProcess, 1);
      }
      CloseHandle(info_.hProcess);
    }
  }
  // A copy would close the same process handle a second time.
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  HANDLE Process() const { return info_.hProcess; }

  // The exit code; -1 when it did not end within 120 s.
  int Wait() {
    // Wait may come before destruction; the destructor's own wait then returns at once for a child
    // that has ended. Exit codes above INT_MAX come out negative after the cast.
    if (WaitForSingleObject(info_.hProcess, 120000) != WAIT_OBJECT_0) {
      return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  PROCESS_INFORMATION info_{};
};

inline int RunChild(const std::filesystem::path& program,
                    const std::vector<std::string>& arguments) {
  ChildProcess child(program, arguments);
  return child.Wait();
}

}  // namespace mirava::testing

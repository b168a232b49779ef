#include <windows.h>
// The Task Scheduler's COM interfaces need windows.h first.
#include <oleauto.h>
#include <taskschd.h>

#include <utility>

#include "platform/system_error.h"
#include "platform/system_tasks.h"
#include "platform/windows_text.h"

namespace mirava::platform {

namespace {

// One reference to a COM object, released at the end of its scope.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (pointer_ != nullptr) {
      pointer_->Release();
    }
  }
  Interface** Out() { return &pointer_; }
  void** OutVoid() { return reinterpret_cast<void**>(&pointer_); }
  Interface* operator->() const { return pointer_; }
  Interface* Get() const { return pointer_; }

 private:
  Interface* pointer_ = nullptr;
};

// A BSTR the call takes or gives, freed at the end of its scope.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::string& utf8) : value_(SysAllocString(windows::Wide(utf8).c_str())) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(value_); }
  BSTR Get() const { return value_; }
  BSTR* Out() { return &value_; }
  std::string Utf8() const {
    return value_ != nullptr ? windows::Utf8(std::wstring_view(value_, SysStringLen(value_)))
                             : std::string();
  }

 private:
  BSTR value_ = nullptr;
};

[[noreturn]] void Refused(const char* what, HRESULT result) {
  throw SystemError(static_cast<int>(result),
                    std::string("Планировщик заданий Windows: ") + what + ": " +
                        windows::SystemMessage(static_cast<DWORD>(result)));
}

void Check(HRESULT result, const char* what) {
  if (FAILED(result)) {
    Refused(what, result);
  }
}

bool IsNotFound(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// COM for this thread for as long as the call lasts; a thread that has it already (the window's,
// single-threaded) keeps its own.
class ComForThisThread {
 public:
  ComForThisThread() {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (result == RPC_E_CHANGED_MODE) {
      return;
    }
    Check(result, "не удалось подготовить COM");
    initialized_ = true;
  }
  ComForThisThread(const ComForThisThread&) = delete;
  ComForThisThread& operator=(const ComForThisThread&) = delete;
  ~ComForThisThread() {
    if (initialized_) {
      CoUninitialize();
    }
  }

 private:
  bool initialized_ = false;
};

// The scheduler of this computer, connected as the current user.
class Scheduler {
 public:
  Scheduler() {
    Check(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                           service_.OutVoid()),
          "нет связи с планировщиком");
    VARIANT none;
    VariantInit(&none);
    // A scheduler service that is still starting (just after the system starts; wine starts it
    // on demand) is asked twice more, a second apart.
    constexpr HRESULT kServiceNotRunning = static_cast<HRESULT>(0x80041315);
    HRESULT connected = service_->Connect(none, none, none, none);
    for (int attempt = 1; connected == kServiceNotRunning && attempt < 3; ++attempt) {
      Sleep(1000);
      connected = service_->Connect(none, none, none, none);
    }
    Check(connected, "нет связи с планировщиком");
  }

  // The folder, or false when it does not exist.
  bool Folder(const std::string& path, ComRef<ITaskFolder>& folder) {
    const Bstr name(path);
    const HRESULT result = service_->GetFolder(name.Get(), folder.Out());
    if (IsNotFound(result)) {
      return false;
    }
    Check(result, "папка заданий недоступна");
    return true;
  }

  void MakeFolder(const std::string& path, ComRef<ITaskFolder>& folder) {
    ComRef<ITaskFolder> root;
    const Bstr root_name("\\");
    Check(service_->GetFolder(root_name.Get(), root.Out()), "папка заданий недоступна");
    VARIANT no_security;
    VariantInit(&no_security);
    const Bstr name(path);
    Check(root->CreateFolder(name.Get(), no_security, folder.Out()),
          "не удалось создать папку заданий");
  }

 private:
  ComRef<ITaskService> service_;
};

// The tasks of these names that the folder has, asked for one by one.
std::vector<SystemTask> TasksNamed(ITaskFolder& folder, const std::vector<std::string>& names) {
  std::vector<SystemTask> tasks;
  for (const std::string& name : names) {
    const Bstr task_name(name);
    ComRef<IRegisteredTask> task;
    const HRESULT found = folder.GetTask(task_name.Get(), task.Out());
    if (IsNotFound(found)) {
      continue;
    }
    Check(found, "не удалось прочитать задание");
    Bstr xml;
    Check(task->get_Xml(xml.Out()), "не удалось прочитать задание");
    tasks.push_back(SystemTask{name, xml.Utf8()});
  }
  return tasks;
}

}  // namespace

bool TaskSchedulerPresent() noexcept {
  return true;
}

std::vector<SystemTask> ListSystemTasks(const std::string& folder_path,
                                        const std::vector<std::string>& likely_names) {
  const ComForThisThread com;
  Scheduler scheduler;
  ComRef<ITaskFolder> folder;
  if (!scheduler.Folder(folder_path, folder)) {
    return {};
  }
  // Wine's scheduler keeps tasks but does not list them: its list has no count.
  ComRef<IRegisteredTaskCollection> collection;
  const HRESULT listed = folder->GetTasks(TASK_ENUM_HIDDEN, collection.Out());
  LONG count = 0;
  const HRESULT counted = SUCCEEDED(listed) ? collection->get_Count(&count) : listed;
  if (counted == E_NOTIMPL) {
    return TasksNamed(*folder.Get(), likely_names);
  }
  Check(counted, "не удалось прочитать задания");
  std::vector<SystemTask> tasks;
  for (LONG index = 1; index <= count; ++index) {
    VARIANT position;
    VariantInit(&position);
    position.vt = VT_I4;
    position.lVal = index;
    ComRef<IRegisteredTask> task;
    Check(collection->get_Item(position, task.Out()), "не удалось прочитать задание");
    Bstr name;
    Bstr xml;
    Check(task->get_Name(name.Out()), "не удалось прочитать задание");
    Check(task->get_Xml(xml.Out()), "не удалось прочитать задание");
    tasks.push_back(SystemTask{name.Utf8(), xml.Utf8()});
  }
  return tasks;
}

void RegisterSystemTask(const std::string& folder_path, const std::string& name,
                        const std::string& xml) {
  const ComForThisThread com;
  Scheduler scheduler;
  ComRef<ITaskFolder> folder;
  if (!scheduler.Folder(folder_path, folder)) {
    scheduler.MakeFolder(folder_path, folder);
  }
  const Bstr task_name(name);
  const Bstr definition(xml);
  VARIANT none;
  VariantInit(&none);
  ComRef<IRegisteredTask> registered;
  Check(folder->RegisterTask(task_name.Get(), definition.Get(), TASK_CREATE, none, none,
                             TASK_LOGON_INTERACTIVE_TOKEN, none, registered.Out()),
        "задание не зарегистрировано");
}

bool DeleteSystemTask(const std::string& folder_path, const std::string& name) {
  const ComForThisThread com;
  Scheduler scheduler;
  ComRef<ITaskFolder> folder;
  if (!scheduler.Folder(folder_path, folder)) {
    return false;
  }
  const Bstr task_name(name);
  const HRESULT result = folder->DeleteTask(task_name.Get(), 0);
  if (IsNotFound(result)) {
    return false;
  }
  Check(result, "задание не удалено");
  return true;
}

}  // namespace mirava::platform

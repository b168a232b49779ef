#include "platform/thread.h"

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/system_error.h"

namespace mirava::platform {

namespace {

// Released once Start has recorded the thread, so a body that destroys its own Thread (an
// object that frees itself) never races with Start. A mutex and a condition variable rather than
// std::binary_semaphore: the Windows build's C++ library can miss a semaphore's release where
// the system has no futex, and the new thread then waits for ever.
class StartGate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      open_ = true;
    }
    opened_.notify_one();
  }
  void WaitUntilOpen() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct StartBlock {
  std::function<void()> body;
  StartGate recorded;
};

// An exception that escapes a thread body ends the program, as with std::thread.
void RunBody(std::function<void()>& body) noexcept {
  body();
}

extern "C" void* ThreadEntry(void* argument) {
  std::shared_ptr<StartBlock> block;
  {
    std::unique_ptr<std::shared_ptr<StartBlock>> handed(
        static_cast<std::shared_ptr<StartBlock>*>(argument));
    block = std::move(*handed);
  }
  block->recorded.WaitUntilOpen();
  // The body is this thread's alone; the block goes when Start has let go of it as well.
  std::function<void()> body = std::move(block->body);
  block.reset();
  RunBody(body);
  return nullptr;
}

pthread_t AsPthread(std::uint64_t handle) {
  return static_cast<pthread_t>(handle);
}

// The system's own text would be English; a run that cannot start a worker logs this one.
std::string StartRefusal(int error) {
  switch (error) {
    case EAGAIN:
      return "Не удалось запустить поток: исчерпан предел числа потоков или памяти";
    case ENOMEM:
      return "Не удалось запустить поток: не хватает памяти";
    case EPERM:
      return "Не удалось запустить поток: нет прав на его параметры";
    default:
      return "Не удалось запустить поток (код ошибки " + std::to_string(error) + ")";
  }
}

constexpr const char* kNotJoinable = "он не запущен, уже дождан или отпущен";

}  // namespace

Thread::~Thread() {
  if (!Joinable()) {
    return;
  }
  // An object that frees itself on its own thread cannot wait for that thread.
  if (IsCurrentThread()) {
    Detach();
  } else {
    Join();
  }
}

void Thread::Start(std::function<void()> body, std::size_t stack_size) {
  if (started_) {
    throw SystemError(EINVAL, "Не удалось запустить поток: он уже был запущен");
  }
  if (!body) {
    throw SystemError(EINVAL, "Не удалось запустить поток: ему не дано работы");
  }
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) {
    throw SystemError(error, StartRefusal(error));
  }
  error = pthread_attr_setstacksize(&attributes, stack_size);
  if (error != 0) {
    pthread_attr_destroy(&attributes);
    throw SystemError(error, "Не удалось запустить поток: система не принимает размер стека " +
                                 std::to_string(stack_size) + " байт");
  }
  // Shared by both threads, so opening the gate never touches a block the new thread has freed.
  auto block = std::make_shared<StartBlock>();
  block->body = std::move(body);
  auto handed = std::make_unique<std::shared_ptr<StartBlock>>(block);
  pthread_t handle{};
  error = pthread_create(&handle, &attributes, ThreadEntry, handed.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    throw SystemError(error, StartRefusal(error));
  }
  handed.release();  // the new thread's now
  handle_ = static_cast<std::uint64_t>(handle);
  started_ = true;
  // From here on the new thread may free this Thread at once.
  block->recorded.Open();
}

void Thread::Join() {
  if (!Joinable()) {
    throw SystemError(EINVAL, std::string("Не удалось дождаться потока: ") + kNotJoinable);
  }
  const int error = pthread_join(AsPthread(handle_), nullptr);
  if (error == EDEADLK) {
    throw SystemError(error, "Не удалось дождаться потока: поток не может дождаться сам себя");
  }
  if (error != 0) {
    throw SystemError(error,
                      "Не удалось дождаться потока (код ошибки " + std::to_string(error) + ")");
  }
  joined_ = true;
}

void Thread::Detach() {
  if (!Joinable()) {
    throw SystemError(EINVAL, std::string("Не удалось отпустить поток: ") + kNotJoinable);
  }
  const int error = pthread_detach(AsPthread(handle_));
  if (error != 0) {
    throw SystemError(error,
                      "Не удалось отпустить поток (код ошибки " + std::to_string(error) + ")");
  }
  detached_ = true;
}

bool Thread::IsCurrentThread() const {
  return started_ && !joined_ && pthread_equal(AsPthread(handle_), pthread_self()) != 0;
}

}  // namespace mirava::platform

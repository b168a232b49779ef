// The tick source, the folder of the executable and the thread wrapper.
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/exe_folder.h"
#include "platform/system_error.h"
#include "platform/thread.h"

namespace mirava::platform {
namespace {

// Reads the monotonic clock in milliseconds and keeps the low 32 bits, so it wraps as a tick
// counter does: at 5,000,000 s the 5,000,000,000 ms become 705,032,704.
std::uint32_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

// Waits (bounded) for a flag that another thread sets.
bool WaitFor(const std::atomic<bool>& flag) {
  // Polls once a millisecond for at most 10000 rounds, about ten seconds, then reports the flag as
  // it stands so the caller can expect on it.
  for (int i = 0; i < 10000 && !flag.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return flag.load();
}

TEST(TickDiffTest, IsTheDifferenceModulo2To32) {
  struct Row {
    std::uint32_t now, then, expected;
  };
  // The last row reads a later then as nearly 2^32 ms apart rather than as a negative gap.
  const Row rows[] = {
      {5000, 3000, 2000},  {3000, 3000, 0},
      {2, 0xFFFFFFFEu, 4},  // the counter wrapped between the two readings
      {0, 0xFFFFFFFFu, 1}, {0xFFFFFFFFu, 0, 0xFFFFFFFFu},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TickDiff(row.now, row.then), row.expected) << row.now << " - " << row.then;
  }
}

TEST(SystemClockTest, CountsMonotonicMillisecondsAndSleepsForReal) {
  const std::shared_ptr<IClock> clock = MakeSystemClock();
  ASSERT_NE(clock, nullptr);

  const std::uint32_t before = MonotonicMs();
  const std::uint32_t tick = clock->TickCount();
  const std::uint32_t after = MonotonicMs();
  // The clock's tick must fall between the two readings around it, measured as distances from
  // before so a wrap between them does no harm.
  EXPECT_LE(TickDiff(tick, before), TickDiff(after, before));

  const std::uint32_t start = clock->TickCount();
  clock->SleepMs(30);
  // Only a lower bound: the scheduler may make the sleep last longer.
  EXPECT_GE(TickDiff(clock->TickCount(), start), 30u);
}

TEST(ExecutableFolderTest, IsTheAbsoluteFolderOfThisProgramWithATrailingSlash) {
  const std::string folder = ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_EQ(folder.back(), '/');
  // program_invocation_short_name is the program's name without its folder, so folder plus it must
  // be the same file as /proc/self/exe.
  EXPECT_TRUE(
      std::filesystem::equivalent(folder + program_invocation_short_name, "/proc/self/exe"));
}

TEST(ThreadTest, RunsTheBodyOnItsOwnThreadAndJoinWaitsForIt) {
  Thread thread;
  EXPECT_FALSE(thread.Joinable());
  EXPECT_FALSE(thread.IsCurrentThread());

  std::atomic<bool> body_on_own_thread{false};
  bool body_done = false;  // read after Join only
  thread.Start([&] {
    // Written on the body's thread while the test thread may still be running, hence the atomic.
    body_on_own_thread = thread.IsCurrentThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    body_done = true;
  });
  EXPECT_TRUE(thread.Joinable());
  EXPECT_FALSE(thread.IsCurrentThread());

  thread.Join();
  EXPECT_TRUE(body_done);
  EXPECT_TRUE(body_on_own_thread);
  EXPECT_FALSE(thread.Joinable());
  EXPECT_FALSE(thread.IsCurrentThread());
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer raises every thread stack to a minimum of its own.
constexpr bool kStacksResizedBySanitizer = true;
#else
// When true, the test drops the upper bound on the stack size.
constexpr bool kStacksResizedBySanitizer = false;
#endif

TEST(ThreadTest, GivesTheThreadTheRequestedStackSize) {
  for (const std::size_t requested : {Thread::kDefaultStackSize, std::size_t{512 * 1024}}) {
    std::size_t stack_size = 0;
    Thread thread;
    thread.Start(
        [&] {
          pthread_attr_t attributes;
          // pthread_getattr_np reports the running thread's stack; if it fails, stack_size stays
          // zero and the lower bound below fails.
          if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack_size);
            pthread_attr_destroy(&attributes);
          }
        },
        requested);
    thread.Join();
    // Allows 64 KiB either way around the requested size, since the reported size need not match
    // it exactly.
    EXPECT_GE(stack_size, requested - 64 * 1024) << requested;
    if (!kStacksResizedBySanitizer) {
      EXPECT_LE(stack_size, requested + 64 * 1024) << requested;
    }
  }
}

// A run that cannot start a worker logs the error's text: Russian, with no system text in English.
bool ReadsAsRussian(std::string_view text) {
  const bool latin = text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") !=
                     std::string_view::npos;
  // Digits and punctuation pass the Latin check, so the first-byte test also rejects a text that
  // opens with them.
  return !text.empty() && !latin && static_cast<unsigned char>(text[0]) >= 0xD0u;
}

TEST(ThreadTest, ReportsWhatTheSystemRefusesAndMisuseInRussian) {
  std::atomic<bool> ran{false};
  auto body = [&] { ran = true; };
  // The system's error number when the case has one of its own.
  auto expect_error = [](const char* what, std::optional<int> code,
                         const std::function<void()>& action) {
    try {
      action();
      ADD_FAILURE() << what << ": no error";
    } catch (const SystemError& error) {
      if (code) {
        EXPECT_EQ(error.Code(), *code) << what;
      }
      EXPECT_TRUE(ReadsAsRussian(error.what())) << what << ": " << error.what();
    }
  };

  Thread too_small;
  // A refused start must leave the Thread unstarted, with no body run.
  expect_error("a one-byte stack", EINVAL, [&] { too_small.Start(body, 1); });
  EXPECT_FALSE(too_small.Joinable());

  // Far more address space than any machine has.
  Thread too_large;
  expect_error("a stack of 2^50 bytes", std::nullopt,
               [&] { too_large.Start(body, std::size_t{1} << 50); });
  EXPECT_FALSE(too_large.Joinable());
  EXPECT_FALSE(ran);

  Thread never_started;
  expect_error("Join before Start", EINVAL, [&] { never_started.Join(); });
  expect_error("Detach before Start", EINVAL, [&] { never_started.Detach(); });
  // An empty std::function body is refused like the misuses above.
  expect_error("an empty body", EINVAL, [&] { never_started.Start({}); });
  EXPECT_FALSE(never_started.Joinable());

  Thread twice;
  twice.Start(body);
  // A Thread starts once; the refused second Start leaves the first run to be joined.
  expect_error("a second Start", EINVAL, [&] { twice.Start(body); });
  twice.Join();
  EXPECT_TRUE(ran);

#if !defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime now and then aborts on the later join of a thread that tried to
  // join itself; the other builds check it.
  std::atomic<int> own_join_error{0};
  std::atomic<bool> own_join_russian{false};
  Thread self_joining;
  self_joining.Start([&] {
    try {
      // Joining from the body's own thread is refused with EDEADLK instead of hanging, and the
      // outer Join below still reaps the thread.
      self_joining.Join();
    } catch (const SystemError& error) {
      own_join_error = error.Code();
      own_join_russian = ReadsAsRussian(error.what());
    }
  });
  self_joining.Join();
  EXPECT_EQ(own_join_error, EDEADLK);
  EXPECT_TRUE(own_join_russian);
#endif
}

TEST(ThreadTest, DestructionWaitsForTheBody) {
  std::atomic<bool> body_done{false};
  {
    Thread thread;
    thread.Start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      body_done = true;
    });
  }
  // The scope's end destroyed the Thread, which waited for the 30 ms body.
  EXPECT_TRUE(body_done);
}

TEST(ThreadTest, AnObjectMayFreeItselfOnItsOwnThread) {
  struct SelfFreeing {
    Thread thread;
  };
  std::atomic<bool> freed{false};
  auto* object = new SelfFreeing;
  object->thread.Start([object, &freed] {
    delete object;  // destroys the Thread on its own thread: it must detach, not join
    freed = true;
  });
  // A bounded wait: the object is gone, so only the flag can show that the body finished.
  EXPECT_TRUE(WaitFor(freed));
}

TEST(ThreadTest, ADetachedThreadRunsOn) {
  std::atomic<bool> release{false};
  std::atomic<bool> body_done{false};
  {
    Thread thread;
    thread.Start([&] {
      WaitFor(release);
      body_done = true;
    });
    thread.Detach();
    EXPECT_FALSE(thread.Joinable());
  }  // destroying a detached Thread neither waits nor ends it
  // The body still waits on release, so the destructor returned without waiting for it; setting
  // release then lets it finish on its own.
  EXPECT_FALSE(body_done);
  release = true;
  EXPECT_TRUE(WaitFor(body_done));
}

}  // namespace
}  // namespace mirava::platform

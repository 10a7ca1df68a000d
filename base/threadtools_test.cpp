/*
 * Checks the thread helpers against the kernel and against other threads: ids are compared with
 * gettid and getpid, and std::thread workers look at the mutex and the per-thread slots from
 * outside the calling thread. The start-up test relies on the objects that static initialisation
 * built. The key-exhaustion test takes every free key first, then releases them all, so the tests
 * after it can still create keys.
 */
#include "base/threadtools.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/recording_log_sink.h"

namespace {

// The id must come from gettid and not from pthread_self, and a second thread must see its own id
// and not the cached one.
TEST(ThreadTools, CurrentIdIsKernelThreadIdPerThread) {
  uint32_t self = ThreadGetCurrentId();
  EXPECT_EQ(self, static_cast<uint32_t>(syscall(SYS_gettid)));
  EXPECT_EQ(ThreadGetCurrentId(), self);  // cached value is the same

  uint32_t other = 0, otherKernel = 0;
  std::thread t([&] {
    other = ThreadGetCurrentId();
    otherKernel = static_cast<uint32_t>(syscall(SYS_gettid));
  });
  t.join();
  EXPECT_EQ(other, otherKernel);
  EXPECT_NE(other, self);
  EXPECT_EQ(ThreadGetCurrentProcessId(), static_cast<uint32_t>(getpid()));
}

// On Linux the main thread's kernel id equals the process id, so the id captured at start-up must
// match getpid.
TEST(ThreadTools, StartupObjectsExistBeforeMain) {
  // The test runner's main thread ran the static initialisers.
  EXPECT_EQ(g_ThreadMainThreadID, static_cast<uint32_t>(getpid()));
  EXPECT_TRUE(g_pCurThread.BIsValid());
  EXPECT_TRUE(g_nCurThreadSuspendCount.BIsValid());
  // Nothing in the test run holds the start-up lock. The unlock leaves it free for later users.
  EXPECT_TRUE(g_SuspendResumeLock.TryLock());
  g_SuspendResumeLock.Unlock();
}

TEST(ThreadTools, SleepCountIsCutTo32BitsOfMicroseconds) {
  // 2^32 + 1 ms keeps only its low 32 bits: a 1 ms sleep, not 50 days.
  auto start = std::chrono::steady_clock::now();
  // The low 32 bits of 2^32 + 1 are 1, so this is a 1000 microsecond sleep. The 5 second bound
  // leaves slack for a loaded machine.
  ThreadSleep((uint64_t{1} << 32) + 1);
  ThreadSleep(0);
  CThread::Sleep(0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ThreadTools, MutexIsRecursiveAndExcludesOtherThreads) {
  CThreadMutex mutex;
  mutex.Lock();
  // The lock count is now 2.
  mutex.Lock();  // would deadlock if not recursive
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = mutex.TryLock(); }).join();
  EXPECT_FALSE(otherGotIt);
  mutex.Unlock();
  std::thread([&] { otherGotIt = mutex.TryLock(); }).join();
  // One unlock drops the count from 2 to 1, and the mutex is still owned.
  EXPECT_FALSE(otherGotIt);  // still held once
  mutex.Unlock();
  std::thread([&] {
    otherGotIt = mutex.TryLock();
    // A pthread mutex must be unlocked by the thread that locked it, so the worker releases its
    // own lock.
    if (otherGotIt) mutex.Unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);
}

TEST(ThreadTools, ThreadLocalValuesArePerThread) {
  CThreadLocalInt<long> count;
  CThreadLocalPtr<int> ptr;
  int value = 5;
  count.Set(-7);
  ptr.Set(&value);
  long otherCount = 1;
  int* otherPtr = &value;
  std::thread([&] {
    otherCount = count.Get();
    otherPtr = ptr.Get();
  }).join();
  EXPECT_EQ(count.Get(), -7);
  EXPECT_EQ(ptr.Get(), &value);
  // The worker never set its slots, so it reads the zero value and a null pointer.
  EXPECT_EQ(otherCount, 0);
  EXPECT_EQ(otherPtr, nullptr);
}

TEST(ThreadTools, ThreadLocalWithoutKeyIsUnusableAndSaysSo) {
  CRecordingLogSink sink;

  // Use up every key the process may have, so the next creation fails.
  std::vector<pthread_key_t> taken;
  pthread_key_t key;
  // The 100000 cap stops the loop on systems whose key limit is very high.
  while (taken.size() < 100000 && pthread_key_create(&key, nullptr) == 0)
    taken.push_back(key);

  {
    // The scope makes the destructor run on the invalid object while the keys are still taken.
    CThreadLocalInt<long> starved;
    EXPECT_FALSE(starved.BIsValid());
    starved.Set(42);
    EXPECT_EQ(starved.Get(), 0);
  }
  // Gives back every key, so later tests can create keys again.
  for (pthread_key_t k : taken) pthread_key_delete(k);

  // Exactly one message is logged: the failed creation. The ignored Set, the zero Get and the
  // destructor add nothing.
  EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Out of thread local storage!\n"});
}

}  // namespace

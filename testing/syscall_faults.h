#pragma once
// Test support: system calls made to fail, or to end the process, for
// faults that no file system on a test machine shows when asked: a sync
// that fails with EIO, a file system without fallocate, a kernel that
// cannot tell a mount root, a kill at one exact call. A seccomp filter does
// it. It cannot be taken back and is inherited, so it belongs in a forked
// child (RunInForkedChild) that ends with its piece of the test.

#include <initializer_list>

struct SyscallFault_t {
  long m_nSyscall;  // the call's number, SYS_...
  // The error number the call fails with, without being made; 0: the
  // process is killed (SIGKILL) as it makes the call.
  int m_nError;
};

// Every later call of each fault's number, by this thread and what it
// starts, fails or kills as the fault says. False when this kernel or
// architecture allows no such filter.
bool BInjectSyscallFaults(std::initializer_list<SyscallFault_t> faults);

// Whether BInjectSyscallFaults works here, found in a forked child, as the
// filter cannot be undone.
bool BSyscallFaultsAvailable();

/*
 * Installs a seccomp filter on the calling thread that fails or kills chosen system calls, and
 * probes in a forked child whether that works. The filter checks the audit architecture and allows
 * every call of another one, then compares the call number with each fault in turn: the first
 * match returns that fault's action, and anything else is allowed. A trap raises SIGSYS, which the
 * handler turns into SIGKILL.
 */
#include "testing/syscall_faults.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "testing/forked_child.h"

namespace {

#if defined(__x86_64__)
constexpr unsigned k_unArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned k_unArch = AUDIT_ARCH_AARCH64;
#else
// Zero marks an architecture without an audit constant here; BInjectSyscallFaults then refuses.
constexpr unsigned k_unArch = 0;
#endif

// A killed call ends the process with SIGKILL, as a kill from outside
// would, rather than with SIGSYS, whose default action dumps core.
void KillOnTrap(int) { kill(getpid(), SIGKILL); }

}  // namespace

bool BInjectSyscallFaults(std::initializer_list<SyscallFault_t> faults) {
  if (k_unArch == 0) return false;
  // A BPF_JUMP's offsets count instructions to skip: on a matching architecture the ALLOW is
  // skipped, otherwise control falls into it.
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k_unArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const SyscallFault_t& fault : faults) {
    // The error is masked to the data bits; for example 5 gives SECCOMP_RET_ERRNO | 5, so the call
    // returns -1 with errno 5 without running.
    const unsigned action = fault.m_nError == 0
                                ? SECCOMP_RET_TRAP
                                : SECCOMP_RET_ERRNO | (fault.m_nError & SECCOMP_RET_DATA);
    // On a match fall through to this fault's return, otherwise skip it; one fault makes 4 + 2 + 1
    // = 7 instructions.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                               static_cast<unsigned>(fault.m_nSyscall), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, action));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

  struct sigaction action = {};
  action.sa_handler = KillOnTrap;
  const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
  // PR_SET_NO_NEW_PRIVS comes before the filter, as an unprivileged process may not install one
  // without it.
  return sigaction(SIGSYS, &action, nullptr) == 0 &&
         prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool BSyscallFaultsAvailable() {
  // An empty list still installs a filter that allows everything, so only whether seccomp works
  // decides the result.
  return RunInForkedChild([] { return BInjectSyscallFaults({}); }) == 1;
}

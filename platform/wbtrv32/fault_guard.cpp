#include "platform/wbtrv32/fault_guard.h"

#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <ucontext.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace wbtrv {
namespace {

// Per thread, in the static TLS block, so that the signal handler reads it without the
// allocation that a first touch of a dynamic TLS block may make.
__attribute__((tls_model("initial-exec"))) thread_local int t_depth = 0;  // calls in progress
__attribute__((tls_model("initial-exec"))) thread_local int t_signal = 0;
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t t_address = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool t_unwinding = false;

// Watched maps. The handler reads the ranges without a lock: a range is only changed
// while no call of this process touches that map (an open before its first read, a
// resize under the file's exclusive remap lock, a close).
constexpr int kSlots = 4096;
struct Slot {
  std::atomic<uintptr_t> begin{0}, end{0};
  bool used = false;                    // under g_slotsMu
  std::atomic<int>* damaged = nullptr;  // under g_slotsMu
};
Slot g_slots[kSlots];
std::mutex g_slotsMu;

// LMDB's executable segments, found before the handler is installed.
struct Range {
  uintptr_t begin = 0, end = 0;
};
constexpr int kMaxCodeRanges = 8;
Range g_lmdbCode[kMaxCodeRanges];
int g_lmdbCodeCount = 0;

struct sigaction g_previous[2];  // SIGSEGV, SIGBUS
std::atomic<bool> g_installed{false};
std::mutex g_installMu;

bool InWatchedMap(uintptr_t address) {
  for (const Slot& s : g_slots) {
    if (address >= s.begin.load(std::memory_order_acquire) &&
        address < s.end.load(std::memory_order_acquire)) {
      return true;
    }
  }
  return false;
}

bool InLmdbCode(uintptr_t pc) {
  for (int i = 0; i < g_lmdbCodeCount; ++i) {
    if (pc >= g_lmdbCode[i].begin && pc < g_lmdbCode[i].end) return true;
  }
  return false;
}

int FindLmdbCode(dl_phdr_info* info, size_t, void*) {
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, "liblmdb")) return 0;
  for (int i = 0; i < info->dlpi_phnum && g_lmdbCodeCount < kMaxCodeRanges; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    g_lmdbCode[g_lmdbCodeCount++] = Range{begin, begin + ph.p_memsz};
  }
  return 1;
}

// Runs where the faulting instruction stood, as if that instruction had called it (see
// OnFault): a normal context, not a signal handler, so it may throw.
[[noreturn]] __attribute__((noinline, force_align_arg_pointer)) void ThrowFault() {
  t_unwinding = true;
  throw MemoryFault{t_signal, t_address};
}

// Hands a fault that is not ours to the handler installed before ours, or to the
// default action: reset, the faulting instruction runs again and the fault ends the
// process as it would have without the guard.
void Chain(int sig, siginfo_t* info, void* context) {
  const struct sigaction& prev = g_previous[sig == SIGBUS ? 1 : 0];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  if (info->si_code <= 0) raise(sig);  // sent, not raised by an instruction
}

// Async-signal-safe: reads thread-local and atomic state, edits the interrupted context.
void OnFault(int sig, siginfo_t* info, void* context) {
#if defined(__x86_64__)
  auto* uc = static_cast<ucontext_t*>(context);
  const uintptr_t pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
  const uintptr_t address = uintptr_t(info->si_addr);
  if (t_depth > 0 && info->si_code > 0 && (InLmdbCode(pc) || InWatchedMap(address))) {
    t_signal = sig;
    t_address = address;
    // A call from the faulting instruction: its return address one past the instruction,
    // so that the unwinder (which looks up return address - 1) finds the instruction's
    // own frame description. The abandoned frame's red zone may be overwritten.
    greg_t& sp = uc->uc_mcontext.gregs[REG_RSP];
    sp -= greg_t(sizeof(uintptr_t));
    *reinterpret_cast<uintptr_t*>(sp) = pc + 1;
    uc->uc_mcontext.gregs[REG_RIP] = greg_t(reinterpret_cast<uintptr_t>(&ThrowFault));
    return;
  }
#endif
  Chain(sig, info, context);
}

void Install() {
#if defined(__x86_64__)
  std::lock_guard<std::mutex> lock(g_installMu);
  if (g_installed.load(std::memory_order_relaxed)) return;
  dl_iterate_phdr(FindLmdbCode, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = OnFault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;  // on the host's alternate stack when it has one
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &g_previous[0]);
  sigaction(SIGBUS, &sa, &g_previous[1]);
  g_installed.store(true, std::memory_order_release);
#endif
}

}  // namespace

FaultGuard::FaultGuard() {
  if (!g_installed.load(std::memory_order_acquire)) Install();
  ++t_depth;
}

FaultGuard::~FaultGuard() { --t_depth; }

namespace {

// Called by LMDB before it aborts; inside an engine call the damage ends the call.
void OnLmdbAssert(MDB_env*, const char*) {
  if (t_depth == 0) return;
  t_unwinding = true;
  throw MemoryFault{0, 0};
}

}  // namespace

void GuardAssertions(MDB_env* env) { mdb_env_set_assert(env, OnLmdbAssert); }

bool UnwindingFault() { return t_unwinding; }
void FaultHandled() { t_unwinding = false; }

namespace {

// Where the environment maps its data file: LMDB does not say (its info names a fixed
// address only), so the process's mappings are searched for the one of the data file at
// offset 0 with the map's size. {0, 0} when there is none.
Range FindMap(MDB_env* env) {
  MDB_envinfo info;
  int fd = -1;
  struct stat st;
  if (mdb_env_info(env, &info) != 0 || mdb_env_get_fd(env, &fd) != 0 || fstat(fd, &st) != 0) {
    return {};
  }
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return {};
  Range found;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    uintptr_t begin, end;
    unsigned long long offset, inode;
    unsigned major, minor;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %llx %x:%x %llu", &begin, &end, &offset,
                    &major, &minor, &inode) == 6 &&
        offset == 0 && inode == st.st_ino && major == ::major(st.st_dev) &&
        minor == ::minor(st.st_dev) && end - begin == info.me_mapsize) {
      found = Range{begin, end};
    }
  }
  std::fclose(maps);
  return found;
}

}  // namespace

const void* MapOf(MDB_env* env) { return reinterpret_cast<const void*>(FindMap(env).begin); }

void WatchedMap::Watch(MDB_env* env) {
  const Range map = FindMap(env);
  if (map.end == 0) return;
  std::lock_guard<std::mutex> lock(g_slotsMu);
  if (slot_ < 0) {
    for (int i = 0; i < kSlots && slot_ < 0; ++i) {
      if (!g_slots[i].used) slot_ = i;
    }
    if (slot_ < 0) return;  // more maps than slots: this one relies on the LMDB-code rule
    g_slots[slot_].used = true;
    g_slots[slot_].damaged = damaged_;
  }
  Slot& s = g_slots[slot_];
  s.end.store(0, std::memory_order_release);
  s.begin.store(map.begin, std::memory_order_release);
  s.end.store(map.end, std::memory_order_release);
}

void WatchedMap::Forget() {
  if (slot_ < 0) return;
  std::lock_guard<std::mutex> lock(g_slotsMu);
  Slot& s = g_slots[slot_];
  s.end.store(0, std::memory_order_release);
  s.begin.store(0, std::memory_order_release);
  s.used = false;
  s.damaged = nullptr;
  slot_ = -1;
}

bool MarkDamagedAt(uintptr_t address, int status) {
  std::lock_guard<std::mutex> lock(g_slotsMu);
  for (Slot& s : g_slots) {
    if (s.used && address >= s.begin.load() && address < s.end.load()) {
      if (s.damaged) s.damaged->store(status, std::memory_order_release);
      return true;
    }
  }
  return false;
}

void UninstallFaultGuard() {
  std::lock_guard<std::mutex> lock(g_installMu);
  if (!g_installed.load()) return;
  for (int i = 0; i < 2; ++i) {
    int sig = i == 0 ? SIGSEGV : SIGBUS;
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    // A handler installed after ours may chain to it: then it has to stay.
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnFault) {
      sigaction(sig, &g_previous[i], nullptr);
    }
  }
  g_installed.store(false);
}

}  // namespace wbtrv

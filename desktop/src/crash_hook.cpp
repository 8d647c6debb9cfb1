#include "crash_hook.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "files/files.hpp"

namespace quillmere::desktop {

namespace {

// Everything below that runs inside the signal handler keeps to async-signal-safe calls, plus
// backtrace() (its unwinder is loaded at installation) and dladdr(), as backtrace_symbols_fd does.

constexpr std::array kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
// The handler's own needs: unwinding, dladdr and waiting for the symbolizer.
constexpr std::size_t kAltStackBytes = 256 * 1024;
// The stack is walked to its end (a deep recursion included); the record lists the innermost
// and the outermost frames, a run of one frame repeated as one line.
constexpr int kMaxFrames = 16 * 1024;
constexpr int kInnerLines = 48;
constexpr int kOuterLines = 16;
constexpr int kMaxSymbolized = 64;
constexpr int kSymbolizerSeconds = 10;
// A fault this close to the stack pointer is the stack running into its guard page.
constexpr std::uintptr_t kOverflowDistance = 64 * 1024;

// Set at installation, before any other thread runs; the handler only reads them.
// The log's descriptor is a plain number, never closed at exit: a fault while the process
// ends must still reach the log, and a closed number could by then name another file.
int g_log_fd = -1;
std::array<char, 4096> g_exe_path{};
const void* g_exe_base = nullptr;
std::array<char, 4096> g_symbolizer{};

// The thread writing a record; others that fault meanwhile wait for it to end the process.
std::atomic<pid_t> g_recording_thread{0};

// A record that cannot be written has nowhere else to go, so write errors are dropped.
void write_record(const char* data, std::size_t size) {
  const std::string_view bytes(data, size);
  if (g_log_fd >= 0) (void)files::write_all(g_log_fd, bytes);
  (void)files::write_all(STDERR_FILENO, bytes);
}

// A record is built in one buffer and written with one write per output, so that the log lines
// of other threads do not land inside it.
class Record {
 public:
  Record& text(const char* s) { return s ? text(std::string_view(s)) : *this; }
  Record& text(std::string_view s) {
    for (char c : s) put(c);
    return *this;
  }
  Record& put(char c) {
    if (size_ == buffer_.size()) flush();
    buffer_[size_++] = c;
    return *this;
  }
  Record& dec(long long value) {
    char digits[24];
    int n = 0;
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude > 0);
    if (value < 0) put('-');
    while (n > 0) put(digits[--n]);
    return *this;
  }
  Record& hex(std::uintptr_t value, int min_digits = 1) {
    text("0x");
    char digits[2 * sizeof value];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value > 0 || n < min_digits);
    while (n > 0) put(digits[--n]);
    return *this;
  }
  void flush() {
    write_record(buffer_.data(), size_);
    size_ = 0;
  }

 private:
  std::array<char, 64 * 1024> buffer_{};
  std::size_t size_ = 0;
};

Record g_record;

// A hexadecimal number as text in a fixed buffer: the symbolizer's arguments.
void format_hex(std::uintptr_t value, char* out, std::size_t size) {
  char digits[2 * sizeof value];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value > 0);
  std::size_t at = 0;
  if (size < 4) return;
  out[at++] = '0';
  out[at++] = 'x';
  while (n > 0 && at + 1 < size) out[at++] = digits[--n];
  out[at] = '\0';
}

const char* code_name(int signal_number, int code) {
  switch (code) {
    case SI_USER:
      return "SI_USER";
    case SI_TKILL:
      return "SI_TKILL";
    case SI_QUEUE:
      return "SI_QUEUE";
    case SI_KERNEL:
      return "SI_KERNEL";
    default:
      break;
  }
  struct Name {
    int signal_number;
    int code;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
      {SIGBUS, BUS_ADRALN, "BUS_ADRALN"},    {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
      {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},    {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
      {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},    {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},
      {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},    {SIGFPE, FPE_FLTUND, "FPE_FLTUND"},
      {SIGFPE, FPE_FLTRES, "FPE_FLTRES"},    {SIGFPE, FPE_FLTINV, "FPE_FLTINV"},
      {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},    {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
      {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},    {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
      {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},    {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
      {SIGILL, ILL_PRVREG, "ILL_PRVREG"},    {SIGILL, ILL_COPROC, "ILL_COPROC"},
      {SIGILL, ILL_BADSTK, "ILL_BADSTK"},    {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"},
      {SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},
  };
  for (const auto& name : kNames)
    if (name.signal_number == signal_number && name.code == code) return name.name;
  return nullptr;
}

bool has_fault_address(int signal_number, int code) {
  return code > 0 && code != SI_KERNEL &&
         (signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGILL ||
          signal_number == SIGFPE);
}

// Addresses in a position-independent module are resolved by their offset from its base.
bool is_position_independent(const void* base) {
  const auto* header = static_cast<const ElfW(Ehdr)*>(base);
  return std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_type == ET_DYN;
}

// addr2line over the executable's frames; its output goes into the record, indented.
void symbolize_executable_frames(Record& record, char** argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  files::Fd output(pipe_fds[0]);
  files::Fd child_output(pipe_fds[1]);
  pid_t child = ::vfork();
  if (child == 0) {
    // The child only sets up its descriptors and execs: what it opens ends with the exec.
    ::dup2(child_output.get(), STDOUT_FILENO);
    int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
    ::execve(argv[0], argv, environ);
    ::_exit(127);
  }
  child_output.close();
  if (child < 0) return;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  bool line_start = true;
  char chunk[4096];
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long long left_ms = kSymbolizerSeconds * 1000LL - (now.tv_sec - start.tv_sec) * 1000LL -
                        (now.tv_nsec - start.tv_nsec) / 1000000;
    if (left_ms <= 0) {
      ::kill(child, SIGKILL);
      record.text("    (addr2line did not finish in time)\n");
      break;
    }
    pollfd readable{output.get(), POLLIN, 0};
    int ready = ::poll(&readable, 1, static_cast<int>(left_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(output.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (line_start) record.text("    ");
      record.put(chunk[i]);
      line_start = chunk[i] == '\n';
    }
  }
  if (!line_start) record.put('\n');
  output.close();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void write_signal_record(int signal_number, const siginfo_t* info, const void* context,
                         pid_t thread) {
  Record& record = g_record;
  std::uintptr_t pc = 0;
  std::uintptr_t sp = 0;
#if defined(__x86_64__)
  if (context) {
    const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
    pc = static_cast<std::uintptr_t>(machine->gregs[REG_RIP]);
    sp = static_cast<std::uintptr_t>(machine->gregs[REG_RSP]);
  }
#else
  (void)context;
#endif
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);

  record.text("[PANIC] fatal signal SIG").text(sigabbrev_np(signal_number)).text(" (");
  if (const char* code = code_name(signal_number, info->si_code))
    record.text(code);
  else
    record.text("code ").dec(info->si_code);
  if (info->si_code <= 0) {
    record.text(", sent by process ").dec(info->si_pid);
  } else if (has_fault_address(signal_number, info->si_code)) {
    record.text(", address ").hex(address, 16);
    std::uintptr_t distance = address > sp ? address - sp : sp - address;
    if (signal_number == SIGSEGV && sp != 0 && distance < kOverflowDistance)
      record.text(", beside the stack pointer: the stack overflowed");
  }
  record.text(") in thread ").dec(thread);
  char name[17] = {};
  if (::prctl(PR_GET_NAME, name, 0, 0, 0) == 0 && name[0] != '\0')
    record.text(" \"").text(name).text("\"");
  record.text(" at signal:").dec(signal_number).put('\n');

  static std::array<void*, kMaxFrames> frames;
  int count = ::backtrace(frames.data(), kMaxFrames);
  // The handler's own frames come first; the record starts at the interrupted instruction.
  int first = 0;
  for (int i = 0; i < count; ++i)
    if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc) {
      first = i;
      break;
    }

  static std::array<std::array<char, 24>, kMaxSymbolized> offsets;
  static std::array<char*, kMaxSymbolized + 9> argv;
  static char kDemangle[] = "-C", kFunctions[] = "-f", kInlines[] = "-i", kPretty[] = "-p",
              kAddresses[] = "-a", kExecutable[] = "-e";
  int symbolized = 0;

  auto write_frame = [&](int i) {
    auto frame = reinterpret_cast<std::uintptr_t>(frames[i]);
    record.text("  #").dec(i - first).put(' ').hex(frame, 16);
    Dl_info found{};
    if (::dladdr(frames[i], &found) != 0 && found.dli_fbase) {
      bool in_executable = found.dli_fbase == g_exe_base && g_exe_path[0] != '\0';
      auto base = reinterpret_cast<std::uintptr_t>(found.dli_fbase);
      std::uintptr_t offset = is_position_independent(found.dli_fbase) ? frame - base : frame;
      record.put(' ')
          .text(in_executable ? g_exe_path.data() : found.dli_fname)
          .put('+')
          .hex(offset);
      if (found.dli_sname) {
        record.put(' ')
            .text(found.dli_sname)
            .put('+')
            .hex(frame - reinterpret_cast<std::uintptr_t>(found.dli_saddr));
      }
      // A return address points after its call; one byte back lies inside it.
      std::uintptr_t looked_up = i > first && offset > 0 ? offset - 1 : offset;
      if (in_executable && symbolized < kMaxSymbolized) {
        char text[24];
        format_hex(looked_up, text, sizeof text);
        bool known = false;
        for (int k = 0; k < symbolized && !known; ++k)
          known = std::strcmp(offsets[k].data(), text) == 0;
        if (!known) std::memcpy(offsets[symbolized++].data(), text, sizeof text);
      }
    }
    record.put('\n');
  };

  record.text(
      "  stack, innermost first (a frame's MODULE+OFFSET resolves with addr2line -e MODULE "
      "OFFSET):\n");
  int lines = 0;
  for (int i = first; i < count;) {
    int repeats = 0;
    while (i + repeats + 1 < count && frames[i + repeats + 1] == frames[i]) ++repeats;
    bool outer = count - i <= kOuterLines;
    if (lines < kInnerLines || outer) {
      write_frame(i);
      if (repeats > 0) record.text("  ... the frame above ").dec(repeats).text(" more times\n");
      ++lines;
    } else if (lines == kInnerLines) {
      record.text("  ... frames left out up to the outermost ").dec(kOuterLines).text("\n");
      ++lines;
    }
    i += repeats + 1;
  }
  if (symbolized > 0 && g_symbolizer[0] != '\0') {
    record.text("  the executable's frames, each once:\n");
    std::size_t at = 0;
    for (char* arg : {g_symbolizer.data(), kDemangle, kFunctions, kInlines, kPretty, kAddresses,
                      kExecutable, g_exe_path.data()})
      argv[at++] = arg;
    for (int i = 0; i < symbolized; ++i) argv[at++] = offsets[i].data();
    argv[at] = nullptr;
    record.flush();  // the frames are kept even if the symbolizer takes the process down
    symbolize_executable_frames(record, argv.data());
  }
  record.flush();
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
  int saved_errno = errno;
  pid_t self = ::gettid();
  pid_t nobody = 0;
  if (g_recording_thread.compare_exchange_strong(nobody, self)) {
    // A record that hangs (a lock held by the faulting code) still ends in the default action.
    std::signal(SIGALRM, SIG_DFL);
    ::alarm(kSymbolizerSeconds + 20);
    write_signal_record(signal_number, info, context, self);
  } else if (nobody != self) {
    // Another thread writes its record and ends the process; this one waits for that.
    timespec pause{0, 100 * 1000 * 1000};
    for (int i = 0; i < 10 * (kSymbolizerSeconds + 20); ++i) ::nanosleep(&pause, nullptr);
  }
  // Delivered with the default action (a core dump) as the handler returns.
  std::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  errno = saved_errno;
}

// The thread's alternate signal stack, with a guard page below it.
struct AltStack {
  void* mapping = nullptr;
  std::size_t size = 0;
  ~AltStack() {
    if (!mapping) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(mapping, size);
  }
};
thread_local AltStack t_alt_stack;

std::string find_symbolizer() {
  const char* path = std::getenv("PATH");
  std::string folders = path && *path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t colon = folders.find(':', start);
    std::string folder =
        folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate = folder + "/addr2line";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

void copy_into(std::array<char, 4096>& out, const std::string& text) {
  if (text.size() >= out.size()) return;
  std::memcpy(out.data(), text.c_str(), text.size() + 1);
}

}  // namespace

void install_crash_stack_for_this_thread() {
  if (t_alt_stack.mapping) return;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t size = kAltStackBytes + page;
  void* mapping =
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  ::mprotect(mapping, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = kAltStackBytes;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, size);
    return;
  }
  t_alt_stack.mapping = mapping;
  t_alt_stack.size = size;
}

void install_crash_hook(const std::optional<std::filesystem::path>& log_file) {
  if (log_file) {
    int fd = ::open(log_file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (g_log_fd >= 0) ::close(g_log_fd);
      g_log_fd = fd;
    }
  }
  std::error_code ec;
  copy_into(g_exe_path, std::filesystem::read_symlink("/proc/self/exe", ec).string());
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&install_crash_stack_for_this_thread), &self) != 0)
    g_exe_base = self.dli_fbase;
  copy_into(g_symbolizer, find_symbolizer());
  // The unwinder loads its library on first use, which a signal handler must not do.
  void* warm_up[2];
  ::backtrace(warm_up, 2);

#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer reports a fatal signal itself, with the stack symbolized; its own
  // handlers stay in place.
  return;
#endif
  install_crash_stack_for_this_thread();
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kFatalSignals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kFatalSignals) ::sigaction(signal_number, &action, nullptr);
}

void append_crash_record(std::string_view record) {
  write_record(record.data(), record.size());
}

}  // namespace quillmere::desktop

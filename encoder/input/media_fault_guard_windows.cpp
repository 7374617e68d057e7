#include "input/media_fault_guard.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "files/replacement_file.h"
#include "driver/run_report.h"

namespace {

// The guarded call, in fixed storage: the handlers neither allocate nor take
// a lock, since the fault may have left the heap as it was mid-change.
constexpr std::size_t longest_guarded_name = 4096;
char guarded_name[longest_guarded_name];
volatile LONG guarded_thread = 0;  // the thread inside a guarded call, 0 for none

LPTOP_LEVEL_EXCEPTION_FILTER earlier_filter = nullptr;

bool in_guarded_call() { return guarded_thread != 0 && static_cast<DWORD>(guarded_thread) == GetCurrentThreadId(); }

// The console line, after whatever the console had not shown yet, and the end.
[[noreturn]] void end_run(const char* cause) {
  std::fflush(stdout);
  char line[longest_guarded_name + 256];
  std::snprintf(line, sizeof line,
                "Error: The system's media services failed reading `%s' (%s): the file is damaged or of a kind "
                "they cannot read.\n",
                guarded_name, cause);
  std::fputs(line, stdout);
  std::fflush(stdout);
  remove_unfinished_files_now();
  // Not ExitProcess: that would have the libraries, the faulted one among
  // them, clean up after themselves in the state the fault left them in.
  TerminateProcess(GetCurrentProcess(), exit_error);
  ExitProcess(exit_error);  // not reached
}

// The module a fault happened in, by name ("msvidc32.dll"), or empty.
void module_name_at(const void* address, char* name, std::size_t size) {
  name[0] = '\0';
  HMODULE module = nullptr;
  char path[MAX_PATH] = {};
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module) ||
      GetModuleFileNameA(module, path, sizeof path) == 0)
    return;
  const char* base = std::strrchr(path, '\\');
  std::snprintf(name, size, "%s", base != nullptr ? base + 1 : path);
}

LONG WINAPI on_unhandled_fault(EXCEPTION_POINTERS* fault) {
  if (in_guarded_call()) {
    char module[MAX_PATH];
    module_name_at(fault->ExceptionRecord->ExceptionAddress, module, sizeof module);
    char cause[MAX_PATH + 64];
    std::snprintf(cause, sizeof cause, "exception 0x%08lX%s%s",
                  static_cast<unsigned long>(fault->ExceptionRecord->ExceptionCode), module[0] != '\0' ? " in " : "",
                  module);
    end_run(cause);
  }
  remove_unfinished_files_now();
  return earlier_filter != nullptr ? earlier_filter(fault) : EXCEPTION_CONTINUE_SEARCH;
}

extern "C" void on_abort(int) {
  if (in_guarded_call()) end_run("it aborted the program");
  // The runtime goes on ending the program.
  remove_unfinished_files_now();
}

// Every C runtime in the process has its own abort and its own handler
// table: this program's, and the one the system's own libraries use (Wine's
// are built on ucrtbase).
void catch_aborts_of(const char* runtime) {
  using TSignal = void (*(*)(int, void (*)(int)))(int);
  const HMODULE module = GetModuleHandleA(runtime);
  if (module == nullptr) return;
  const auto set_handler = reinterpret_cast<TSignal>(reinterpret_cast<void*>(GetProcAddress(module, "signal")));
  if (set_handler != nullptr) set_handler(SIGABRT, on_abort);
}

}  // namespace

void install_media_fault_handlers() {
  earlier_filter = SetUnhandledExceptionFilter(on_unhandled_fault);
  catch_aborts_of("msvcrt.dll");
  catch_aborts_of("ucrtbase.dll");
}

TMediaCallGuard::TMediaCallGuard(const std::string& file_name) {
  // A call inside a guarded one keeps the outer name; the services are used
  // from one thread, so another thread's call is left unguarded.
  const LONG me = static_cast<LONG>(GetCurrentThreadId());
  if (InterlockedCompareExchange(&guarded_thread, me, 0) != 0) return;
  std::snprintf(guarded_name, sizeof guarded_name, "%s", file_name.c_str());
  outermost_ = true;
}

TMediaCallGuard::~TMediaCallGuard() {
  if (outermost_) guarded_thread = 0;
}

// Trace lines. Off unless the registry value "DumpMsg" is set under
// <base>\PyDBAccessMgr (base "SoftWare\Norvane\Palavera7" unless a manager is
// given its own); "DumpInETW" sends lines to the system log instead of stderr.
//
// LogA takes a narrow printf format ("%S" takes a wide text); LogW takes a
// wide one ("%s" takes a wide text, "%S" a narrow one). Each line is
// "[DBAccess] " + the text cut to 1023 characters + "\n", written with one
// write call. With tracing off a call returns after one test, before any
// formatting, so trace calls may stay in hot paths.
#pragma once

#include <atomic>
#include <type_traits>

namespace diag {

// Reads the switches; called by every manager constructor.
void InitDiagnostics(const char16_t* pwzRegistryKey);
// Unregisters the system-log sink; run once at module unload.
void ShutdownDiagnostics();

extern std::atomic<bool> g_bDumpMsg;

inline bool Enabled() { return g_bDumpMsg.load(std::memory_order_relaxed); }

void LogAImpl(const char* format, ...);
void LogWImpl(const char16_t* format, ...);

// Test hook: set the switches without a registry folder.
void TEST_SetSwitches(bool dump_msg, bool dump_in_etw);
// Test hook: receives each system-log record instead of syslog(); null
// restores syslog.
void TEST_SetSystemLogHook(void (*hook)(const char* record));

}  // namespace diag

// printf-style arguments must be plain values (numbers, pointers, texts as
// pointers), never class objects such as std::string.
template <typename... Args>
inline void LogA(const char* format, Args... args) {
  static_assert((std::is_trivially_copyable_v<Args> && ...), "log arguments must be plain values");
  if (__builtin_expect(diag::Enabled(), 0)) diag::LogAImpl(format, args...);
}

template <typename... Args>
inline void LogW(const char16_t* format, Args... args) {
  static_assert((std::is_trivially_copyable_v<Args> && ...), "log arguments must be plain values");
  if (__builtin_expect(diag::Enabled(), 0)) diag::LogWImpl(format, args...);
}

#include "diag/log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/utf.h"

namespace diag {

std::atomic<bool> g_bDumpMsg{false};

namespace {

std::atomic<bool> g_bDumpInETW{false};
// The prefix is either empty or the tag; once set it stays set.
std::atomic<bool> g_bTagSet{false};
std::atomic<bool> g_bSyslogOpen{false};
std::atomic<void (*)(const char*)> g_syslogHook{nullptr};
std::mutex g_initMutex;  // serialises InitDiagnostics / ShutdownDiagnostics

constexpr char16_t kDefaultBase[] = u"SoftWare\\Norvane\\Palavera7";
constexpr char16_t kSubKey[] = u"PyDBAccessMgr";
constexpr size_t kMaxKeyPath = 259;  // one wide buffer of 260 with its NUL
constexpr size_t kMaxText = 1023;
constexpr char kTag[] = "[DBAccess] ";
constexpr char16_t kWideTag[] = u"[DBAccess] ";
// Provider id of this system's system-log sink, written into every line there.
constexpr char kProviderId[] = "{3F6C2B1E-8D4A-4E7B-9A51-C07D2E9F4B86}";

// Call with g_initMutex held. Mirrors the end of InitDiagnostics: the tag is
// set and the system log opened as soon as any switch is on.
void ApplySwitches(bool dump_msg, bool dump_in_etw) {
  g_bDumpMsg.store(dump_msg, std::memory_order_relaxed);
  g_bDumpInETW.store(dump_in_etw, std::memory_order_relaxed);
  if (!dump_msg && !dump_in_etw) return;
  g_bTagSet.store(true, std::memory_order_relaxed);
  if (dump_in_etw && !g_bSyslogOpen.load(std::memory_order_relaxed)) {
    ::openlog("DBAccess", LOG_PID, LOG_USER);
    g_bSyslogOpen.store(true, std::memory_order_relaxed);
  }
}

// ---- formatting ---------------------------------------------------------

// Traits for the two format flavours: the "own" text width of %s and the
// "other" width of %S.
template <typename CharT>
struct Flavour;

template <>
struct Flavour<char> {
  using Own = char;
  using Other = char16_t;
  static void AppendOther(const char16_t* s, size_t n, std::string* out) {
    platform::AppendUtf16ToUtf8(std::u16string_view(s, n), out);
  }
};

template <>
struct Flavour<char16_t> {
  using Own = char16_t;
  using Other = char;
  static void AppendOther(const char* s, size_t n, std::u16string* out) {
    platform::AppendUtf8ToUtf16(std::string_view(s, n), out);
  }
};

constexpr char kNull[] = "(null)";

template <typename T>
size_t BoundedLength(const T* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n] != 0) ++n;
  return n;
}

// Pads the text appended since `start` to `width` units.
template <typename CharT>
void Pad(std::basic_string<CharT>* out, size_t start, int width, bool left) {
  size_t len = out->size() - start;
  if (width <= 0 || len >= static_cast<size_t>(width)) return;
  size_t pad = static_cast<size_t>(width) - len;
  if (left) out->append(pad, CharT(' '));
  else out->insert(start, pad, CharT(' '));
}

// Runs one numeric conversion through snprintf and appends its ASCII output.
template <typename CharT, typename V>
void AppendNumber(std::basic_string<CharT>* out, const char* spec, V value) {
  char small[128];
  int n = std::snprintf(small, sizeof(small), spec, value);
  if (n <= 0) return;
  if (static_cast<size_t>(n) < sizeof(small)) {
    out->append(small, small + n);
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec, value);
  out->append(big.data(), big.data() + n);
}

// printf-style formatting where %s takes text of the format's own width and
// %S (or %ls / %hs) the other width; every other conversion is printf's.
// Stops adding once the text is longer than `cap`; the caller cuts it.
template <typename CharT>
void Format(std::basic_string<CharT>* out, const CharT* fmt, va_list ap, size_t cap) {
  using Own = typename Flavour<CharT>::Own;
  using Other = typename Flavour<CharT>::Other;
  // Text arguments are read no further than can reach the kept part (a UTF-8
  // character of up to 4 bytes may yield a single unit).
  const size_t scan_limit = 4 * (cap + 1);
  // Widths and precisions beyond the kept part change nothing that is kept.
  const int clamp = static_cast<int>(cap + 1);

  const CharT* p = fmt;
  while (*p != 0 && out->size() <= cap) {
    if (*p != CharT('%')) {
      const CharT* run = p;
      while (*p != 0 && *p != CharT('%')) ++p;
      out->append(run, p);
      continue;
    }
    const CharT* conv_start = p++;
    if (*p == CharT('%')) {
      out->push_back(CharT('%'));
      ++p;
      continue;
    }
    std::string flags;
    while (*p == CharT('-') || *p == CharT('+') || *p == CharT(' ') || *p == CharT('#') || *p == CharT('0')) {
      flags.push_back(static_cast<char>(*p++));
    }
    int width = -1;
    if (*p == CharT('*')) {
      width = va_arg(ap, int);
      if (width < 0) {
        flags.push_back('-');
        width = -width;
      }
      ++p;
    } else {
      while (*p >= CharT('0') && *p <= CharT('9')) {
        width = (width < 0 ? 0 : width) * 10 + static_cast<int>(*p++ - CharT('0'));
        if (width > clamp) width = clamp;
      }
    }
    int precision = -1;
    if (*p == CharT('.')) {
      ++p;
      precision = 0;
      if (*p == CharT('*')) {
        precision = va_arg(ap, int);
        if (precision < 0) precision = -1;  // as if none was given
        ++p;
      } else {
        while (*p >= CharT('0') && *p <= CharT('9')) {
          precision = precision * 10 + static_cast<int>(*p++ - CharT('0'));
          if (precision > clamp) precision = clamp;
        }
      }
    }
    if (width > clamp) width = clamp;
    if (precision > clamp) precision = clamp;
    std::string length;
    while (*p == CharT('h') || *p == CharT('l') || *p == CharT('j') || *p == CharT('z') ||
           *p == CharT('t') || *p == CharT('L') || *p == CharT('w')) {
      length.push_back(static_cast<char>(*p++));
    }
    const CharT conv = *p;
    if (conv == 0) {  // a lone '%' at the end is text
      out->append(conv_start, p);
      break;
    }
    ++p;
    const bool left = flags.find('-') != std::string::npos;

    // Text width of %s / %c: its own unless upper case or an explicit h/l.
    const bool narrow_fmt = sizeof(CharT) == 1;
    bool other = (conv == CharT('S') || conv == CharT('C'));
    if (length == "h") other = !narrow_fmt;
    if (length == "l" || length == "w") other = narrow_fmt;

    if (conv == CharT('s') || conv == CharT('S')) {
      size_t start = out->size();
      size_t limit = precision >= 0 ? static_cast<size_t>(precision) : scan_limit;
      if (limit > scan_limit) limit = scan_limit;
      if (other) {
        const Other* s = va_arg(ap, const Other*);
        if (s == nullptr) out->append(kNull, kNull + 6);
        else Flavour<CharT>::AppendOther(s, BoundedLength(s, limit), out);
      } else {
        const Own* s = va_arg(ap, const Own*);
        if (s == nullptr) out->append(kNull, kNull + 6);
        else out->append(s, BoundedLength(s, limit));
      }
      Pad(out, start, width, left);
      continue;
    }
    if (conv == CharT('c') || conv == CharT('C')) {
      size_t start = out->size();
      int c = va_arg(ap, int);
      if (other) {
        Other unit = static_cast<Other>(c);
        Flavour<CharT>::AppendOther(&unit, 1, out);
      } else {
        out->push_back(static_cast<CharT>(c));
      }
      Pad(out, start, width, left);
      continue;
    }

    // printf's own conversions: rebuild the conversion in ASCII, keeping
    // only the length modifiers printf knows for them.
    if (length != "hh" && length != "h" && length != "l" && length != "ll" && length != "j" &&
        length != "z" && length != "t" && length != "L") {
      length.clear();
    }
    std::string spec = "%" + flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    switch (conv) {
      case 'd':
      case 'i':
        spec += length + static_cast<char>(conv);
        if (length == "ll" || length == "j") AppendNumber(out, spec.c_str(), va_arg(ap, long long));
        else if (length == "l" || length == "z" || length == "t") AppendNumber(out, spec.c_str(), va_arg(ap, long));
        else AppendNumber(out, spec.c_str(), va_arg(ap, int));
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        spec += length + static_cast<char>(conv);
        if (length == "ll" || length == "j") {
          AppendNumber(out, spec.c_str(), va_arg(ap, unsigned long long));
        } else if (length == "l" || length == "z" || length == "t") {
          AppendNumber(out, spec.c_str(), va_arg(ap, unsigned long));
        } else {
          AppendNumber(out, spec.c_str(), va_arg(ap, unsigned int));
        }
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (length == "L") {
          spec += "L";
          spec += static_cast<char>(conv);
          AppendNumber(out, spec.c_str(), va_arg(ap, long double));
        } else {
          spec += static_cast<char>(conv);
          AppendNumber(out, spec.c_str(), va_arg(ap, double));
        }
        break;
      case 'p':
        spec += 'p';
        AppendNumber(out, spec.c_str(), va_arg(ap, void*));
        break;
      case 'n':
        // Writing through a log argument is never wanted; consume and ignore.
        (void)va_arg(ap, void*);
        break;
      default:  // unknown: keep the text as written
        out->append(conv_start, p);
        break;
    }
  }
}

// Cuts `text` to `cap` bytes without splitting a UTF-8 sequence.
void CutUtf8(std::string* text, size_t cap) {
  if (text->size() <= cap) return;
  size_t end = cap;
  // Step back over continuation bytes to the start of the cut character.
  size_t back = 0;
  while (back < 3 && end - back > 0 && (static_cast<unsigned char>((*text)[end - back]) & 0xC0) == 0x80) ++back;
  if (back > 0 && end - back > 0) {
    unsigned char lead = static_cast<unsigned char>((*text)[end - back]);
    if (lead >= 0xC0) end -= back;  // the character at `end` was split
  }
  text->resize(end);
}

// Cuts `text` to `cap` units without keeping half of a surrogate pair.
void CutUtf16(std::u16string* text, size_t cap) {
  if (text->size() <= cap) return;
  size_t end = cap;
  char16_t last = (*text)[end - 1];
  if (last >= 0xD800 && last <= 0xDBFF) --end;
  text->resize(end);
}

void WriteStderr(const char* data, size_t size) {
  ssize_t n;
  do {
    n = ::write(STDERR_FILENO, data, size);
  } while (n < 0 && errno == EINTR);
}

// `line` ends with "\n"; the system log takes records, so it goes without it.
void WriteLine(const std::string& line) {
  if (!g_bDumpInETW.load(std::memory_order_relaxed)) {
    WriteStderr(line.data(), line.size());
    return;
  }
  // After ShutdownDiagnostics the sink is gone: lines are dropped.
  if (!g_bSyslogOpen.load(std::memory_order_relaxed)) return;
  std::string record = std::string(kProviderId) + " " + line.substr(0, line.size() - 1);
  if (auto hook = g_syslogHook.load(std::memory_order_relaxed)) {
    hook(record.c_str());
    return;
  }
  ::syslog(LOG_DEBUG, "%s", record.c_str());
}

}  // namespace

void InitDiagnostics(const char16_t* pwzRegistryKey) {
  std::u16string path = pwzRegistryKey != nullptr ? pwzRegistryKey : kDefaultBase;
  path += u'\\';
  path += kSubKey;

  std::lock_guard<std::mutex> lock(g_initMutex);
  bool dump_msg = g_bDumpMsg.load(std::memory_order_relaxed);
  bool dump_in_etw = g_bDumpInETW.load(std::memory_order_relaxed);
  // A path that does not fit is a key that cannot be opened, rather than
  // some shorter key that happens to exist.
  if (path.size() <= kMaxKeyPath) {
    if (auto key = platform::RegistryKey::OpenLocalMachine(path)) {
      dump_msg = key->ReadDword("DumpMsg") != 0;
      dump_in_etw = key->ReadDword("DumpInETW") != 0;
    }
  }
  ApplySwitches(dump_msg, dump_in_etw);
}

void ShutdownDiagnostics() {
  std::lock_guard<std::mutex> lock(g_initMutex);
  if (g_bSyslogOpen.exchange(false, std::memory_order_relaxed)) ::closelog();
}

void LogAImpl(const char* format, ...) {
  if (!Enabled() || format == nullptr) return;
  std::string text;
  text.reserve(kMaxText + 64);
  va_list ap;
  va_start(ap, format);
  Format(&text, format, ap, kMaxText);
  va_end(ap);
  CutUtf8(&text, kMaxText);

  std::string line;
  line.reserve(sizeof(kTag) + text.size() + 1);
  if (g_bTagSet.load(std::memory_order_relaxed)) line += kTag;
  line += text;
  line += '\n';
  WriteLine(line);
}

void LogWImpl(const char16_t* format, ...) {
  if (!Enabled() || format == nullptr) return;
  std::u16string text;
  text.reserve(kMaxText + 64);
  va_list ap;
  va_start(ap, format);
  Format(&text, format, ap, kMaxText);
  va_end(ap);
  CutUtf16(&text, kMaxText);

  std::u16string wide;
  wide.reserve(std::size(kWideTag) + text.size() + 1);
  if (g_bTagSet.load(std::memory_order_relaxed)) wide += kWideTag;
  wide += text;
  wide += u'\n';
  WriteLine(platform::Utf16ToUtf8(wide));
}

void TEST_SetSwitches(bool dump_msg, bool dump_in_etw) {
  std::lock_guard<std::mutex> lock(g_initMutex);
  ApplySwitches(dump_msg, dump_in_etw);
}

void TEST_SetSystemLogHook(void (*hook)(const char* record)) {
  g_syslogHook.store(hook, std::memory_order_relaxed);
}

}  // namespace diag

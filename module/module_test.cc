// The module inside an embedded Python 3: converters on values the exposed
// functions do not reach yet, the registry behind pointer objects, and the
// objects a manager lends.
#include <Python.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "manager/live_managers.h"
#include "manager/py_db_access_mgr.h"
#include "module/arg_convert.h"
#include "module/live_objects.h"
#include "module/module.h"
#include "module/pointer_object.h"
#include "module/py_compat.h"

namespace {

// Googletest sets this up once before the tests and tears it down after them, so the tests share
// one interpreter and one loaded module.
class PythonEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Must come before the interpreter starts, because the table of built-in modules is read then;
    // the import in Script relies on it.
    PyImport_AppendInittab("_PyDBAccessMgr", [] { return dbaccess_module::Init(); });
    // The 0 leaves out Python's signal handlers, so the test process keeps its own.
    Py_InitializeEx(0);
  }
  void TearDown() override { Py_FinalizeEx(); }
};
// Runs during static initialisation, before the tests start. Googletest takes ownership of the
// environment, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

// Runs statements in one namespace that has the module imported as `m`.
class Script {
 public:
  Script() {
    globals_ = PyDict_New();
    // Gives the scripts built-in names such as TypeError. The dict takes its own reference, so the
    // borrowed one from PyEval_GetBuiltins needs no release.
    PyDict_SetItemString(globals_, "__builtins__", PyEval_GetBuiltins());
    Run("import _PyDBAccessMgr as m");
  }
  // Releases the script's variables too, so pointer objects still held only by this dict are
  // collected here.
  ~Script() { Py_XDECREF(globals_); }
  bool Run(const char* source) {
    // The same dict serves as globals and locals, so a name assigned in one Run is visible to
    // later Run, Eval and Get calls.
    PyObject* r = PyRun_String(source, Py_file_input, globals_, globals_);
    // Printing also clears the Python error, so the next call does not start with one set.
    if (!r) PyErr_Print();
    Py_XDECREF(r);
    return r != nullptr;
  }
  // A new reference to the value of `expression`.
  PyObject* Eval(const char* expression) {
    PyObject* r = PyRun_String(expression, Py_eval_input, globals_, globals_);
    if (!r) PyErr_Print();
    return r;
  }
  // Returns a borrowed reference, or null when the name is missing. It is good only while the dict
  // holds the object, so a test must finish with it before the script deletes the name.
  PyObject* Get(const char* name) { return PyDict_GetItemString(globals_, name); }

 private:
  PyObject* globals_ = nullptr;
};

// The registration a pointer object (or proxy) names.
struct Named {
  void* address = nullptr;
  NativeType type{};
  live_objects::Serial serial = 0;
};
// Copies out plain values and gives back the reference Find supplied, so a Named does not keep its
// pointer object alive and can be checked after that object is collected. When o is null or Find
// fails, the address stays null and Live reports false.
Named NameOf(PyObject* o, NativeType type) {
  pointer_object::Target t;
  Named n;
  if (o && pointer_object::Find(o, type, false, &t)) {
    n = {t.address, t.type, t.serial};
    Py_DECREF(t.pointer);
  }
  return n;
}
bool Live(const Named& n) { return n.address && live_objects::IsLive(n.address, n.type, n.serial); }

std::string ErrorText() {
  PyObject *type, *value, *tb;
  // Takes ownership of the three references and clears the error, so each expected failure is read
  // once and does not leak into the next step.
  PyErr_Fetch(&type, &value, &tb);
  std::string text = "<none>";
  if (type) {
    // The value may be null or not yet an exception instance; PyObject_Str gives the message for a
    // plain string as well.
    PyObject* s = value ? PyObject_Str(value) : nullptr;
    text = std::string(reinterpret_cast<PyTypeObject*>(type)->tp_name) + ": " +
           (s ? PyUnicode_AsUTF8(s) : "");
    Py_XDECREF(s);
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return text;
}

// These fields reappear in kRefused as method name, argument number and type name, so the two must
// be changed together.
const argconv::ArgRef kRef{"f", 2, "T"};
const char* const kRefused = "TypeError: in method 'f', argument 2 of type 'T'";

struct Case {
  const char* expression;
  bool accepted;
  long long value;  // the converted value when accepted
};

TEST(Converters, BoolTakesBooleansAndIntegersOnly) {
  Script s;
  // 2**70 does not fit in 64 bits, so a conversion that went through a long long would fail on it.
  // 1.0 and None are refused although Python itself can give both a truth value.
  const Case cases[] = {
      {"True", true, 1},       {"False", true, 0},     {"0", true, 0},      {"7", true, 1},
      {"-1", true, 1},         {"2**70", true, 1},     {"1.0", false, 0},   {"None", false, 0},
      {"'True'", false, 0},    {"b'1'", false, 0},     {"[1]", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    PyObject* v = s.Eval(c.expression);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(argconv::BoolArg::Accepts(v), c.accepted);
    argconv::BoolArg arg;
    // An ASSERT, because get() is read only after a successful conversion.
    ASSERT_EQ(arg.Convert(v, kRef), c.accepted);
    if (c.accepted) {
      // The table's value is reduced to a truth value, so 7 and -1 are both expected to give true.
      EXPECT_EQ(arg.get(), c.value != 0);
    } else {
      EXPECT_EQ(ErrorText(), kRefused);
    }
    Py_DECREF(v);
  }
}

TEST(Converters, LongLongTakesIntegersThatFit64Bits) {
  Script s;
  // Tests both edges: 2**63-1 is accepted and one more is refused, and likewise -2**63 and one
  // less. The minimum is written as a subtraction because 9223372036854775808 is too large for a
  // long long literal.
  const Case cases[] = {
      {"2**40", true, 1LL << 40},
      {"2**63-1", true, 9223372036854775807LL},
      {"-2**63", true, -9223372036854775807LL - 1},
      {"True", true, 1},
      {"2**63", false, 0},
      {"-2**63-1", false, 0},
      {"1.5", false, 0},
      {"'5'", false, 0},
      {"None", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    PyObject* v = s.Eval(c.expression);
    ASSERT_NE(v, nullptr);
    argconv::Int64Arg arg;
    ASSERT_EQ(arg.Convert(v, kRef), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(arg.get(), c.value);
    } else {
      // Besides checking the message, this clears the error before the next expression is
      // evaluated.
      EXPECT_EQ(ErrorText(), kRefused);
    }
    Py_DECREF(v);
  }
}

TEST(Converters, ByteStringIsTheObjectsOwnBytesAndNoneIsNull) {
  Script s;
  PyObject* bytes = s.Eval("b'ab\\x00c'");
  argconv::ByteTextArg arg;
  ASSERT_TRUE(arg.Convert(bytes, kRef));
  // Compares pointers, not contents. The argument borrows the object's buffer, so bytes is
  // released only after the last use of get().
  EXPECT_EQ(arg.get(), PyBytes_AS_STRING(bytes));  // no copy
  // Five bytes cover a, b, the embedded zero, c and the terminator; a string comparison would stop
  // at the embedded zero.
  EXPECT_EQ(std::memcmp(arg.get(), "ab\0c", 5), 0);
  Py_DECREF(bytes);

  argconv::ByteTextArg none;
  ASSERT_TRUE(none.Convert(Py_None, kRef));
  EXPECT_EQ(none.get(), nullptr);

  for (const char* refused : {"'text'", "5", "bytearray(b'x')"}) {
    SCOPED_TRACE(refused);
    PyObject* v = s.Eval(refused);
    argconv::ByteTextArg a;
    EXPECT_FALSE(a.Convert(v, kRef));
    EXPECT_EQ(ErrorText(), kRefused);
    Py_DECREF(v);
  }
}

TEST(Converters, WideTextIsUtf16WithATerminator) {
  Script s;
  PyObject* text = s.Eval("'a\\u00e9\\U0001F600'");
  argconv::WideTextArg arg;
  ASSERT_TRUE(arg.Convert(text, kRef));
  EXPECT_EQ(std::u16string(arg.get()), u"a\u00e9\U0001F600");
  // The first two characters take one unit each and the last takes a surrogate pair, four in all,
  // so index 4 is the terminator.
  EXPECT_EQ(arg.get()[4], u'\0');
  Py_DECREF(text);
  // A lone surrogate passes through unchanged.
  PyObject* lone = s.Eval("'x\\ud800'");
  argconv::WideTextArg l;
  ASSERT_TRUE(l.Convert(lone, kRef));
  EXPECT_EQ(std::u16string(l.get()), std::u16string(u"x") + char16_t(0xD800));
  Py_DECREF(lone);
}

TEST(Converters, Utf16TextsBecomeWhatTheCodecMakesOfThem) {
  const std::u16string cases[] = {
      u"",
      u"plain ASCII",
      u"caf\u00e9 \u00ff",
      u"\u0100 \u4e2d\u6587 \uffff",
      u"\ufeffa mark first",
      u"\U0001F3AC pair \U0001D11E",
      std::u16string(u"lone high ") + char16_t(0xD800) + u"x",
      std::u16string(u"lone low ") + char16_t(0xDC00),
      std::u16string(u"high at the end ") + char16_t(0xDBFF),
      std::u16string(1, char16_t(0xDFFF)) + char16_t(0xD800),
  };
  for (const std::u16string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(text.begin(), text.end())));
    // -1 fixes the order as little-endian. With 0 the codec would take a leading U+FEFF as a byte
    // order mark and drop it, and the case that starts with one would expect the wrong text.
    int byteorder = -1;
    PyObject* expected =
        PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                              static_cast<Py_ssize_t>(text.size() * 2), "replace", &byteorder);
    PyObject* made = pycompat::UnicodeFromUtf16(text);
    ASSERT_NE(expected, nullptr);
    ASSERT_NE(made, nullptr);
    // The comparison returns -1 on error, so testing for exactly 1 catches a failed comparison as
    // well as unequal text.
    EXPECT_EQ(PyObject_RichCompareBool(made, expected, Py_EQ), 1);
    // A compact object of the narrowest kind, as the codec makes it.
    EXPECT_EQ(PyUnicode_KIND(made), PyUnicode_KIND(expected));
    Py_DECREF(made);
    Py_DECREF(expected);
  }
}

TEST(Converters, ClassPointersCheckTypeAndLiveness) {
  Script s;
  ASSERT_TRUE(s.Run("p = m.new_PyDBAccessMgr(1)\ndb = m.PyDBAccessMgr_GetIZNTinyDB(p)"));
  PyObject* p = s.Get("p");
  PyObject* db = s.Get("db");

  argconv::ClassPointerArg<IZNTinyDB> as_db;
  EXPECT_TRUE(as_db.Convert(db, kRef));
  argconv::ClassPointerArg<PyDBAccessMgr> wrong;
  // The database is still live here, so the refusal comes from its type alone.
  EXPECT_FALSE(wrong.Convert(db, kRef));
  EXPECT_EQ(ErrorText(), kRefused);
  argconv::ClassPointerArg<PyDBAccessMgr> none;
  ASSERT_TRUE(none.Convert(Py_None, kRef));
  EXPECT_EQ(none.get(), nullptr);
  argconv::InstanceArg<PyDBAccessMgr> none_instance;
  // Unlike ClassPointerArg, which turns None into null, InstanceArg needs an actual object.
  EXPECT_FALSE(none_instance.Convert(Py_None, kRef));
  EXPECT_EQ(ErrorText(), kRefused);
  argconv::VoidPointerArg any;
  ASSERT_TRUE(any.Convert(db, kRef));
  // The untyped converter yields the same address as the typed one.
  EXPECT_EQ(any.get(), as_db.get());

  ASSERT_TRUE(s.Run("m.delete_PyDBAccessMgr(p)"));
  argconv::ClassPointerArg<PyDBAccessMgr> dead;
  // The Python object p still exists; what has ended is the registration it names.
  EXPECT_FALSE(dead.Convert(p, kRef));
  EXPECT_EQ(ErrorText(), kRefused);
  // Accepts checks liveness too, not just the kind of Python object.
  EXPECT_FALSE(argconv::ClassPointerArg<PyDBAccessMgr>::Accepts(p));
}

TEST(LentObjects, BecomeUnreachableWhenTheManagerReplacesDestroysOrDeletesThem) {
  Script s;
  ASSERT_TRUE(s.Run("p = m.new_PyDBAccessMgr(1)\n"
                    "db1 = m.PyDBAccessMgr_GetIZNTinyDB(p)\n"
                    "threads = m.PyDBAccessMgr_getDBAccessThreadMgr(p)\n"
                    "m.PyDBAccessMgr_CreateNewIZNTinyDB(p)\n"
                    "db2 = m.PyDBAccessMgr_GetIZNTinyDB(p)\n"
                    "db2_again = m.PyDBAccessMgr_GetIZNTinyDB(p)\n"));
  Named db1 = NameOf(s.Get("db1"), NativeType::kTinyDB);
  Named db2 = NameOf(s.Get("db2"), NativeType::kTinyDB);
  Named threads = NameOf(s.Get("threads"), NativeType::kThreadMgr);
  EXPECT_FALSE(Live(db1));  // replaced by CreateNewIZNTinyDB
  EXPECT_TRUE(Live(db2));
  EXPECT_TRUE(Live(threads));
  // The two calls return the same database, and Register keeps the serial of a live address, so
  // both results name one registration.
  EXPECT_EQ(NameOf(s.Get("db2_again"), NativeType::kTinyDB).serial, db2.serial);

  ASSERT_TRUE(s.Run("m.PyDBAccessMgr_Destroy(p)"));
  EXPECT_FALSE(Live(db2));
  EXPECT_FALSE(Live(threads));

  // Here no explicit delete is made: dropping the last reference to q destroys its manager, and
  // the forget hook unregisters what it lent.
  ASSERT_TRUE(s.Run("q = m.new_PyDBAccessMgr(1)\n"
                    "qdb = m.PyDBAccessMgr_GetIZNTinyDB(q)\n"
                    "qthreads = m.PyDBAccessMgr_getDBAccessThreadMgr(q)\n"
                    "del q\n"));
  EXPECT_FALSE(Live(NameOf(s.Get("qdb"), NativeType::kTinyDB)));
  EXPECT_FALSE(Live(NameOf(s.Get("qthreads"), NativeType::kThreadMgr)));
  // The earlier Destroy call ended the lent objects but not p's own registration, so the delete is
  // still accepted.
  ASSERT_TRUE(s.Run("m.delete_PyDBAccessMgr(p)"));
}

TEST(LentObjects, ADeleteDuringACallWaitsForTheCallToReturn) {
  Script s;
  ASSERT_TRUE(s.Run("p = m.new_PyDBAccessMgr(1)"));
  PyObject* p = s.Get("p");
  // Taken before the delete, so the address and serial remain at hand once p no longer reaches the
  // manager.
  Named named = NameOf(p, NativeType::kManager);
  auto* manager = static_cast<PyDBAccessMgr*>(named.address);
  {
    // A call in progress holds the instance, as a function's converter does
    // while the manager waits with the interpreter lock released.
    argconv::InstanceArg<PyDBAccessMgr> in_call;
    ASSERT_TRUE(in_call.Convert(p, kRef));
    ASSERT_TRUE(s.Run("m.delete_PyDBAccessMgr(p)"));
    EXPECT_FALSE(Live(named));  // no new call reaches it...
    EXPECT_TRUE(live_managers::IsLive(manager));  // ...but it still exists
    EXPECT_TRUE(in_call.get().IsReady());
    // The refusal is caught inside the script, so Run still succeeds and the outcome is read from
    // a variable.
    ASSERT_TRUE(s.Run("try:\n"
                      "    m.PyDBAccessMgr_Sync(p)\n"
                      "    refused = False\n"
                      "except TypeError:\n"
                      "    refused = True\n"));
    EXPECT_EQ(s.Get("refused"), Py_True);
  }
  EXPECT_FALSE(live_managers::IsLive(manager));  // destroyed as the call ended
}

TEST(Module, OwnedPointerObjectsDestroyTheirManagerWhenCollected) {
  Script s;
  ASSERT_TRUE(s.Run("p = m.new_PyDBAccessMgr(1)\nkept = m.new_PyDBAccessMgr(1)\nkept.disown()"));
  // Kept as a bare address, which is only looked up after the manager is gone and never
  // dereferenced here.
  auto* owned = static_cast<PyDBAccessMgr*>(NameOf(s.Get("p"), NativeType::kManager).address);
  Named kept = NameOf(s.Get("kept"), NativeType::kManager);
  // Reference counting collects both objects within this statement, so the results can be checked
  // straight away. Only p still owns its manager; kept gave its own up through disown.
  ASSERT_TRUE(s.Run("del p\ndel kept"));
  EXPECT_FALSE(live_managers::IsLive(owned));
  EXPECT_TRUE(live_managers::IsLive(static_cast<PyDBAccessMgr*>(kept.address)));
  // Disowning gives up the automatic destruction, not the registration, which is why the Destroy
  // below still finds it.
  EXPECT_TRUE(Live(kept));
  // Nothing in Python names it any more; end it from here.
  live_objects::Destroy(kept.address, kept.type, kept.serial);
  EXPECT_FALSE(live_managers::IsLive(static_cast<PyDBAccessMgr*>(kept.address)));
}

}  // namespace

// Conversions of the mask operations, with the embedded Python of
// manager_tests (initialised by the environment of py_db_access_mgr_test.cc).
#include "manager/mask_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/gil.h"

namespace {

// Evaluates one Python expression; owns the result.
class PyValue {
 public:
  // Evaluates with a fresh globals dictionary that carries the builtins, so no expression sees
  // names from another. On a Python error the traceback is printed and get() returns null.
  explicit PyValue(const char* expression) {
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    value_ = PyRun_String(expression, Py_eval_input, globals, globals);
    if (!value_) PyErr_Print();
    Py_DECREF(globals);
  }
  ~PyValue() { Py_XDECREF(value_); }
  PyObject* get() const { return value_; }

 private:
  PyObject* value_;
};

// Flattens the points to x, y, z runs so that one vector comparison checks both their number and
// their order.
std::vector<float> Coords(const PointList& points) {
  std::vector<float> out;
  for (const MaskPoint& p : points.points) out.insert(out.end(), {p.x, p.y, p.z});
  return out;
}

TEST(ListToPointList, ThreeNumbersMakeAPointAnythingElseZero) {
  // Declared before the PyValue objects, so it is destroyed after them and their Py_XDECREF still
  // runs under the lock.
  gil::Acquire locked;
  PyValue list("[(1.5, 2, -3), (1.0, 2.0), (1, 2, 3, 4), [1, 2, 3], ('1', 2, 3), (None, 1, 1),"
               " (1e40, 0, 0), (True, 0.25, 2**70)]");
  PointList points;
  ASSERT_TRUE(ListToPointList(list.get(), &points));
  const float inf = static_cast<float>(1e40);
  EXPECT_EQ(Coords(points), (std::vector<float>{1.5f, 2, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, inf, 0, 0, 1, 0.25f,
                                                static_cast<float>(1180591620717411303424.0)}));
  // Items turned into zero points must not leave a Python error pending behind a true result.
  EXPECT_FALSE(PyErr_Occurred());
  for (const char* not_a_list : {"((1, 2, 3),)", "None", "{'a': 1}"}) {
    PyValue value(not_a_list);
    PointList none;
    EXPECT_FALSE(ListToPointList(value.get(), &none)) << not_a_list;
    EXPECT_TRUE(none.points.empty());
  }
  // `points` still holds the eight points from above, so an empty result shows that the call
  // replaces old content.
  PyValue empty("[]");
  EXPECT_TRUE(ListToPointList(empty.get(), &points));
  EXPECT_TRUE(points.points.empty());
}

}  // namespace

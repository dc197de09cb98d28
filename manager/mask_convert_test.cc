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

std::vector<float> Coords(const PointList& points) {
  std::vector<float> out;
  for (const MaskPoint& p : points.points) out.insert(out.end(), {p.x, p.y, p.z});
  return out;
}

TEST(ListToPointList, ThreeNumbersMakeAPointAnythingElseZero) {
  gil::Acquire locked;
  PyValue list("[(1.5, 2, -3), (1.0, 2.0), (1, 2, 3, 4), [1, 2, 3], ('1', 2, 3), (None, 1, 1),"
               " (1e40, 0, 0), (True, 0.25, 2**70)]");
  PointList points;
  ASSERT_TRUE(ListToPointList(list.get(), &points));
  const float inf = static_cast<float>(1e40);
  EXPECT_EQ(Coords(points), (std::vector<float>{1.5f, 2, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, inf, 0, 0, 1, 0.25f,
                                                static_cast<float>(1180591620717411303424.0)}));
  EXPECT_FALSE(PyErr_Occurred());
  for (const char* not_a_list : {"((1, 2, 3),)", "None", "{'a': 1}"}) {
    PyValue value(not_a_list);
    PointList none;
    EXPECT_FALSE(ListToPointList(value.get(), &none)) << not_a_list;
    EXPECT_TRUE(none.points.empty());
  }
  PyValue empty("[]");
  EXPECT_TRUE(ListToPointList(empty.get(), &points));
  EXPECT_TRUE(points.points.empty());
}

TEST(CleanupMaps, TrackMapsOfTheRightShape) {
  gil::Acquire locked;
  PyValue dict("{5: {2: [1, 3], 4: []}, 6: {}, -1: {7: [2**31 - 1, -2**31]}}");
  MaskTrackMap map;
  ASSERT_TRUE(DictToMaskTrackMap(dict.get(), &map));
  MaskTrackMap expected{{5, {{2, IdList{{1, 3}}}, {4, IdList{}}}},
                        {6, {}},
                        {-1, {{7, IdList{{2147483647, -2147483647 - 1}}}}}};
  ASSERT_EQ(map.size(), expected.size());
  for (const auto& [clip, masks] : expected) {
    ASSERT_EQ(map[clip].size(), masks.size()) << clip;
    for (const auto& [mask, ids] : masks) EXPECT_EQ(map[clip][mask].ids, ids.ids) << clip << "/" << mask;
  }
}

TEST(CleanupMaps, AnyOtherShapeIsRefusedWhole) {
  gil::Acquire locked;
  const char* track_shapes[] = {
      "None", "[1, 2]", "{5: [1]}", "{5: None}", "{'5': {2: [1]}}", "{5: {'2': [1]}}",
      "{5: {2: (1, 3)}}", "{5: {2: [1, 'x']}}", "{5: {2: [2**31]}}", "{2**31: {}}",
      "{5: {2: [1.0]}}", "{5: {2: [1]}, 6: {3: None}}",
  };
  for (const char* shape : track_shapes) {
    PyValue dict(shape);
    MaskTrackMap map{{1, {}}};
    EXPECT_FALSE(DictToMaskTrackMap(dict.get(), &map)) << shape;
    EXPECT_TRUE(map.empty()) << shape;
    EXPECT_FALSE(PyErr_Occurred()) << shape;
  }
  const char* use_shapes[] = {"None", "{5: [4]}", "{5: {0: '4'}}", "{5: {0: None}}",
                              "{5: {'k': 4}}", "{'5': {0: 4}}", "{5: {0: 2**40}}"};
  for (const char* shape : use_shapes) {
    PyValue dict(shape);
    MaskUseMap map{{1, {}}};
    EXPECT_FALSE(DictToMaskUseMap(dict.get(), &map)) << shape;
    EXPECT_TRUE(map.empty()) << shape;
    EXPECT_FALSE(PyErr_Occurred()) << shape;
  }
  PyValue good("{5: {0: 4, 1: 9}, 6: {}}");
  MaskUseMap map;
  ASSERT_TRUE(DictToMaskUseMap(good.get(), &map));
  EXPECT_EQ(map, (MaskUseMap{{5, {{0, 4}, {1, 9}}}, {6, {}}}));
}

}  // namespace

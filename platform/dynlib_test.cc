#include "platform/dynlib.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DynLib, LoadsLibraryAndFindsSymbols) {
  void* libm = LoadSharedLibrary("libm.so.6");
  ASSERT_NE(libm, nullptr);
  auto cosine = reinterpret_cast<double (*)(double)>(FindSymbol(libm, "cos"));
  ASSERT_NE(cosine, nullptr);
  volatile double zero = 0.0;
  EXPECT_EQ(cosine(zero), 1.0);
  EXPECT_EQ(FindSymbol(libm, "no_such_symbol_in_libm"), nullptr);
  EXPECT_EQ(FindSymbol(libm, nullptr), nullptr);
  UnloadSharedLibrary(libm);
}

TEST(DynLib, FailuresGiveNull) {
  EXPECT_EQ(LoadSharedLibrary("/nonexistent/libnothing.so"), nullptr);
  EXPECT_EQ(LoadSharedLibrary("libnothing-at-all.so.0"), nullptr);
  // An empty path must not hand back the main program.
  EXPECT_EQ(LoadSharedLibrary(""), nullptr);
  // A null library must not search every loaded object.
  EXPECT_EQ(FindSymbol(nullptr, "malloc"), nullptr);
  UnloadSharedLibrary(nullptr);
}

}  // namespace
}  // namespace platform

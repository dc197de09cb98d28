// Test support: counts heap allocations made through operator new, which the
// test binary replaces, between Start and Stop.
#pragma once

namespace views_test {

void StartCountingAllocations();
// The number of allocations since StartCountingAllocations.
int StopCountingAllocations();

}  // namespace views_test

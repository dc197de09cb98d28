// A FieldValueSet's fields of one type as a list, for tests that compare a
// whole set: names and values in the set's order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tasks/field_value_set.h"

namespace field_testing {

template <typename Value>
using Listing = std::vector<std::pair<std::string, Value>>;

template <typename Value>
Listing<Value> Listed(const FieldValueSet::Fields<Value>& fields) {
  Listing<Value> out;
  for (const auto& [name, value] : fields) out.emplace_back(std::string(name), value);
  return out;
}

}  // namespace field_testing

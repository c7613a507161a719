// Test support for value classes: tables of set and reset cases run against
// any FieldValue variant.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/field_value.h"

namespace tlv::testsupport {

using ValueFactory = std::function<std::unique_ptr<FieldValue>()>;

template <class T>
ValueFactory make_value() {
  return [] { return std::make_unique<T>(); };
}

// One row: a value holding `before` (stored unvalidated) is given `input`.
struct SetCase {
  const char* cls;
  ValueFactory make;
  std::string before;
  std::string input;  // "<null>" passes a null text
  int code;
  std::string after;
};

inline void run_set_cases(const std::vector<SetCase>& cases) {
  for (const SetCase& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " set \"" + c.input + "\" over \"" + c.before + "\"");
    std::unique_ptr<FieldValue> v = c.make();
    ASSERT_EQ(v->FieldValue::assign(c.before.c_str(), c.before.size()), 0);
    const char* in = c.input == "<null>" ? nullptr : c.input.c_str();
    EXPECT_EQ(v->set(in), c.code);
    EXPECT_STREQ(v->c_str(), c.after.c_str());
  }
}

// One row: after a reset from another value, the class holds `value`.
struct ResetCase {
  const char* cls;
  ValueFactory make;
  const char* value;
};

inline void run_reset_cases(const std::vector<ResetCase>& cases) {
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.cls);
    std::unique_ptr<FieldValue> v = c.make();
    v->FieldValue::assign("x", 1);
    EXPECT_EQ(v->reset(), 0);
    EXPECT_STREQ(v->c_str(), c.value);
  }
}

}  // namespace tlv::testsupport

#include "records/shutdown_hook.h"

#include <vector>

#include <gtest/gtest.h>

namespace tlv {
namespace {

std::vector<ShutdownStep> g_handed;
void step() {}

// This folder's tests run without the request layer: the hook starts empty.
TEST(ShutdownHookTest, HandsStepsOnlyOnceTheRequestLayerHasFilledIt) {
  EXPECT_FALSE(shutdown_hook_add_step(step));
  shutdown_hook_set([](ShutdownStep s) { g_handed.push_back(s); });
  EXPECT_FALSE(shutdown_hook_add_step(nullptr));
  EXPECT_TRUE(shutdown_hook_add_step(step));
  shutdown_hook_set(nullptr);
  EXPECT_FALSE(shutdown_hook_add_step(step));
  EXPECT_EQ(g_handed, std::vector<ShutdownStep>{step});
}

}  // namespace
}  // namespace tlv

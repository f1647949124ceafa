// The dialog tests run on the test display with the build tree's schemas in memory.

#include "client/tests/support/gui_environment.hpp"

namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new corvanes::app::testing::GuiEnvironment);

}  // namespace

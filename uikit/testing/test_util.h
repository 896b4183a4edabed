// Helpers shared by uikit's tests.
#pragma once

#include "tests/support/main_loop.h"

namespace tovu::uikit::testing {

using tovu::testing::RunUntil;

}  // namespace tovu::uikit::testing

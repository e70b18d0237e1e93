// The test programs' common headers: the project's common set and GoogleTest.
#pragma once

#include "common.hpp"

#include <gtest/gtest.h>

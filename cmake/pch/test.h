// The common precompiled headers and GoogleTest, for the test programs.
#pragma once

#include "common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

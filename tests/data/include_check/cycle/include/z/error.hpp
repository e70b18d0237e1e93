#pragma once
#include <z/support/text.hpp>

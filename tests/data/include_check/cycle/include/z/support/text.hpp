#pragma once
#include <z/error.hpp>

#include <z/error.hpp>
#include <z/support/text.hpp>

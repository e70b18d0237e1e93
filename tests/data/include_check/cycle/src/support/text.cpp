#include "text.hpp"
#include <z/support/text.hpp>

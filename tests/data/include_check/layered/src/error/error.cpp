#include <z/error.hpp>

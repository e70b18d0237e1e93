// The closing "nothing private was returned" flags every answer ends with.
#pragma once

#include <initializer_list>

namespace larkspan::desktop::detail {

// Writes each key as false.
template <class Json>
void write_false(Json& out, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        out[key] = false;
}

} // namespace larkspan::desktop::detail

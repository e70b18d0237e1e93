# Turns one data file into a C++ source that holds its bytes, so the program carries
# its catalog without reading files at run time. Run as:
#   cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# One line per 32 bytes keeps the generated file readable in a debugger.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n"
"#include <cstddef>\n"
"#include <string_view>\n"
"\n"
"namespace larkspan::mcp::embedded {\n"
"namespace {\n"
"constexpr unsigned char k_bytes[] = {\n${bytes}0x00};\n"
"} // namespace\n"
"\n"
"std::string_view ${SYMBOL}() {\n"
"    return {reinterpret_cast<const char*>(k_bytes), std::size_t{${byte_count}}};\n"
"}\n"
"\n"
"} // namespace larkspan::mcp::embedded\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

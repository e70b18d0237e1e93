# Every dependency comes from a Debian package.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# The content screen inflates gzip, zip, bzip2 and xz members with the system's libraries (the
# server opens them on first use: apps/larkspan-mcp/src/compression_loader.cpp).
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)

if(LARKSPAN_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(LARKSPAN_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()

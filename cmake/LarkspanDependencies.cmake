# Every dependency comes from a Debian package.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# The content screen inflates gzip, zip, bzip2 and xz members: linked from Debian's static
# archives, so no program loads another shared object at start.
find_library(LARKSPAN_ZLIB_ARCHIVE NAMES libz.a REQUIRED)
find_library(LARKSPAN_BZIP2_ARCHIVE NAMES libbz2.a REQUIRED)
find_library(LARKSPAN_LZMA_ARCHIVE NAMES liblzma.a REQUIRED)

if(LARKSPAN_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(LARKSPAN_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()

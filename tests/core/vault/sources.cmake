find_package(ZLIB REQUIRED)
target_link_libraries(zorvel_core_tests PRIVATE ZLIB::ZLIB OpenSSL::Crypto)
target_sources(zorvel_core_tests PRIVATE
    vault/age_interop_test.cpp
    vault/age_test.cpp
    vault/age_testkit_test.cpp
    vault/doctor_test.cpp
    vault/health_test.cpp
    vault/local_vault_test.cpp
    vault/pull_requests_test.cpp
    vault/secret_test.cpp
    vault/setup_test.cpp)

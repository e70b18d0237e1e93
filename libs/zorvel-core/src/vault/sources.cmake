target_sources(zorvel_core PRIVATE
    src/vault/age.cpp
    src/vault/age_crypto.cpp
    src/vault/age_header.cpp
    src/vault/doctor.cpp
    src/vault/health.cpp
    src/vault/local_vault.cpp
    src/vault/pull_requests.cpp
    src/vault/secret.cpp
    src/vault/setup.cpp)

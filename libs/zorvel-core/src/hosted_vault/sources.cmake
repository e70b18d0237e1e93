target_sources(zorvel_core PRIVATE
    src/hosted_vault/policy_check.cpp
    src/hosted_vault/policy_file.cpp
    src/hosted_vault/recipients.cpp
    src/hosted_vault/recipients_file.cpp
    src/hosted_vault/recipients_text.cpp
)

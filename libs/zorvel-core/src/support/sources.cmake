target_sources(zorvel_core PRIVATE
    src/support/text.cpp
)

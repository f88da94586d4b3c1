# Event sources (target qel).
target_sources(qel PRIVATE
)

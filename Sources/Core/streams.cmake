# Stream and file sources (target qel).
target_sources(qel PRIVATE
)

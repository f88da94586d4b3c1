# Text tests.

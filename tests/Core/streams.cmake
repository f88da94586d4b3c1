# Stream and file tests.

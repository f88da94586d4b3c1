# Application tests.

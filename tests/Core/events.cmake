# Event tests.

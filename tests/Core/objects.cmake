# Object model tests.

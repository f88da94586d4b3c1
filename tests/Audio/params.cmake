# Parameter tests.
